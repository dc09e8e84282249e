// Extracting text from clipboard HTML and RTF: a realistic 1 MB page against the toolkit's own HTML
// reader, and hostile 1 MB inputs that would make a backtracking reader quadratic.
#include "capture/PasteboardTextExtractor.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTextDocument>

#include <chrono>

namespace {

using qm::PasteboardTextExtractor;
// 2^20, which is 1,048,576 bytes.
constexpr qsizetype megabyte = 1 << 20;

// QTextDocument needs a QGuiApplication. This creates one only if no application exists yet. It
// falls back to the offscreen platform unless QT_QPA_PLATFORM is already set. argc and argv are
// static because Qt keeps referring to them for the application's lifetime.
void ensureGuiApplication()
{
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qm_capture_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// A page like those copied from web mail and documents: nested blocks, inline markup, entities,
// scripts and styles.
const QByteArray& realisticPage()
{
    // The page is built on first use and shared by both HTML benchmarks.
    static const QByteArray page = [] {
        QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font:12px sans-serif}"
                          " .x>p{margin:0}</style><script>var a = 1 < 2 && '<p>';</script></head><body>";
        int n = 0;
        // Whole sections are appended until the size reaches 1 MiB, so the page ends slightly over
        // that, plus the closing tags.
        while (html.size() < megabyte) {
            // Every section gets its own number, so no two script or style blocks are the same
            // text.
            const QByteArray id = QByteArray::number(n++);
            html += "<div class=\"section\" id=\"s" + id + "\"><div><p>Dear team, the "
                    "<b>quarterly</b> report&nbsp;is <i>ready</i> &amp; attached &#8212; see <a href=\"https://"
                    "example.com/r?a=1&amp;b=2\">the summary</a> &lt;draft&gt;.<br/>Caf&#233; &#x1F600; "
                    "na&iuml;ve</p><ul><li>One</li><li>Two &quot;quoted&quot;</li></ul></div>"
                    "<script type=\"text/javascript\">track('" + id + "');</script>"
                    "<style>.s" + id + "{color:red}</style><p>Regards,<br>Ann</p></div>\n";
        }
        return html + "</body></html>";
    }();
    return page;
}

void BM_HtmlExtractor(benchmark::State& state)
{
    const QByteArray& page = realisticPage();
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromHTML(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_HtmlExtractor)->Unit(benchmark::kMillisecond);

// Both readers on the same input in the same run; "ratio" is how many times faster ours is.
void BM_HtmlExtractorVersusTextDocument(benchmark::State& state)
{
    ensureGuiApplication();
    const QByteArray& bytes = realisticPage();
    // The conversion to QString happens outside the timing. Our reader takes the raw bytes, while
    // QTextDocument takes the converted text.
    const QString page = QString::fromUtf8(bytes);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    // Both readers run in turn inside every iteration, so each meets the same machine conditions.
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromHTML(bytes));
        ours += Clock::now() - start;
        start = Clock::now();
        // The document is constructed inside the timed span, so its construction counts toward its
        // time.
        QTextDocument document;
        document.setHtml(page);
        benchmark::DoNotOptimize(document.toPlainText());
        theirs += Clock::now() - start;
    }
    // Both totals use the same clock units, so the ratio has no unit. For example, 400 ms against
    // 20 ms gives 20.
    state.counters["ratio"] = double(theirs.count()) / double(ours.count());
    // These are per-iteration averages over the two iterations set below.
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / double(state.iterations());
    state.counters["textdocument_ms"] =
        std::chrono::duration<double, std::milli>(theirs).count() / double(state.iterations());
}
BENCHMARK(BM_HtmlExtractorVersusTextDocument)->Unit(benchmark::kMillisecond)->Iterations(2);

// Whole copies of the piece are appended, so the result can exceed `size` by up to piece.size() -
// 1. For example, a 10-byte piece with size 25 gives 30 bytes. The reserve covers that overshoot.
QByteArray repeatedTo(const QByteArray& piece, qsizetype size)
{
    QByteArray out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    return out;
}

void BM_HtmlUnterminatedScripts(benchmark::State& state)
{
    // 10,000 "<script" openings with no ">" and no closing tag, in 1 MB.
    const QByteArray page = repeatedTo("<script" + QByteArray(megabyte / 10000 - 7, 'a'), megabyte);
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromHTML(page));
}
BENCHMARK(BM_HtmlUnterminatedScripts)->Unit(benchmark::kMillisecond);

void BM_HtmlOpenedScriptsNeverClosed(benchmark::State& state)
{
    // Each piece opens a script and a style that are never closed, and leaves "<br" without its
    // ">".
    const QByteArray page = repeatedTo("<script>x<style>y<br", megabyte);
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromHTML(page));
}
BENCHMARK(BM_HtmlOpenedScriptsNeverClosed)->Unit(benchmark::kMillisecond);

void BM_EntityFragments(benchmark::State& state)
{
    // 100,000 "&#" fragments that never end in ";".
    const QString text = QString::fromLatin1(repeatedTo("&#12345678", megabyte));
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::decodeHTMLEntities(text));
}
BENCHMARK(BM_EntityFragments)->Unit(benchmark::kMillisecond);

void BM_RtfDeeplyNested(benchmark::State& state)
{
    // 524,280 openings and as many closings. With the prefix, the "x" and the final brace, that
    // makes 1,048,569 bytes, just under 1 MiB.
    const qsizetype depth = megabyte / 2 - 8;
    const QByteArray rtf = "{\\rtf1 " + QByteArray(depth, '{') + "x" + QByteArray(depth, '}') + "}";
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromRTF(rtf));
}
BENCHMARK(BM_RtfDeeplyNested)->Unit(benchmark::kMillisecond);

void BM_RtfCodePageSwitches(benchmark::State& state)
{
    // The repeated piece switches \ansicpg three times and puts hex escapes after each switch, so
    // the decoder changes thousands of times across the input.
    const QByteArray rtf = "{\\rtf1 " + repeatedTo("\\ansicpg1251\\'e0\\ansicpg932\\'93\\'fa\\ansicpg9999\\'41 ", megabyte) + "}";
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromRTF(rtf));
}
BENCHMARK(BM_RtfCodePageSwitches)->Unit(benchmark::kMillisecond);

void BM_RtfDocument(benchmark::State& state)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red0\\green0\\blue0;}"
        + repeatedTo("\\pard\\f0\\fs24 Caf\\'e9 \\b bold\\b0  \\u8364? text {\\*\\ignored stuff} more\\par\n", megabyte)
        + "}";
    for (auto _ : state) benchmark::DoNotOptimize(PasteboardTextExtractor::plainTextFromRTF(rtf));
    state.SetBytesProcessed(state.iterations() * rtf.size());
}
BENCHMARK(BM_RtfDocument)->Unit(benchmark::kMillisecond);

} // namespace
