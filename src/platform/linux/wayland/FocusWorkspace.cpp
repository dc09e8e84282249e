#include "linux_platform/FocusWorkspace.h"

#include "core/AppIdentity.h"
#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/DesktopIndex.h"
#include "linux_platform/SessionRules.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <unistd.h>

namespace qm {

namespace {

const QString ownId = QString::fromLatin1(AppIdentity::bundleIdentifier);

QString commandName(ProcessId pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(comm.read(256)).trimmed();
}

// The file name of the program the process was started as (its command name is cut at 15 bytes).
QString programName(ProcessId pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) return {};
    const QByteArray first = cmdline.read(4096).split('\0').value(0);
    return QString::fromLocal8Bit(first).section(u'/', -1);
}

} // namespace

struct FocusWorkspace::Impl {
    AtspiAccessibility& accessibility;
    XwaylandFocus xwaylandFocus;
    DesktopIndex desktops;
    std::vector<ActivationObserver> observers;
    std::optional<ProcessId> lastNotifiedPid;
    const ProcessId ownPid = static_cast<ProcessId>(::getpid());
    QObject lifetime; // ends queued notifications with us

    Impl(AtspiAccessibility& a, XwaylandFocus x) : accessibility(a), xwaylandFocus(std::move(x)) {}

    RunningApplication describe(ProcessId pid, const QString& accessibleName)
    {
        RunningApplication app;
        app.pid = pid;
        if (pid == ownPid) {
            app.bundleIdentifier = ownId;
            const QString name = QGuiApplication::applicationDisplayName();
            app.localizedName = name.isEmpty() ? QString::fromLatin1(AppIdentity::productName) : name;
            app.activationPolicy = ActivationPolicy::accessory; // a tray program
            return app;
        }
        // No window class here: the name the program gives itself and its command stand in for one.
        const QString command = commandName(pid);
        std::optional<QString> id = flatpakId(pid);
        std::optional<DesktopEntry> entry;
        if (id) entry = desktops.byId(*id);
        else if ((entry = desktops.byWindowClass(command, accessibleName)) || (entry = desktops.byExecutable(programName(pid))))
            id = entry->id;
        if (!id && !accessibleName.isEmpty()) id = accessibleName;
        app.bundleIdentifier = id;
        if (session_rules::isDesktopComponent(accessibleName)) app.activationPolicy = ActivationPolicy::accessory;
        if (entry && entry->name) app.localizedName = entry->name;
        else if (!accessibleName.isEmpty()) app.localizedName = accessibleName;
        else if (!command.isEmpty()) app.localizedName = command;
        return app;
    }

    QString nameOf(ProcessId pid)
    {
        for (const auto& program : accessibility.programs())
            if (program.pid == pid) return program.name;
        return {};
    }
};

FocusWorkspace::FocusWorkspace(AtspiAccessibility& accessibility, XwaylandFocus xwaylandFocus)
    : d(std::make_unique<Impl>(accessibility, std::move(xwaylandFocus)))
{
    accessibility.observeFocus([this](ProcessId pid) {
        if (pid == d->lastNotifiedPid) return;
        const QString name = d->nameOf(pid);
        // The desktop's own dialogs (a portal's, the wallet asking to be unlocked) take the focus for a
        // moment: the program the user works in is still the one before them.
        if (session_rules::isDesktopComponent(name)) return;
        d->lastNotifiedPid = pid;
        RunningApplication app = d->describe(pid, name);
        app.active = true;
        // Observers may start nested work: never run them inside the accessibility event dispatch.
        QMetaObject::invokeMethod(
            &d->lifetime,
            [this, app] {
                const auto current = d->observers; // an observer may add another
                for (const auto& observer : current) observer(app);
            },
            Qt::QueuedConnection);
    });
}

FocusWorkspace::~FocusWorkspace() = default;

std::optional<ProcessId> FocusWorkspace::frontmostPid()
{
    // The compositor sets Xwayland's active window only while an X11 window has the keyboard focus.
    if (d->xwaylandFocus)
        if (const auto pid = d->xwaylandFocus(); pid && *pid != d->ownPid) return pid;
    return d->accessibility.focusOwner(d->ownPid);
}

std::optional<RunningApplication> FocusWorkspace::frontmostApplication()
{
    const auto pid = frontmostPid();
    if (!pid) return std::nullopt;
    RunningApplication app = d->describe(*pid, d->nameOf(*pid));
    app.active = true;
    return app;
}

std::vector<RunningApplication> FocusWorkspace::runningApplications()
{
    const auto front = frontmostPid();
    std::vector<RunningApplication> result;
    bool self = false;
    for (const auto& program : d->accessibility.programs()) {
        if (std::any_of(result.begin(), result.end(), [&](const auto& a) { return a.pid == program.pid; })) continue;
        RunningApplication app = d->describe(program.pid, program.name);
        app.active = front == program.pid;
        self = self || program.pid == d->ownPid;
        result.push_back(std::move(app));
    }
    if (!self) result.push_back(d->describe(d->ownPid, {}));
    return result;
}

std::optional<RunningApplication> FocusWorkspace::runningApplication(ProcessId pid)
{
    for (auto& app : runningApplications())
        if (app.pid == pid) return std::move(app);
    // An X11 program without accessibility is known while it is in front.
    if (frontmostPid() == pid) return frontmostApplication();
    return std::nullopt;
}

bool FocusWorkspace::activate(ProcessId pid)
{
    return frontmostPid() == pid;
}

QString FocusWorkspace::ownBundleIdentifier()
{
    return ownId;
}

void FocusWorkspace::activateSelf()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->testAttribute(Qt::WA_ShowWithoutActivating)) continue;
        widget->raise();
        widget->activateWindow();
        return;
    }
}

void FocusWorkspace::hideSelf()
{
    // The compositor hands the focus back by itself when our window goes.
}

bool FocusWorkspace::openURL(const QUrl& url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

void FocusWorkspace::observeActivations(ActivationObserver observer)
{
    d->observers.push_back(std::move(observer));
}

} // namespace qm
