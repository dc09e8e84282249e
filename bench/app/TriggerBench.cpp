// Where no program may grab keys (Wayland without a shortcut portal), the desktop's own shortcut runs
// a command that reaches the running Quillmate over D-Bus. Time from the command's start to the
// trigger arriving in the running program (target: at most 50 ms), for each command a desktop can
// bind: the helper quillmate-trigger (the one README and the settings window give), `quillmate
// --trigger` and the plain D-Bus call of dbus-send. Run inside a desktop session bus:
// scripts/headless-desktop build/bench/app/qm_app_trigger_bench
#include "app/SingleInstance.h"
#include "core/TriggerCommand.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace qm;

const QString program = QStringLiteral(QM_PROGRAM);
const QString helper = QStringLiteral(QM_TRIGGER_HELPER);

// This process plays the running Quillmate: it owns the name and counts the triggers.
struct Running {
    SingleInstance instance;
    int triggers = 0;
    bool owned = false;
    Running()
    {
        owned = instance.claim() == SingleInstance::Claim::owned;
        QObject::connect(&instance, &SingleInstance::triggerRequested, [this] { ++triggers; });
    }
};

Running& running()
{
    static Running r;
    return r;
}

void measure(benchmark::State& state, const QString& command, const QStringList& arguments)
{
    Running& r = running();
    if (!r.owned) {
        state.SkipWithError("another Quillmate owns the name, or no session bus: run inside scripts/headless-desktop");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const int before = r.triggers;
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(command, arguments);
        // The command blocks on our answer: this process answers while it waits here.
        while (r.triggers == before && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (r.triggers == before) {
            state.SkipWithError("the trigger never arrived");
            return;
        }
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1e3);
        process.waitForFinished(5000);
    }
    // A loaded machine stalls the odd start for long: the median says what a press usually costs.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) state.counters["median_ms"] = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
}

void BM_HelperTrigger(benchmark::State& state) { measure(state, helper, {}); }

void BM_QuillmateTrigger(benchmark::State& state) { measure(state, program, {QStringLiteral("--trigger")}); }

void BM_DbusSendTrigger(benchmark::State& state)
{
    const QStringList command = TriggerCommand::dbusSendArguments(QStringLiteral("dbus-send"));
    measure(state, command.first(), command.mid(1));
}

} // namespace

BENCHMARK(BM_HelperTrigger)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuillmateTrigger)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbusSendTrigger)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
