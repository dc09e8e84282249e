// Capture latency against mousepad under the headless desktop: from a synthetic press of the global
// shortcut to the CaptureTarget, through accessibility and, side by side, through the clipboard; and
// Apply in a short and in a long document. The Apply benchmark runs in the Wayland compositors too
// (QM_SESSION=gnome|kde|sway scripts/headless-desktop ... --benchmark_filter=Apply); the others press
// the X11 shortcut.
// Each iteration is timed by hand; the counters give the median in milliseconds.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace qm::test {
namespace {

const QStringList shortcutModifiers{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L")};
const QStringList shortcutKey{QStringLiteral("g")};
const KeyCombination shortcut{0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift};

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One program under test with its selection, the desktop and the engine.
struct Scene {
    QTemporaryDir dir;
    Desktop desktop;
    Platform platform = desktop.linux.platform();
    AccessibilityManager manager{platform};
    std::unique_ptr<Program> program;
    std::optional<AXElement> field;
    KeySender keys;

    bool startMousepad()
    {
        program = test::startMousepad(sampleText, dir);
        field = waitForFocusedText(desktop.linux, program->pid());
        return field && desktop.linux.accessibility().setSelection(*field, emojiRange);
    }
    bool startHiddenEditor()
    {
        program = startEditor({QStringLiteral("--mode"), QStringLiteral("hidden"), QStringLiteral("--text"), sampleText,
                               QStringLiteral("--select"), QString::number(emojiRange.location),
                               QString::number(emojiRange.length)});
        return waitFor([&] { return desktop.linux.workspace().frontmostPid() == program->pid(); })
            && waitFor([&] { return desktop.linux.accessibility().applicationElement(program->pid()).has_value(); });
    }

    // Presses the shortcut as the user would and waits for its handler; the frontmost program at the
    // press. `clock` starts when the shortcut's key goes down: the grab is made and the modifiers are
    // down before, as they are when a user presses it.
    std::optional<RunningApplication> pressShortcut(QElapsedTimer& clock)
    {
        std::optional<RunningApplication> front;
        QEventLoop loop;
        desktop.linux.shortcut().registerShortcut(shortcut, [&] {
            front = desktop.linux.workspace().frontmostApplication();
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        keys.hold(shortcutModifiers);
        clock.start();
        keys.hold(shortcutKey);
        keys.release(shortcutModifiers + shortcutKey);
        loop.exec();
        desktop.linux.shortcut().unregisterShortcut();
        return front;
    }
};

void reportMedian(benchmark::State& state, const std::vector<double>& ms, int failures)
{
    state.counters["median_ms"] = median(ms);
    state.counters["failures"] = failures;
}

// From the synthetic press of the shortcut to the engine's CaptureTarget.
void measureShortcutToCapture(benchmark::State& state, Scene& scene)
{
    std::vector<double> ms;
    int failures = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const auto front = scene.pressShortcut(timer);
        const auto target = QCoro::waitFor(scene.manager.captureSelectedText(front));
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!target || target->selectedText != emojiSelection) ++failures;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    reportMedian(state, ms, failures);
}

void BM_ShortcutToCaptureTarget_Accessibility_Mousepad(benchmark::State& state)
{
    Scene scene;
    if (!scene.startMousepad()) {
        state.SkipWithError("mousepad did not come up");
        return;
    }
    measureShortcutToCapture(state, scene);
}

// The way clipboard-only tools capture: mark the clipboard, send Ctrl+C, poll until the copy lands,
// and restore the user's clipboard.
void BM_ShortcutToCopiedText_CopyAndPoll_Mousepad(benchmark::State& state)
{
    Scene scene;
    if (!scene.startMousepad()) {
        state.SkipWithError("mousepad did not come up");
        return;
    }
    auto& clipboard = scene.desktop.linux.clipboard();
    clipboard.writeString(QStringLiteral("the user's clipboard"));
    std::vector<double> ms;
    int failures = 0;
    int refusedRestores = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        const auto front = scene.pressShortcut(timer);
        const auto snapshot = clipboard.items();
        clipboard.clear();
        clipboard.writeString(QStringLiteral("QLTE_COPY_MARKER_bench"));
        QCoro::waitFor(scene.desktop.linux.keys().press(KeyPress::Copy, front ? front->pid : 0));
        const bool landed = waitFor([&] { return clipboard.string() == emojiSelection; }, 3000ms);
        clipboard.clear();
        if (!clipboard.writeItems(snapshot)) ++refusedRestores;
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!landed) ++failures;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    reportMedian(state, ms, failures);
    state.counters["refused_restores"] = refusedRestores;
}

// Our own clipboard fallback, with its fixed 120 ms waits, where the program hides its text.
void BM_ShortcutToCaptureTarget_ClipboardFallback_HiddenQtEditor(benchmark::State& state)
{
    Scene scene;
    if (!scene.startHiddenEditor()) {
        state.SkipWithError("the test editor did not come up");
        return;
    }
    measureShortcutToCapture(state, scene);
}

void BM_FocusedElementLookup_Mousepad(benchmark::State& state)
{
    Scene scene;
    if (!scene.startMousepad()) {
        state.SkipWithError("mousepad did not come up");
        return;
    }
    auto& ax = scene.desktop.linux.accessibility();
    const ProcessId pid = scene.program->pid();
    std::vector<double> ms;
    int failures = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto app = ax.applicationElement(pid);
        const auto focused = app ? ax.readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (!focused || !(*focused == *scene.field)) ++failures;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        QCoreApplication::processEvents();
    }
    reportMedian(state, ms, failures);
}

// Apply through the accessibility write that replaces only the selection's range, in a document of
// `state.range(0)` characters (lines like the sample) with the selection in its middle. The selection
// alternates between two words, so every iteration edits the same document.
void BM_ApplyByRangeWrite_Mousepad(benchmark::State& state)
{
    const QString words[] = {QStringLiteral("teh wörld 👋"), QStringLiteral("the wörld 👋 日本 e\u0301")};
    const QString line = sampleText + u'\n';
    QString half;
    while (half.size() + line.size() <= state.range(0) / 2) half += line;
    half.resize(std::max<qsizetype>(state.range(0) / 2 - words[0].size(), 0), u'x');
    const QString document = half + words[0] + half;
    const qsizetype at = half.size();

    Scene scene;
    scene.program = test::startMousepad(document, scene.dir);
    waitFor([&] {
        clickToFocusOnGnome(); // GNOME focuses a new window only when it is clicked
        return (scene.field = waitForFocusedText(scene.desktop.linux, scene.program->pid(), 10s)).has_value();
    }, 90s);
    auto& ax = scene.desktop.linux.accessibility();
    if (!scene.field || !waitFor([&] { return ax.readString(*scene.field, StringAttribute::Value) == document; }, 60s)) {
        state.SkipWithError("mousepad did not come up with the document");
        return;
    }
    std::vector<double> ms;
    int failures = 0;
    int current = 0;
    for (auto _ : state) {
        const QString& from = words[current];
        const QString& to = words[1 - current];
        ax.setSelection(*scene.field, TextRange{at, from.size()});
        const auto target = QCoro::waitFor(scene.manager.captureSelectedText(scene.desktop.linux.workspace().frontmostApplication()));
        if (!target || target->selectedText != from) {
            state.SkipWithError("the selection was not captured");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const auto result = QCoro::waitFor(scene.manager.replaceText(*target, to));
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (result.strategy != ReplacementStrategy::axValueRange || result.outcome != ReplacementOutcome::verified) ++failures;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        current = 1 - current;
    }
    reportMedian(state, ms, failures);
    // The document's first Apply: the element has yet to tell how it counts an insertion's length.
    if (!ms.empty()) state.counters["first_ms"] = ms.front();
    state.counters["document_chars"] = static_cast<double>(document.size());
}

BENCHMARK(BM_ApplyByRangeWrite_Mousepad)->Arg(100)->Arg(1'000'000)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortcutToCaptureTarget_Accessibility_Mousepad)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortcutToCopiedText_CopyAndPoll_Mousepad)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortcutToCaptureTarget_ClipboardFallback_HiddenQtEditor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FocusedElementLookup_Mousepad)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm::test
