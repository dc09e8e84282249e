// The running program, as a user meets it, on the current desktop (run inside
// scripts/headless-desktop, with QM_SESSION=gnome|kde|sway for a Wayland compositor): from the
// shortcut in mousepad, whose text the user selected, to quillmate's panel mapped on the screen
// with the captured text (target: under 100 ms). On X11 the shortcut is Ctrl+Alt+Shift+G pressed
// and held until the panel is there, as a person holds it; the clock starts when G goes down, the
// modifiers being down already. On Wayland it is what that compositor's own shortcut does on the
// press: GNOME 43 and sway run the trigger command (quillmate --trigger-command), KDE's shortcut
// daemon fires the portal's shortcut; the selection is made over AT-SPI there (no X11 key reaches a
// native Wayland program). The capture must go through AT-SPI (the program says so when it copies
// instead). The account is linked and the backend never answers, so the panel waits with the
// captured text. Each iteration is timed by hand; the counters give the median.
#include "DesktopSupport.h"

#include "core/DesktopTrigger.h"
#include "core/InformationDictionary.h"
#include "linux_platform/SecretServiceStore.h"
#include "settings/JsonDefaultsStore.h"
#include "settings/Settings.h"

#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <X11/Xlib.h>
#include <poll.h>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace qm::test {
namespace {

// Another build of the program may be measured in the same session: QM_PROGRAM=path.
const QString program = qEnvironmentVariable("QM_PROGRAM", QStringLiteral(QM_PROGRAM));
const QString session = qEnvironmentVariable("QM_SESSION", QStringLiteral("x11"));
const QString atspiTool = QStringLiteral(QM_ATSPI_TOOL);
const QStringList shortcutModifiers{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L")};
const QStringList shortcutKey{QStringLiteral("g")};
const QString text = QStringLiteral("thank you for your mesage . I will definately send the the report tomorow  morning.");
const QByteArray launchedLine = "Quillmate: App fully launched and monitoring.";
const QByteArray captureLine = "Quillmate: Attempting capture from Mousepad (org.xfce.mousepad)";
const QByteArray copiedLine = "Quillmate: AX failed, trying Clipboard fallback";

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Top-level windows being mapped and unmapped, seen on a connection of our own.
class TopLevels {
public:
    TopLevels() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display) XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
    ~TopLevels()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    TopLevels(const TopLevels&) = delete;
    TopLevels& operator=(const TopLevels&) = delete;

    void discardPending()
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }
    // Waits for a top-level window of `pid` (or the frame the window manager put around it) to be
    // mapped (or unmapped); false at the time-out. `at` gets the moment the event was read: finding
    // out whose window it is takes round trips of the bench's own that are no part of the program's time.
    bool waitFor(int type, qint64 pid, std::chrono::milliseconds timeout, const QElapsedTimer* clock = nullptr,
                 qint64* at = nullptr)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeout.count()) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                const qint64 readAt = clock ? clock->nsecsElapsed() : 0;
                if (event.type == type && belongsTo(type == MapNotify ? event.xmap.window : event.xunmap.window, pid)) {
                    if (at) *at = readAt;
                    return true;
                }
            }
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        return false;
    }

private:
    std::optional<qint64> pidOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<qint64> pid;
        if (XGetWindowProperty(m_display, window, m_wmPid, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data && count == 1 && format == 32)
            pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }
    // The window manager may nest the client in its frame: mutter one level deep, KWin two (its
    // frame holds a wrapper that holds the client).
    bool belongsTo(Window window, qint64 pid, int depth = 2)
    {
        if (pidOf(window) == pid) return true;
        if (depth == 0) return false;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &n)) return false;
        bool found = false;
        for (unsigned int i = 0; i < n && !found; ++i) found = belongsTo(children[i], pid, depth - 1);
        if (children) XFree(children);
        return found;
    }

    Display* m_display;
    Atom m_wmPid = m_display ? XInternAtom(m_display, "_NET_WM_PID", False) : None;
};

// quillmate linked to an account on a backend that accepts connections and never answers.
struct RunningProgram {
    QTemporaryDir config;
    QTcpServer silentBackend;
    QProcess process;
    QByteArray output;

    bool start()
    {
        if (!silentBackend.listen(QHostAddress::LocalHost)) return false;
        const QString settingsDir = config.filePath(QStringLiteral("quillmate"));
        QDir().mkpath(settingsDir);
        {
            JsonDefaultsStore defaults(settingsDir + QStringLiteral("/defaults.json"));
            defaults.setObject(QStringLiteral("backend_base_url"),
                               QStringLiteral("http://127.0.0.1:%1").arg(silentBackend.serverPort()));
            SecretServiceStore secrets;
            Settings settings(defaults, secrets, InformationDictionary::main());
            settings.setAccountSession(AccountSession{QStringLiteral("bench@localhost"), QStringLiteral("token"),
                                                      QStringLiteral("device")});
            QCoro::waitFor(settings.settled());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        return waitForOutput(launchedLine, 0, 15s);
    }
    bool waitForOutput(const QByteArray& line, qsizetype from, std::chrono::milliseconds timeout)
    {
        return test::waitFor(
            [&] {
                output += process.readAll();
                return output.indexOf(line, from) >= 0;
            },
            timeout);
    }
    ~RunningProgram()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(2000);
    }
};

// What the compositor's own shortcut does on the press, for a Wayland session; the X11 keys otherwise.
class Shortcut {
public:
    Shortcut()
    {
        if (session == QLatin1String("gnome") || session == QLatin1String("sway"))
            m_command = DesktopTrigger::command(program, QFileInfo(DesktopTrigger::helperPath(program)).isExecutable());
    }
    // What comes before the press proper: the shortcut's modifiers go down.
    void prepare()
    {
        if (session == QLatin1String("x11")) m_keys.hold(shortcutModifiers);
    }
    void press()
    {
        if (session == QLatin1String("x11")) {
            m_keys.hold(shortcutKey);
        } else if (session == QLatin1String("kde")) {
            // KDE's shortcut daemon fires the portal's shortcut as a press of the keys it bound would.
            QDBusMessage invoke = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), m_component, QStringLiteral("org.kde.kglobalaccel.Component"),
                QStringLiteral("invokeShortcut"));
            invoke.setArguments({QStringLiteral("captureHotkey")});
            QDBusConnection::sessionBus().send(invoke);
        } else {
            m_process = std::make_unique<QProcess>();
            m_process->start(m_command.first(), m_command.mid(1));
        }
    }
    void release()
    {
        if (session == QLatin1String("x11")) m_keys.release(shortcutModifiers + shortcutKey);
        if (m_process) m_process->waitForFinished(10000);
        m_process.reset();
    }
    // The portal's shortcut in KDE's shortcut daemon, once quillmate has bound it.
    bool ready()
    {
        if (session != QLatin1String("kde")) return true;
        return waitFor([&] {
            const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                QStringLiteral("allComponents")));
            const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
            for (const QDBusObjectPath& path : paths) {
                const QDBusMessage names = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.kde.kglobalaccel"), path.path(), QStringLiteral("org.kde.kglobalaccel.Component"),
                    QStringLiteral("shortcutNames")));
                if (names.arguments().value(0).toStringList().contains(QStringLiteral("captureHotkey"))) {
                    m_component = path.path();
                    return true;
                }
            }
            return false;
        }, 30s);
    }

private:
    QStringList m_command;
    QString m_component;
    KeySender m_keys;
    std::unique_ptr<QProcess> m_process;
};

bool pressPanelButton(qint64 pid, const QString& name)
{
    QProcess tool;
    tool.start(QStringLiteral("/usr/bin/python3"),
               {atspiTool, QStringLiteral("act"), QString::number(pid), QStringLiteral("push button"), name});
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void BM_ShortcutToPanelShownWithCapturedText_Mousepad(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs a desktop: run inside scripts/headless-desktop");
        return;
    }
    QTemporaryDir dir;
    Desktop desktop;
    RunningProgram quillmate;
    if (!quillmate.start()) {
        state.SkipWithError("quillmate did not start");
        return;
    }
    const auto mousepad = startMousepad(text, dir);
    std::optional<AXElement> field;
    waitFor([&] {
        clickToFocusOnGnome(); // GNOME focuses a new window only when it is clicked
        return (field = waitForFocusedText(desktop.linux, mousepad->pid(), 5s)).has_value();
    }, 60s);
    if (!field) {
        state.SkipWithError("mousepad showed no focused text");
        return;
    }
    if (session == QLatin1String("x11"))
        tapKeys({QStringLiteral("Control_L"), QStringLiteral("a")});
    else if (!desktop.linux.accessibility().setSelection(*field, TextRange{0, text.size()})) {
        state.SkipWithError("mousepad took no selection over AT-SPI");
        return;
    }
    settle(300ms);
    Shortcut shortcut;
    if (!shortcut.ready()) {
        state.SkipWithError("quillmate's shortcut never reached KDE's shortcut daemon");
        return;
    }

    TopLevels windows;
    const qint64 pid = quillmate.process.processId();
    std::vector<double> ms;
    int copied = 0;
    for (auto _ : state) {
        windows.discardPending();
        const qsizetype seen = quillmate.output.size();
        shortcut.prepare();
        QElapsedTimer timer;
        timer.start();
        shortcut.press();
        qint64 mappedAt = 0;
        const bool shown = windows.waitFor(MapNotify, pid, 5s, &timer, &mappedAt);
        const double elapsed = static_cast<double>(mappedAt) / 1e6;
        shortcut.release();
        if (!shown) {
            state.SkipWithError("the panel did not appear");
            return;
        }
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        // Not timed: the capture's own word on its path, then the panel closed for the next press.
        if (!quillmate.waitForOutput(captureLine, seen, 5s)) {
            state.SkipWithError("quillmate did not capture from mousepad");
            return;
        }
        settle(100ms);
        quillmate.output += quillmate.process.readAll();
        if (quillmate.output.indexOf(copiedLine, seen) >= 0) ++copied;
        if (!pressPanelButton(pid, QStringLiteral("Close")) || !windows.waitFor(UnmapNotify, pid, 5s)) {
            state.SkipWithError("the panel did not close");
            return;
        }
        settle(100ms);
    }
    state.counters["median_ms"] = median(ms);
    state.counters["copied_not_read"] = copied; // 0 when every capture went through AT-SPI
}

BENCHMARK(BM_ShortcutToPanelShownWithCapturedText_Mousepad)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qm::test
