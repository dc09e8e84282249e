// Normalising and verifying a 16,000-character corrected text against a 20,000-character value
// (target: under 1 ms).
#include "capture/TextNormalizer.h"

#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// Cycles through the word list from `seed` and cuts to exactly `length` UTF-16 units. The cut may
// fall inside a word or the two-unit emoji.
QString prose(qsizetype length, int seed)
{
    static const QStringList words{"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "café",
                                   "naïve", "😀", "résumé"};
    QString out;
    out.reserve(length + 16);
    int i = seed;
    while (out.size() < length) {
        out += words.at(i % words.size());
        // The 11 test comes first, so i=77 gives CRLF; i=14 gives a no-break space plus a space,
        // and i=5 a plain space.
        out += (i % 11 == 0) ? QStringLiteral("\r\n") : (i % 7 == 0 ? QStringLiteral("\u00A0 ") : QStringLiteral(" "));
        ++i;
    }
    out.truncate(length);
    return out;
}

void BM_NormalizeAndVerify(benchmark::State& state)
{
    const QString corrected = prose(16000, 3);
    // `corrected` sits between two 2,000-character runs, giving the 20,000-character value.
    // Verification runs with no expected original (nullopt).
    const QString value = prose(2000, 1) + corrected + prose(2000, 5);
    for (auto _ : state) {
        bool verified = qm::ReplacementVerifier::isVerified(std::nullopt, value, corrected);
        benchmark::DoNotOptimize(verified);
        if (!verified) state.SkipWithError("not verified");
    }
}
BENCHMARK(BM_NormalizeAndVerify)->Unit(benchmark::kMicrosecond);

} // namespace
