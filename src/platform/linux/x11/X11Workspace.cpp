#include "linux_platform/X11Workspace.h"

#include "linux_platform/DesktopIndex.h"
#include "linux_platform/X11Connection.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>

#include <unistd.h>

namespace qm {

struct X11Workspace::Impl {
    X11Connection& x;
    DesktopIndex desktops;
    std::vector<ActivationObserver> observers;
    std::optional<ProcessId> lastNotifiedPid;
    std::optional<ProcessId> lastOtherPid; // the program that was active before us
    const ProcessId ownPid = static_cast<ProcessId>(::getpid());
    std::uint64_t activationRequests = 0; // a later request supersedes a pending one
    QObject lifetime; // ends queued notifications and retries with us

    explicit Impl(X11Connection& connection) : x(connection) {}

    // A window manager ignores activation requests for a window it does not manage yet, and a
    // window shown a moment ago may still be on its way; so ask once it is managed. Only this one
    // request is sent: a second, deferred one (Qt's) could land after the user has moved on.
    void activateWhenManaged(QPointer<QWidget> widget, std::uint64_t request, int attemptsLeft)
    {
        if (request != activationRequests || !widget || !widget->isVisible()) return;
        const auto window = static_cast<XWindowId>(widget->winId());
        if (x.activeWindow() == window) return;
        const auto managed = x.clientList(false);
        if (std::find(managed.begin(), managed.end(), window) != managed.end()) {
            x.requestActivation(window);
            return;
        }
        if (attemptsLeft <= 0) return;
        QTimer::singleShot(25, &lifetime, [this, widget, request, attemptsLeft] {
            activateWhenManaged(widget, request, attemptsLeft - 1);
        });
    }

    RunningApplication describe(ProcessId pid, XWindowId window)
    {
        RunningApplication app;
        app.pid = pid;
        if (pid == ownPid) {
            app.bundleIdentifier = ownApplicationId;
            const QString name = QGuiApplication::applicationDisplayName();
            app.localizedName = name.isEmpty() ? QString::fromLatin1(AppIdentity::productName) : name;
            app.activationPolicy = ActivationPolicy::accessory; // a tray program
            return app;
        }
        const auto wmClass = x.windowClass(window);
        std::optional<DesktopEntry> entry;
        std::optional<QString> id = x.stringProperty(window, "_GTK_APPLICATION_ID");
        if (!id) id = x.stringProperty(window, "_KDE_NET_WM_DESKTOP_FILE");
        if (!id) id = flatpakId(pid);
        if (id) {
            if (id->endsWith(QLatin1String(".desktop"))) id->chop(8);
            entry = desktops.byId(*id);
        } else if (wmClass) {
            entry = desktops.byWindowClass(wmClass->first, wmClass->second);
            if (entry) id = entry->id;
        }
        if (!id && wmClass && !wmClass->second.isEmpty()) id = wmClass->second;
        app.bundleIdentifier = id;
        if (entry && entry->name) app.localizedName = entry->name;
        else if (wmClass && !wmClass->second.isEmpty()) app.localizedName = wmClass->second;
        const auto type = x.longsProperty(window, "_NET_WM_WINDOW_TYPE");
        const auto normal = x.atom("_NET_WM_WINDOW_TYPE_NORMAL");
        const auto dialog = x.atom("_NET_WM_WINDOW_TYPE_DIALOG");
        const bool regular = type.empty() || type.front() == normal || type.front() == dialog;
        app.activationPolicy = regular ? ActivationPolicy::regular : ActivationPolicy::accessory;
        return app;
    }

    bool isHidden(XWindowId window)
    {
        const auto hidden = x.atom("_NET_WM_STATE_HIDDEN");
        for (const auto state : x.longsProperty(window, "_NET_WM_STATE"))
            if (state == hidden) return true;
        return false;
    }

    // Each program once, with its topmost window; a program is hidden when all its windows are.
    // Every program on screen, or only `only`: each description costs several round trips.
    std::vector<std::pair<RunningApplication, XWindowId>> programs(std::optional<ProcessId> only = std::nullopt)
    {
        std::vector<std::pair<RunningApplication, XWindowId>> result;
        const auto active = x.activeWindow();
        std::optional<ProcessId> activePid;
        if (active) activePid = x.windowPid(*active);
        auto stacking = x.clientList(true);
        std::reverse(stacking.begin(), stacking.end()); // topmost first
        QHash<ProcessId, std::size_t> index;
        for (const XWindowId window : stacking) {
            const auto pid = x.windowPid(window);
            if (!pid || (only && *pid != *only)) continue;
            const bool hidden = isHidden(window);
            if (auto it = index.constFind(*pid); it != index.constEnd()) {
                auto& app = result[*it].first;
                app.hidden = app.hidden && hidden;
                continue;
            }
            index.insert(*pid, result.size());
            RunningApplication app = describe(*pid, window);
            app.hidden = hidden;
            app.active = activePid == pid;
            result.emplace_back(std::move(app), window);
        }
        if (!index.contains(ownPid) && (!only || *only == ownPid)) {
            RunningApplication self = describe(ownPid, 0);
            self.active = activePid == ownPid;
            result.emplace_back(std::move(self), 0);
        }
        return result;
    }

    std::optional<XWindowId> topWindowOf(ProcessId pid)
    {
        const auto stacking = x.clientList(true);
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
            if (x.windowPid(*it) == pid) return *it;
        return std::nullopt;
    }

    void onActiveWindowChanged()
    {
        const auto window = x.activeWindow();
        if (!window) return;
        const auto pid = x.windowPid(*window);
        if (!pid || pid == lastNotifiedPid) return;
        lastNotifiedPid = pid;
        if (*pid != ownPid) lastOtherPid = pid;
        RunningApplication app = describe(*pid, *window);
        app.active = true;
        app.hidden = isHidden(*window);
        // Observers may start nested work: never run them inside the X event dispatch.
        QMetaObject::invokeMethod(
            &lifetime,
            [this, app] {
                const auto current = observers; // an observer may add another
                for (const auto& observer : current) observer(app);
            },
            Qt::QueuedConnection);
    }
};

X11Workspace::X11Workspace(X11Connection& x) : d(std::make_unique<Impl>(x))
{
    if (!x.isOpen()) return;
    XSelectInput(x.display(), x.root(), PropertyChangeMask);
    const auto activeAtom = x.atom("_NET_ACTIVE_WINDOW");
    x.addEventHandler([this, activeAtom](const XEvent& event) {
        // Read the new active window now, while it is still the one this event announced.
        if (event.type == PropertyNotify && event.xproperty.atom == activeAtom) d->onActiveWindowChanged();
    });
    if (const auto window = x.activeWindow()) {
        d->lastNotifiedPid = x.windowPid(*window);
        if (d->lastNotifiedPid != d->ownPid) d->lastOtherPid = d->lastNotifiedPid;
    }
}

X11Workspace::~X11Workspace() = default;

std::optional<ProcessId> X11Workspace::frontmostPid()
{
    const auto window = d->x.activeWindow();
    if (!window) return std::nullopt;
    return d->x.windowPid(*window);
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    const auto window = d->x.activeWindow();
    if (!window) return std::nullopt;
    const auto pid = d->x.windowPid(*window);
    if (!pid) return std::nullopt;
    RunningApplication app = d->describe(*pid, *window);
    app.active = true;
    app.hidden = d->isHidden(*window);
    return app;
}

std::vector<RunningApplication> X11Workspace::runningApplications()
{
    std::vector<RunningApplication> result;
    for (auto& [app, window] : d->programs()) result.push_back(std::move(app));
    return result;
}

std::optional<RunningApplication> X11Workspace::runningApplication(ProcessId pid)
{
    auto found = d->programs(pid); // a capture asks this on every press
    if (found.empty()) return std::nullopt;
    return std::move(found.front().first);
}

bool X11Workspace::activate(ProcessId pid)
{
    ++d->activationRequests;
    const auto window = d->topWindowOf(pid);
    return window && d->x.requestActivation(*window);
}

QString X11Workspace::ownBundleIdentifier()
{
    return ownApplicationId;
}

void X11Workspace::activateSelf()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->testAttribute(Qt::WA_ShowWithoutActivating)) continue;
        widget->raise();
        d->activateWhenManaged(widget, ++d->activationRequests, 40);
        return;
    }
}

void X11Workspace::hideSelf()
{
    ++d->activationRequests;
    if (d->lastOtherPid && d->topWindowOf(*d->lastOtherPid)) {
        activate(*d->lastOtherPid);
        return;
    }
    // Fall back to the topmost window of another program.
    const auto stacking = d->x.clientList(true);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const ProcessId pid = d->x.windowPid(*it).value_or(0);
        if (pid > 0 && pid != d->ownPid && !d->isHidden(*it)) {
            d->x.requestActivation(*it);
            return;
        }
    }
}

bool X11Workspace::openURL(const QUrl& url)
{
    return url.isValid() && QDesktopServices::openUrl(url);
}

void X11Workspace::observeActivations(ActivationObserver observer)
{
    d->observers.push_back(std::move(observer));
}

} // namespace qm
