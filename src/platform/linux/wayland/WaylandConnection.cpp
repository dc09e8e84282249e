/*
 * Owns the client connection to the Wayland compositor and the globals bound from its registry:
 * the first seat, the data-control manager and the virtual-keyboard manager. The constructor binds
 * them in one round trip, then watches the display's descriptor with a socket notifier so that
 * events are dispatched from the Qt event loop. A failed round trip, read or dispatch calls
 * lost(), which marks the connection broken and stops the notifier. The bound objects stay until
 * destruction.
 */
#include "linux_platform/WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace qm {

namespace {
// Declared ahead so the constructor can use the listener before its definition, which follows
// global().
const wl_registry_listener* registryListener();
}

WaylandConnection::WaylandConnection(const char* socket)
{
    m_display = wl_display_connect(socket);
    if (!m_display) return;
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, registryListener(), this);
    // The round trip makes the registry announce its globals now, so the bindings are set when the
    // constructor returns.
    if (wl_display_roundtrip(m_display) < 0) {
        lost();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { dispatch(); });
}

WaylandConnection::~WaylandConnection()
{
    // The notifier goes first so no dispatch runs while the objects are destroyed; the bound
    // objects go before the registry, and the display goes last.
    m_notifier.reset();
    if (m_virtualKeyboard) zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboard);
    if (m_dataControl) zwlr_data_control_manager_v1_destroy(m_dataControl);
    if (m_seat) wl_seat_destroy(m_seat);
    if (m_registry) wl_registry_destroy(m_registry);
    if (m_display) wl_display_disconnect(m_display);
}

void WaylandConnection::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                               std::uint32_t version)
{
    auto* self = static_cast<WaylandConnection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        // The first seat is the user's; headless compositors have only one.
        self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        // The version is capped at 2; a lower advertised version is used as given.
        self->m_dataControl = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->m_virtualKeyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

namespace {
const wl_registry_listener* registryListener()
{
    static const wl_registry_listener listener{&WaylandConnection::global, &WaylandConnection::globalRemove};
    return &listener;
}
} // namespace

bool WaylandConnection::roundtrip()
{
    if (!connected()) return false;
    if (wl_display_roundtrip(m_display) < 0) {
        lost();
        return false;
    }
    return true;
}

void WaylandConnection::flush()
{
    if (connected()) wl_display_flush(m_display);
}

void WaylandConnection::dispatch()
{
    if (!connected()) return;
    // A round trip may have read the events already: read only what is there, never wait.
    while (wl_display_prepare_read(m_display) != 0) wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    pollfd ready{wl_display_get_fd(m_display), POLLIN, 0};
    // A zero timeout checks without waiting; with nothing to read, the prepared read must be
    // cancelled.
    if (::poll(&ready, 1, 0) > 0) {
        if (wl_display_read_events(m_display) < 0) {
            lost();
            return;
        }
    } else {
        wl_display_cancel_read(m_display);
    }
    // Handlers for the events just read run here; a dispatch error marks the connection lost.
    if (wl_display_dispatch_pending(m_display) < 0) lost();
}

void WaylandConnection::lost()
{
    // The compositor went away. The objects stay allocated (the services hold some of them) and every
    // request on them is dropped; the services ask connected() before they rely on one.
    m_notifier.reset();
    m_broken = true;
}

} // namespace qm
