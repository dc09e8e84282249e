#pragma once

#include "platform/Element.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct _XDisplay;
union _XEvent;

namespace qm {

using XWindowId = unsigned long;

// Our own Xlib connection: window properties, XTest, key grabs and root-window events, dispatched
// on the main thread. Without an X server every query answers nothing.
class X11Connection final : public QObject {
    Q_OBJECT
public:
    X11Connection();
    ~X11Connection() override;

    _XDisplay* display() const { return m_display; }
    bool isOpen() const { return m_display != nullptr; }
    XWindowId root() const;
    unsigned long atom(const char* name);

    // Receives every event of this connection, on the main thread.
    void addEventHandler(std::function<void(const _XEvent&)> handler);
    // Runs `requests`, waits for the server, and returns the first X error code they caused (0: none).
    int trapErrors(const std::function<void()>& requests);

    std::optional<XWindowId> activeWindow();
    std::optional<ProcessId> windowPid(XWindowId window);
    std::vector<XWindowId> clientList(bool stacking);
    // The process whose window owns a selection ("PRIMARY").
    std::optional<ProcessId> selectionOwnerPid(const char* selection);
    // A property as bytes (8-bit formats) or as packed longs (32-bit formats, as Xlib returns them).
    std::optional<QByteArray> property(XWindowId window, const char* name);
    std::vector<unsigned long> longsProperty(XWindowId window, const char* name);
    std::optional<QString> stringProperty(XWindowId window, const char* name);
    // WM_CLASS: instance and class.
    std::optional<std::pair<QString, QString>> windowClass(XWindowId window);
    // Asks the window manager to activate the window, as a pager would (honoured without focus-stealing checks).
    bool requestActivation(XWindowId window);
    // The X server's current time (0 without a server).
    unsigned long serverTime();
    // Whether the server is Xwayland (it announces the XWAYLAND extension): it serves X11 programs only.
    bool isXwayland();

private:
    void drain();
    void scheduleDrain();

    _XDisplay* m_display = nullptr;
    XWindowId m_timeWindow = 0; // unmapped; its property changes carry the server's time
    bool m_drainPosted = false;
    std::vector<std::function<void(const _XEvent&)>> m_handlers;
};

} // namespace qm
