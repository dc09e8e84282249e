// From a trigger's dispatch to the panel's window being mapped by the window manager, on the headless
// desktop (Xvfb + openbox). Each iteration hides the panel, then dispatches a trigger and shows it,
// and polls the X server every millisecond for the map. The counter gives the median in milliseconds.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionViewModel.h"
#include "correction/PanelManager.h"
#include "linux_platform/X11Connection.h"
#include "settings/Settings.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace qm::test {
namespace {

bool viewable(X11Connection& x, unsigned long window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display(), window, &attributes) && attributes.map_state == IsViewable;
}

// Runs the event loop until `condition` holds, checking every millisecond; false after 5 s.
bool pollFor(const std::function<bool()>& condition)
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = condition();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || elapsed.elapsed() > 5000) loop.quit();
    });
    if (!met) {
        poll.start(1);
        loop.exec();
    }
    return met;
}

void BM_PanelShownAfterTrigger(benchmark::State& state)
{
    Desktop desktop;
    Platform platform = desktop.linux.platform();
    Settings settings(platform.defaults, platform.secrets, QJsonObject{{"QLTEBuildChannel", "prod"}});
    AccessibilityManager manager(platform);
    QNetworkAccessManager urlSession;
    CorrectionViewModel viewModel(manager, settings, platform.workspace, platform.permission, urlSession);
    CorrectionDispatch dispatch(viewModel);
    PanelManager panels(platform, settings);
    panels.setup(viewModel);
    X11Connection& x = desktop.linux.x11();
    const unsigned long window = panels.panel()->winId();

    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        panels.orderOut();
        if (!pollFor([&] { return !viewable(x, window); })) state.SkipWithError("the panel did not hide");
        settle(std::chrono::milliseconds(50));
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        dispatch.triggerCorrection(TriggerCorrectionContext{std::nullopt, std::nullopt});
        panels.show(false);
        if (!pollFor([&] { return viewable(x, window); })) state.SkipWithError("the panel was never mapped");
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
    if (!times.empty()) state.counters["max_ms"] = times.back();
}
BENCHMARK(BM_PanelShownAfterTrigger)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm::test

int main(int argc, char** argv)
{
    qm::test::application();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
