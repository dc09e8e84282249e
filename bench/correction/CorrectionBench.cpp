// The panel's rules for the largest text the backend takes: 16,000 characters and 5,000 change
// annotations, from the view model's values to the state, the layout and both highlighted sides.
#include "correction/ChangeHighlightBuilder.h"
#include "correction/CorrectionPanelLayout.h"
#include "correction/CorrectionPanelState.h"
#include "sim/SimDesktop.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace qm {
namespace {

struct LargeCorrection {
    QString original;
    QString corrected;
    QList<ChangeAnnotation> annotations;

    LargeCorrection()
    {
        // 3,200 five-unit words ("wrd1 ") make 16,000 characters; every word but a few is annotated
        // with its replacement on the corrected side.
        for (int i = 0; original.size() < 16000; ++i) {
            const QString word = QStringLiteral("w%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
            const QString fixed = QStringLiteral("W%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
            if (annotations.size() < 5000)
                annotations.append(ChangeAnnotation{QStringLiteral("spelling"), original.size(), original.size() + 4,
                                                    corrected.size(), corrected.size() + 4, word, fixed});
            original += word + u' ';
            corrected += fixed + u' ';
        }
        // Past the words: annotations that do not fit, as a misbehaving backend might send.
        while (annotations.size() < 5000)
            annotations.append(ChangeAnnotation{QStringLiteral("x"), 20000, 20004, 20000, 20004, QStringLiteral("none"),
                                                QStringLiteral("none")});
    }
};

void BM_StateLayoutAndHighlightRuns(benchmark::State& state)
{
    const LargeCorrection c;
    sim::SimDesktop desktop;
    TextMeasurement& measurement = desktop.platform().textMeasurement;
    for (auto _ : state) {
        const CorrectionPanelState s =
            CorrectionPanelState::make(c.corrected, c.original, false, std::nullopt, c.annotations, true);
        benchmark::DoNotOptimize(CorrectionPanelLayout::contentHeight(s, measurement));
        benchmark::DoNotOptimize(ChangeHighlightBuilder::originalRuns(s.originalText, s.changeAnnotations));
        benchmark::DoNotOptimize(ChangeHighlightBuilder::correctedRuns(s.correctedText, s.changeAnnotations));
    }
    state.SetLabel("16,000 characters, 5,000 annotations");
}
BENCHMARK(BM_StateLayoutAndHighlightRuns)->Unit(benchmark::kMillisecond);

// The same with both sides laid into the documents the comparison panes show.
void BM_StateLayoutAndHighlightedDocuments(benchmark::State& state)
{
    const LargeCorrection c;
    sim::SimDesktop desktop;
    TextMeasurement& measurement = desktop.platform().textMeasurement;
    QTextDocument original, corrected;
    for (auto _ : state) {
        const CorrectionPanelState s =
            CorrectionPanelState::make(c.corrected, c.original, false, std::nullopt, c.annotations, true);
        benchmark::DoNotOptimize(CorrectionPanelLayout::contentHeight(s, measurement));
        ChangeHighlightBuilder::fillOriginal(original, s.originalText, s.changeAnnotations, Qt::black);
        ChangeHighlightBuilder::fillCorrected(corrected, s.correctedText, s.changeAnnotations, Qt::black);
    }
}
BENCHMARK(BM_StateLayoutAndHighlightedDocuments)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
