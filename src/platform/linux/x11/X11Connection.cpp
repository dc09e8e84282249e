#include "linux_platform/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <cstring>

namespace qm {

namespace {

// Xlib reports errors through one process-wide handler; the default one ends the process.
struct ErrorTrap {
    Display* display = nullptr;
    int firstError = 0;
};
ErrorTrap* activeTrap = nullptr;
bool handlerInstalled = false;

int onXError(Display* display, XErrorEvent* event)
{
    if (activeTrap && activeTrap->display == display) {
        if (activeTrap->firstError == 0) activeTrap->firstError = event->error_code;
        return 0;
    }
    // Our own connection outside a trap (a window that vanished between two requests): not fatal.
    return 0;
}

} // namespace

X11Connection::X11Connection()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    if (!handlerInstalled) {
        XSetErrorHandler(&onXError);
        handlerInstalled = true;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported); // held keys repeat presses without releases
    auto* notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Connection::drain);
    // Replies read during our own round trips leave events queued without waking the notifier.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &X11Connection::drain);
}

X11Connection::~X11Connection()
{
    if (!m_display) return;
    if (m_timeWindow) XDestroyWindow(m_display, m_timeWindow);
    XCloseDisplay(m_display);
}

XWindowId X11Connection::root() const
{
    return m_display ? DefaultRootWindow(m_display) : 0;
}

unsigned long X11Connection::atom(const char* name)
{
    return m_display ? XInternAtom(m_display, name, False) : 0;
}

void X11Connection::addEventHandler(std::function<void(const _XEvent&)> handler)
{
    m_handlers.push_back(std::move(handler));
}

void X11Connection::scheduleDrain()
{
    // Our round trips read events into Xlib's queue, where the socket notifier never sees them, and
    // a caller that only polls the event loop never blocks: post a drain so they are handled either way.
    if (!m_display || m_drainPosted || XEventsQueued(m_display, QueuedAlready) == 0) return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &X11Connection::drain, Qt::QueuedConnection);
}

void X11Connection::drain()
{
    m_drainPosted = false;
    if (!m_display) return;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        for (const auto& handler : m_handlers) handler(event);
    }
}

int X11Connection::trapErrors(const std::function<void()>& requests)
{
    if (!m_display) return BadImplementation;
    XSync(m_display, False);
    ErrorTrap trap{m_display, 0};
    ErrorTrap* outer = activeTrap;
    activeTrap = &trap;
    requests();
    XSync(m_display, False);
    activeTrap = outer;
    scheduleDrain();
    return trap.firstError;
}

std::optional<QByteArray> X11Connection::property(XWindowId window, const char* name)
{
    if (!m_display || !window) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(m_display, window, atom(name), 0, 1 << 16, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
    if (status != Success || type == None || !data) {
        if (data) XFree(data);
        return std::nullopt;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count * unit));
    XFree(data);
    scheduleDrain();
    return bytes;
}

std::vector<unsigned long> X11Connection::longsProperty(XWindowId window, const char* name)
{
    std::vector<unsigned long> result;
    const auto bytes = property(window, name);
    if (!bytes) return result;
    const auto count = static_cast<std::size_t>(bytes->size()) / sizeof(long);
    if (count == 0) return result; // memcpy may not be handed an empty vector's null data
    result.resize(count);
    std::memcpy(result.data(), bytes->constData(), count * sizeof(long));
    return result;
}

std::optional<QString> X11Connection::stringProperty(XWindowId window, const char* name)
{
    auto bytes = property(window, name);
    if (!bytes) return std::nullopt;
    while (bytes->endsWith('\0')) bytes->chop(1);
    if (bytes->isEmpty()) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<std::pair<QString, QString>> X11Connection::windowClass(XWindowId window)
{
    const auto bytes = property(window, "WM_CLASS");
    if (!bytes) return std::nullopt;
    const QList<QByteArray> parts = bytes->split('\0');
    if (parts.isEmpty()) return std::nullopt;
    return std::pair{QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1))};
}

std::optional<XWindowId> X11Connection::activeWindow()
{
    const auto values = longsProperty(root(), "_NET_ACTIVE_WINDOW");
    if (values.empty() || values.front() == 0) return std::nullopt;
    return values.front();
}

std::optional<ProcessId> X11Connection::windowPid(XWindowId window)
{
    const auto values = longsProperty(window, "_NET_WM_PID");
    if (values.empty() || values.front() == 0) return std::nullopt;
    return static_cast<ProcessId>(values.front());
}

std::optional<ProcessId> X11Connection::selectionOwnerPid(const char* selection)
{
    if (!m_display) return std::nullopt;
    const Window owner = XGetSelectionOwner(m_display, atom(selection));
    if (owner == None) return std::nullopt;
    // The server knows which client made the window (X-Resource); a selection's window is often an
    // unmapped helper without _NET_WM_PID of its own.
    int eventBase = 0;
    int errorBase = 0;
    if (XResQueryExtension(m_display, &eventBase, &errorBase)) {
        XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        std::optional<ProcessId> pid;
        trapErrors([&] { XResQueryClientIds(m_display, 1, &spec, &count, &values); });
        for (long i = 0; i < count && !pid; ++i) {
            const pid_t found = XResGetClientPid(&values[i]);
            if (found > 0) pid = static_cast<ProcessId>(found);
        }
        if (values) XResClientIdsDestroy(count, values);
        if (pid) return pid;
    }
    // Else the window or the first of its ancestors that names its process.
    Window window = owner;
    for (int depth = 0; window != None && depth < 16; ++depth) {
        if (auto pid = windowPid(window)) return pid;
        Window rootWindow = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, window, &rootWindow, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == rootWindow) return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

std::vector<XWindowId> X11Connection::clientList(bool stacking)
{
    return longsProperty(root(), stacking ? "_NET_CLIENT_LIST_STACKING" : "_NET_CLIENT_LIST");
}

bool X11Connection::requestActivation(XWindowId window)
{
    if (!m_display || !window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, whose requests window managers honour
    // A real time rather than CurrentTime: a focus hand-over still in flight from an earlier
    // activation then carries an older time, and the server refuses it instead of taking the
    // focus back from this window.
    event.xclient.data.l[1] = static_cast<long>(serverTime());
    event.xclient.data.l[2] = 0;
    const Status sent = XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m_display);
    return sent != 0;
}

unsigned long X11Connection::serverTime()
{
    if (!m_display) return 0;
    if (!m_timeWindow) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        m_timeWindow = XCreateWindow(m_display, root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                                    &attributes);
    }
    // An empty append changes nothing but still reports the time at which the server handled it.
    XChangeProperty(m_display, m_timeWindow, atom("_QUILLMATE_TIMESTAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(m_display, False); // the event is queued once the server has answered
    XEvent event;
    Time time = CurrentTime;
    while (XCheckTypedWindowEvent(m_display, m_timeWindow, PropertyNotify, &event)) time = event.xproperty.time;
    scheduleDrain();
    return time;
}

bool X11Connection::isXwayland()
{
    int opcode = 0, event = 0, error = 0;
    return m_display && XQueryExtension(m_display, "XWAYLAND", &opcode, &event, &error);
}

} // namespace qm
