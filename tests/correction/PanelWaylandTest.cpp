// The floating panel in each headless Wayland compositor (scripts/test runs this in GNOME, KDE and
// sway): our window is Xwayland's, placed where we put it, above a native Wayland mousepad that keeps
// the keyboard focus and its caret. It comes on the monitor the user works on where the compositor
// tells it (sway, asked with a second monitor the user works on; KDE when started with two monitors),
// else on the primary one.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "correction/CorrectionDispatch.h"
#include "correction/CorrectionViewModel.h"
#include "correction/PanelManager.h"
#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/LinuxWorkspace.h"
#include "linux_platform/X11Connection.h"
#include "settings/Settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

// Last: Xlib's macros (None, True) clash with names in the headers above.
#include <X11/Xlib.h>
#undef KeyPress // ours is the engine's key, not the X event

namespace qm::test {
namespace {

using namespace Qt::Literals::StringLiterals;

QString session() { return qEnvironmentVariable("QM_SESSION"); }

// The panel is what is tested, not the capture behind it: a capture that reached for keys on GNOME
// would open the desktop's consent dialog, and left unanswered it keeps the focus from later tests.
class NoKeys final : public KeyEvents {
public:
    QCoro::Task<KeyDelivery> press(KeyPress, ProcessId) override { co_return KeyDelivery::unavailable; }
    bool canReach(ProcessId) override { return false; }
};

struct PanelScene {
    Desktop desktop;
    NoKeys keys;
    Platform platform = withKeys(desktop.linux.platform(), keys);
    Settings settings{platform.defaults, platform.secrets, QJsonObject{{"QLTEBuildChannel", "prod"}}};
    AccessibilityManager manager{platform};
    QNetworkAccessManager urlSession;
    CorrectionViewModel viewModel{manager, settings, platform.workspace, platform.permission, urlSession};
    CorrectionDispatch dispatch{viewModel};
};

// The test's hands on sway: its own command-line client (the program talks to the socket itself).
QByteArray swaymsg(const QStringList& arguments)
{
    QProcess process;
    process.start(u"swaymsg"_s, arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// The rectangle sway gives its focused window, as its tree reports it.
std::optional<QRect> swayFocusedWindow()
{
    std::vector<QJsonObject> nodes{QJsonDocument::fromJson(swaymsg({u"-t"_s, u"get_tree"_s})).object()};
    while (!nodes.empty()) {
        const QJsonObject node = nodes.back();
        nodes.pop_back();
        if (node.value(u"focused"_s).toBool() && node.contains(u"pid"_s)) {
            const QJsonObject r = node.value(u"rect"_s).toObject();
            return QRect(r.value(u"x"_s).toInt(), r.value(u"y"_s).toInt(), r.value(u"width"_s).toInt(),
                         r.value(u"height"_s).toInt());
        }
        for (const char* key : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) nodes.push_back(child.toObject());
    }
    return std::nullopt;
}

// Where the X server shows the window (not where Qt last asked for it).
QRect serverGeometry(X11Connection& x, unsigned long window)
{
    Window root = 0;
    Window child = 0;
    int wx = 0, wy = 0, rx = 0, ry = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    XSync(x.display(), False);
    if (!XGetGeometry(x.display(), window, &root, &wx, &wy, &w, &h, &border, &depth)) return {};
    XTranslateCoordinates(x.display(), window, root, 0, 0, &rx, &ry, &child);
    return QRect(rx, ry, int(w), int(h));
}

// The test's hands on KWin: a script run inside it, as KDE's own tools run theirs. KWin reads and
// runs it later, on a thread of its own: the file stays, and so does the script (its session ends
// with the test).
bool kwinScript(const QString& source)
{
    static QTemporaryDir dir;
    static int scripts = 0;
    const QString name = u"quillmate-test-%1"_s.arg(++scripts);
    const QString path = dir.filePath(name + u".js"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(source.toUtf8()) < 0) return false;
    file.close();
    auto call = [](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(u"org.kde.KWin"_s, u"/Scripting"_s, u"org.kde.kwin.Scripting"_s, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 30000).type() == QDBusMessage::ReplyMessage;
    };
    return call(u"loadScript"_s, {path, name}) && call(u"start"_s, {});
}

// KWin's monitor of the user follows the active window (not the pointer, which no test moves here),
// as a user may set it in KDE's settings.
bool kwinFollowsTheActiveWindow()
{
    QFile config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/kwinrc"_s);
    if (!config.open(QIODevice::Append) || config.write("\n[Windows]\nActiveMouseScreen=false\n") < 0) return false;
    config.close();
    return QDBusConnection::sessionBus()
               .call(QDBusMessage::createMethodCall(u"org.kde.KWin"_s, u"/KWin"_s, u"org.kde.KWin"_s, u"reconfigure"_s))
               .type()
        == QDBusMessage::ReplyMessage;
}

// The user moves the program's window to the monitor `screen` (KWin's number, the primary being 0).
bool kwinSendToScreen(qint64 pid, int screen)
{
    return kwinScript(u"for (const c of workspace.clientList())\n"
                      u"    if (c.pid === %1) workspace.sendClientToScreen(c, %2);\n"_s.arg(pid).arg(screen));
}

// For a person to look at, when asked (QM_SCREENSHOT_DIR): the session's own screenshot tool.
void screenshot(const QString& name)
{
    const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    const QString path = dir + u'/' + session() + u'-' + name + u".png"_s;
    const QStringList argv = session() == u"gnome"_s ? QStringList{u"gnome-screenshot"_s, u"-f"_s, path}
        : session() == u"kde"_s ? QStringList{u"spectacle"_s, u"--background"_s, u"--nonotify"_s, u"--fullscreen"_s, u"--output"_s, path}
                                : QStringList{u"grim"_s, path};
    QProcess tool;
    tool.start(argv.front(), argv.mid(1));
    tool.waitForFinished(60000);
}

TEST(PanelOnWayland, ComesAboveTheProgramOnTheMonitorTheUserWorksOnAndLeavesItTheFocus)
{
    if (session().isEmpty() || session() == u"x11"_s) GTEST_SKIP() << "for the Wayland sessions";
    if (QStandardPaths::findExecutable(u"mousepad"_s).isEmpty()) GTEST_SKIP() << "mousepad is not installed";
    QTemporaryDir dir;
    PanelScene s;
    X11Connection& x = s.desktop.linux.x11();
    const bool sway = session() == u"sway"_s;
    // KDE started with two monitors (QM_KDE_OUTPUTS=2, the test qm_correction_kde_outputs_test).
    const bool kdeTwo = session() == u"kde"_s && QGuiApplication::screens().size() == 2;
    // Where the user works, as the program asks on each trigger.
    auto userWorksOn = [&](QScreen* screen) {
        s.platform.workspace.frontmostApplication();
        const auto point = s.platform.screens.mainScreenPoint();
        return point && screen->geometry().contains(*point);
    };

    // Where the panel must come: on sway and KDE with two, a second monitor the user moved to;
    // elsewhere the primary.
    QScreen* expected = QGuiApplication::primaryScreen();
    ASSERT_TRUE(expected);
    if (kdeTwo) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        expected = *std::find_if(screens.begin(), screens.end(), [](QScreen* sc) { return sc != QGuiApplication::primaryScreen(); });
        ASSERT_TRUE(kwinFollowsTheActiveWindow());
    }
    if (sway) {
        swaymsg({u"create_output"_s});
        ASSERT_TRUE(waitFor([] { return QGuiApplication::screens().size() == 2; }, 60s)) << "no second monitor";
        const QList<QScreen*> screens = QGuiApplication::screens();
        expected = *std::find_if(screens.begin(), screens.end(), [](QScreen* sc) { return sc != QGuiApplication::primaryScreen(); });
        swaymsg({u"focus"_s, u"output"_s, u"right"_s});
        ASSERT_TRUE(waitFor([&] {
            const auto point = s.platform.screens.mainScreenPoint();
            return point && expected->geometry().contains(*point);
        }, 30s)) << "sway never said the user works on " << expected->name().toStdString();
    }

    auto mousepad = startMousepad(u"Hello world"_s, dir);
    std::optional<AXElement> field;
    ASSERT_TRUE(waitFor([&] {
        clickToFocusOnGnome();
        return (field = waitForFocusedText(s.desktop.linux, mousepad->pid(), 5s)).has_value();
    }, 90s)) << "mousepad never had the focus";
    Accessibility& ax = s.platform.accessibility;
    ASSERT_TRUE(waitFor([&] { return ax.readString(*field, StringAttribute::Value) == u"Hello world"_s; }, 30s));
    ASSERT_TRUE(waitFor([&] { return s.desktop.linux.accessibility().setSelection(*field, TextRange{6, 5}); }));
    if (sway) {
        const auto window = swayFocusedWindow();
        ASSERT_TRUE(window);
        EXPECT_TRUE(expected->geometry().contains(window->center())) << "mousepad opened on another monitor";
    }
    if (kdeTwo) {
        ASSERT_TRUE(kwinSendToScreen(mousepad->pid(), 1));
        ASSERT_TRUE(waitFor([&] { return userWorksOn(expected); }, 30s)) << "KWin never said the user works on " << expected->name().toStdString();
    }

    PanelManager panels(s.platform, s.settings);
    panels.setup(s.viewModel);
    s.dispatch.triggerCorrection(TriggerCorrectionContext{s.platform.workspace.runningApplication(mousepad->pid()), std::nullopt});
    panels.show(false);
    const unsigned long window = panels.panel()->winId();
    ASSERT_TRUE(waitFor([&] { return panels.panel()->windowHandle()->isExposed(); }, 30s)) << "the panel was never shown";
    settle(500ms); // a window manager that would move it or give it the focus has done so

    const QRect frame = serverGeometry(x, window);
    const QRect area = expected->availableGeometry();
    EXPECT_TRUE(area.contains(frame)) << "the panel is not on " << expected->name().toStdString();
    EXPECT_LE((QRectF(frame).center() - QRectF(area).center()).manhattanLength(), 4.0) << "not centred where the user works";

    // Above the others: unmanaged on sway (always on top), kept above by the window manager elsewhere.
    const auto state = x.longsProperty(window, "_NET_WM_STATE");
    if (!sway) {
        EXPECT_NE(std::find(state.begin(), state.end(), x.atom("_NET_WM_STATE_ABOVE")), state.end()) << "not kept on top";
    }

    // mousepad keeps the focus and its selection; none of our windows is active.
    EXPECT_EQ(s.desktop.linux.workspace().frontmostPid(), mousepad->pid());
    EXPECT_FALSE(panels.panel()->isActiveWindow());
    EXPECT_NE(x.activeWindow().value_or(0), window);
    EXPECT_EQ(ax.readRange(*field, RangeAttribute::SelectedTextRange), (TextRange{6, 5}));
    screenshot(u"panel"_s);

    if (sway || kdeTwo) {
        // The user goes back to the first monitor: the next panel follows.
        panels.orderOut();
        if (sway) swaymsg({u"focus"_s, u"output"_s, u"left"_s});
        else ASSERT_TRUE(kwinSendToScreen(mousepad->pid(), 0));
        QScreen* primary = QGuiApplication::primaryScreen();
        ASSERT_TRUE(waitFor([&] { return userWorksOn(primary); }, 30s));
        panels.show(false);
        ASSERT_TRUE(waitFor([&] { return panels.panel()->windowHandle()->isExposed(); }, 30s));
        settle(300ms);
        EXPECT_TRUE(primary->availableGeometry().contains(serverGeometry(x, window)));
    }
}

} // namespace
} // namespace qm::test
