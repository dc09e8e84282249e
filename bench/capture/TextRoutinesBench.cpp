// The text routines on the inputs that once made them quadratic or worse; each must stay linear.
// Targets: 1 M characters of one letter under alternating marks made canonical under 50 ms; a 4 M
// character value searched for a 16,000-character text that almost matches everywhere under 50 ms;
// entity decoding linear from 1 to 16 MB; 4 MB of "{" read as RTF without a deep stack.
#include "capture/PasteboardTextExtractor.h"
#include "capture/TextNormalizer.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using qm::PasteboardTextExtractor;
using qm::ReplacementVerifier;
using qm::TextNormalizer;
constexpr qsizetype mega = 1 << 20;

// "a" then U+0301 U+0316 alternating: the marks are out of canonical order all the way along.
QString alternatingMarks(qsizetype length)
{
    QString text(length, Qt::Uninitialized);
    text[0] = u'a';
    for (qsizetype i = 1; i < length; ++i) text[i] = QChar(i % 2 ? 0x0301 : 0x0316);
    return text;
}

void BM_CanonicalAlternatingMarks(benchmark::State& state)
{
    const QString text = alternatingMarks(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(TextNormalizer::canonical(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CanonicalAlternatingMarks)->RangeMultiplier(4)->Range(mega / 16, mega)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CanonicalComposedProse(benchmark::State& state)
{
    // Already composed: the quick check alone.
    QString text;
    while (text.size() < mega) text += QStringLiteral("Un café noir, s'il vous plaît. ");
    for (auto _ : state) benchmark::DoNotOptimize(TextNormalizer::canonical(text));
}
BENCHMARK(BM_CanonicalComposedProse)->Unit(benchmark::kMillisecond);

void BM_VerifyAgainstANearMatchEverywhere(benchmark::State& state)
{
    const QString value(state.range(0), u'a');
    const QString corrected = QLatin1Char('b') + QString(15999, u'a');
    for (auto _ : state) {
        const bool verified = ReplacementVerifier::isVerified(std::nullopt, value, corrected);
        benchmark::DoNotOptimize(verified);
        if (verified) state.SkipWithError("verified a text that is not there");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VerifyAgainstANearMatchEverywhere)->RangeMultiplier(4)->Range(mega, 4 * mega)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DecodeNoBreakSpaces(benchmark::State& state)
{
    QString text;
    text.reserve(state.range(0));
    while (text.size() + 6 <= state.range(0)) text += QLatin1String("&nbsp;");
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::decodeHTMLEntities(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeNoBreakSpaces)->RangeMultiplier(4)->Range(mega, 16 * mega)->Unit(benchmark::kMillisecond)->Complexity();

void BM_RtfOnlyOpenings(benchmark::State& state)
{
    const QByteArray rtf = "{\\rtf1 " + QByteArray(state.range(0), '{') + "x";
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromRTF(rtf));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RtfOnlyOpenings)->RangeMultiplier(4)->Range(mega / 4, 4 * mega)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
