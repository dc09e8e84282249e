// Decoding a large rewrite answer and building a full-size rewrite request.
#include "backend/QuillmateAPIClient.h"
#include "backend/WireRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

namespace {

using namespace qm;

// Builds text with exactly `characters` user-perceived characters. "word" counts as 4 and every
// other piece as 1. When a piece would overshoot, which only "word" can, a single 'x' goes in
// instead. For example, with 3 the loop gives "x" (word too long), then " ", then the accented e.
QString mixedText(qsizetype characters)
{
    // Words, accents, flags and skin-toned emoji: every kind of user-perceived character.
    const QString pieces[] = {u"word"_qs, u" "_qs, QString::fromUtf8("e\u0301"), QString::fromUtf8("\U0001F1EB\U0001F1F7"),
                              QString::fromUtf8("\U0001F44D\U0001F3FD"), u"."_qs};
    QString text;
    qsizetype count = 0;
    // Each step adds 1 or 4 characters, and adds 4 only when it fits, so count ends exactly at
    // `characters`.
    for (int i = 0; count < characters; ++i) {
        const QString& piece = pieces[i % 6];
        const qsizetype pieceCharacters = (i % 6 == 0) ? 4 : 1;
        if (count + pieceCharacters > characters) {
            text += u'x';
            ++count;
            continue;
        }
        text += piece;
        count += pieceCharacters;
    }
    return text;
}

QByteArray rewriteAnswer(int annotations)
{
    RewriteResponsePayload payload;
    payload.correctedText = mixedText(16000);
    QList<ChangeAnnotation> list;
    for (int i = 0; i < annotations; ++i)
        list.append({u"spelling"_qs, 3 * i, 3 * i + 2, 3 * i, 3 * i + 3, u"teh"_qs, u"the"_qs});
    payload.changeAnnotations = list;
    payload.usageSnapshot = AccountProfileResponse::UsageSummary{16000, 16010, 42};
    // The body is encoded with the same encodeJSON that decodeJSON reads, so the decode benchmark
    // reads a body in the records' own format.
    return encodeJSON(payload);
}

void BM_DecodeRewriteAnswer(benchmark::State& state)
{
    // The body is built once, outside the timed loop, so each iteration times only the decode.
    const QByteArray body = rewriteAnswer(int(state.range(0)));
    for (auto _ : state) {
        auto decoded = decodeJSON<RewriteResponsePayload>(body);
        // The annotation count is checked, so a decode that drops members reports an error instead
        // of a fast time.
        if (!decoded || decoded->changeAnnotations->size() != state.range(0)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_DecodeRewriteAnswer)->Arg(5000)->Unit(benchmark::kMillisecond);

// Only parsing the same answer with Qt's document reader, before any member is read: the bar the
// records' own reader has to stay under.
void BM_ParseRewriteAnswerWithQt(benchmark::State& state)
{
    // Built with the same argument and generator as the decode benchmark, so the two timings
    // compare like for like.
    const QByteArray body = rewriteAnswer(int(state.range(0)));
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(body);
        if (!document.isObject()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_ParseRewriteAnswerWithQt)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_BuildRewriteRequest(benchmark::State& state)
{
    QNetworkAccessManager urlSession;
    const QuillmateAPIClient client(BackendConfiguration::fromBaseURLString(u"https://api.quillmate.example"_qs),
                                    urlSession);
    const QString text = mixedText(16000);
    // The text must fit the limit, and one more character must exceed it. That places the text
    // exactly at the limit.
    if (QuillmateAPIClient::exceedsCharacterLimit(text) || !QuillmateAPIClient::exceedsCharacterLimit(text + u'x'))
        state.SkipWithError("the text is not exactly 16,000 characters");
    const AccountSession session{u"a@b.c"_qs, u"token"_qs, u"dev"_qs};
    for (auto _ : state) {
        URLRequest request = client.makeRewriteRequest(text, u"org.xfce.mousepad"_qs, session, u"French"_qs, false);
        benchmark::DoNotOptimize(request.body);
    }
}
BENCHMARK(BM_BuildRewriteRequest)->Unit(benchmark::kMillisecond);

} // namespace

