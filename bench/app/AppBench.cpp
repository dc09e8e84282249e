// The program as a user starts it, on the current desktop (run inside scripts/headless-desktop):
// time from start to "App fully launched and monitoring." (target: under 300 ms) and the resident
// memory once it idles (target: under 60 MB).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The path comes only from the QM_PROGRAM macro set at build time; no environment variable
// overrides it here.
const QString program = QStringLiteral(QM_PROGRAM);
// start() waits for these exact bytes on standard output, so any change to the program's log text
// makes both benchmarks skip.
const QByteArray launchedLine = "Quillmate: App fully launched and monitoring.";

// Reads the VmRSS line of /proc/<pid>/status, which the kernel gives in kB, and divides by 1024.
// For example, "VmRSS:   51200 kB" gives "51200" after mid(6), trimming and the first split field,
// which is 50.0 MB. The result is -1 when the file cannot be opened or has no such line.
double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// The destructor body stops the process before the members are destroyed, so the program is gone
// before its temporary config directory is removed.
struct Started {
    QProcess process;
    QTemporaryDir config;
    double secondsToLaunched = -1;

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each launch reads its settings from an empty temporary directory, so one run never sees
        // state saved by an earlier one.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(program, {});
        QByteArray seen;
        // Output may arrive in pieces, so the test runs on everything read so far. The loop polls
        // in 5 ms waits for up to 10 s.
        while (!seen.contains(launchedLine) && timer.elapsed() < 10000) {
            process.waitForReadyRead(5);
            seen += process.readAllStandardOutput();
        }
        if (!seen.contains(launchedLine)) return false;
        // The clock started before process.start, so this time includes creating the process.
        secondsToLaunched = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return true;
    }
    ~Started()
    {
        // The program gets 5 s to exit after terminate() before it is killed. The last wait reaps
        // it either way.
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(2000);
    }
};

void BM_StartToLaunchedLine(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a desktop: run inside scripts/headless-desktop");
        return;
    }
    for (auto _ : state) {
        Started started;
        if (!started.start()) {
            state.SkipWithError("quillmate did not print its launch line");
            return;
        }
        // Manual time counts only the launch. The teardown in ~Started at the end of each
        // iteration is left out.
        state.SetIterationTime(started.secondsToLaunched);
    }
}

void BM_IdleResidentMemory(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a desktop: run inside scripts/headless-desktop");
        return;
    }
    double megabytes = 0;
    for (auto _ : state) {
        Started started;
        if (!started.start()) {
            state.SkipWithError("quillmate did not print its launch line");
            return;
        }
        QThread::sleep(2); // idle: launched, nothing triggered
        megabytes = residentMegabytes(started.process.processId());
        // The 2 s idle sleep is reported as the iteration's time. The figure that matters is the
        // counter.
        state.SetIterationTime(2);
    }
    // This holds the last iteration's reading, and with Iterations(1) that is the only one. A
    // failed read shows as -1.
    state.counters["resident_MB"] = megabytes;
}

} // namespace

BENCHMARK(BM_StartToLaunchedLine)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleResidentMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
