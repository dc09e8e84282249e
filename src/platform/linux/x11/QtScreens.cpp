#include "linux_platform/QtScreens.h"

#include "linux_platform/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>

namespace qm {

QtScreens::QtScreens(X11Connection& x, std::function<std::optional<QPoint>()> mainScreenPoint)
    : m_x(x), m_mainScreenPoint(std::move(mainScreenPoint))
{
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, &m_context, [this](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, &m_context, [this](QScreen*) { changed(); });
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &m_context, [this](QScreen*) { changed(); });
}

void QtScreens::watch(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, &m_context, [this] { changed(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, &m_context, [this] { changed(); });
}

std::vector<ScreenInfo> QtScreens::screens()
{
    std::vector<ScreenInfo> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) list.push_back(ScreenInfo{primary->name(), primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) list.push_back(ScreenInfo{screen->name(), screen->geometry(), screen->availableGeometry()});
    return list;
}

void QtScreens::observeChanges(ChangeObserver observer)
{
    m_observers.push_back(std::move(observer));
}

void QtScreens::changed()
{
    const auto observers = m_observers;
    for (const auto& observer : observers) observer();
}

bool QtScreens::supportsTranslucentWindows()
{
    // A compositing manager owns the _NET_WM_CM_Sn selection of its screen.
    Display* display = m_x.display();
    if (!display) return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    return XGetSelectionOwner(display, m_x.atom(name.constData())) != None;
}

// The name the window manager gives itself on its check window; empty without one.
QByteArray QtScreens::windowManagerName()
{
    Display* display = m_x.display();
    if (!display) return {};
    const auto check = m_x.longsProperty(m_x.root(), "_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray name;
    m_x.trapErrors([&] {
        if (XGetWindowProperty(display, Window(check.front()), m_x.atom("_NET_WM_NAME"), 0, 256, False,
                               m_x.atom("UTF8_STRING"), &type, &format, &count, &after, &data) == Success
            && data && format == 8)
            name = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
    });
    if (data) XFree(data);
    return name;
}

void QtScreens::prepareFloatingWindow(QWidget& window)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                            | Qt::NoDropShadowWindowHint;
    // wlroots' window manager for Xwayland (sway) maps every window it manages floating in the middle of
    // the screen and gives it the focus. One it does not manage stays where we put it, above the others,
    // and a utility window (Qt's tool type) gets no focus.
    if (windowManagerName() == "wlroots wm") flags |= Qt::X11BypassWindowManagerHint;
    window.setWindowFlags(flags);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setAttribute(Qt::WA_X11DoNotAcceptFocus);
    window.setFocusPolicy(Qt::NoFocus);

    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !m_x.display()) return;
    // Sent on Qt's own connection: it orders the property after the window's creation and before
    // its mapping, so the window manager places it on every workspace from the start. On our
    // connection it could reach the server before the window exists.
    const std::uint32_t all = 0xFFFFFFFFU;
    xcb_connection_t* connection = x11->connection();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        static_cast<xcb_atom_t>(m_x.atom("_NET_WM_DESKTOP")), XCB_ATOM_CARDINAL, 32, 1, &all);
    xcb_flush(connection);
}

std::optional<QPoint> QtScreens::mainScreenPoint()
{
    return m_mainScreenPoint ? m_mainScreenPoint() : std::nullopt;
}

bool QtScreens::primaryButtonHeld()
{
    Display* display = m_x.display();
    if (!display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
    return (mask & Button1Mask) != 0;
}

} // namespace qm
