#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace qm {

// Our own connection to the compositor, beside whatever Qt uses for its windows: the protocols a
// privileged client may use (clipboard control, a virtual keyboard) are bound here, and its events are
// read on the main loop.
class WaylandConnection {
public:
    // Connects to $WAYLAND_DISPLAY (or `socket` when given); not connected() when there is none.
    explicit WaylandConnection(const char* socket = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    bool connected() const { return m_display != nullptr && !m_broken; }
    wl_display* display() const { return m_display; }
    wl_seat* seat() const { return m_seat; }
    zwlr_data_control_manager_v1* dataControl() const { return m_dataControl; }
    zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return m_virtualKeyboard; }

    // Sends what is queued and handles every event the compositor sent before it answered; false when
    // the connection is gone.
    bool roundtrip();
    void flush();

    // Registry callbacks.
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}

private:
    void dispatch();
    void lost();

    wl_display* m_display = nullptr;
    bool m_broken = false;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_dataControl = nullptr;
    zwp_virtual_keyboard_manager_v1* m_virtualKeyboard = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace qm
