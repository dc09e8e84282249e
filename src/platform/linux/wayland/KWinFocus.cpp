/*
 * Tracks which output KWin reports as active and gives the centre of that output's logical
 * rectangle. It binds wl_output and the xdg-output manager from its own registry on the shared
 * Wayland connection, and attaches an xdg-output listener to each output to learn its name,
 * logical position and size. refresh asks KWin over D-Bus for the active output's name;
 * focusedPoint matches that name against the outputs. Outputs announced before the manager get
 * their xdg-output once the manager arrives, and outputs the compositor removes are destroyed and
 * dropped.
 */
#include "linux_platform/KWinFocus.h"

#include "linux_platform/WaylandConnection.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// data is the Output passed when the listener was added in describe, so each callback writes into
// that output's own record.
KWinFocus::Output& of(void* data) { return *static_cast<KWinFocus::Output*>(data); }

void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) { of(data).logical.moveTo(x, y); }
void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height)
{
    of(data).logical.setSize(QSize(width, height));
}
// Empty handlers fill the slots the listener struct requires.
void done(void*, zxdg_output_v1*) {}
void name(void* data, zxdg_output_v1*, const char* text) { of(data).name = QString::fromUtf8(text); }
void description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener outputListener{&logicalPosition, &logicalSize, &done, &name, &description};
// Registry callbacks receive the KWinFocus as data, set when the listener is added in the
// constructor.
const wl_registry_listener registryListener{&KWinFocus::global, &KWinFocus::globalRemove};

} // namespace

KWinFocus::KWinFocus(WaylandConnection& wayland) : m_wayland(wayland)
{
    // Without a connection no registry is made and refresh is never called, so focusedPoint finds
    // no active name.
    if (!m_wayland.connected()) return;
    // A registry of our own on the shared connection: its events are read with the connection's.
    m_registry = wl_display_get_registry(m_wayland.display());
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The flush sends the registry request so the compositor announces its globals.
    m_wayland.flush();
    refresh();
}

KWinFocus::~KWinFocus()
{
    for (const auto& output : m_outputs) {
        if (output->xdgOutput) zxdg_output_v1_destroy(output->xdgOutput);
        if (output->output) wl_output_destroy(output->output);
    }
    if (m_manager) zxdg_output_manager_v1_destroy(m_manager);
    if (m_registry) wl_registry_destroy(m_registry);
}

void KWinFocus::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* self = static_cast<KWinFocus*>(data);
    // Only the first manager announced is bound; later ones are ignored.
    if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !self->m_manager) {
        // Outputs are named from version 2 on.
        if (version < 2) return;
        self->m_manager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
        // Outputs announced before the manager get their xdg-output now.
        for (const auto& output : self->m_outputs) self->describe(*output);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->global = name;
        output->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
        self->describe(*output);
        self->m_outputs.push_back(std::move(output));
    }
    // Flushing sends the bind and get_xdg_output requests straight away.
    self->m_wayland.flush();
}

void KWinFocus::globalRemove(void* data, wl_registry*, std::uint32_t name)
{
    auto* self = static_cast<KWinFocus*>(data);
    // Proxies are destroyed inside the predicate, before the unique_ptr frees the record they
    // point into.
    std::erase_if(self->m_outputs, [&](const std::unique_ptr<Output>& output) {
        if (output->global != name) return false;
        if (output->xdgOutput) zxdg_output_v1_destroy(output->xdgOutput);
        wl_output_destroy(output->output);
        return true;
    });
}

void KWinFocus::describe(Output& output)
{
    // Does nothing without a manager or when already described, so both registry paths can call it
    // without making a second xdg-output.
    if (!m_manager || output.xdgOutput) return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_manager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &outputListener, &output);
}

void KWinFocus::refresh()
{
    // Only one call is in flight at a time; a refresh made while waiting is dropped.
    if (m_asking) return;
    m_asking = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/KWin"),
                                                            QStringLiteral("org.kde.KWin"), QStringLiteral("activeOutputName"));
    // Two-second timeout; the watcher is parented to m_context, so the reply handler cannot
    // outlive the object.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask, 2000), &m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context, [this, watcher] {
        watcher->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QString> reply = *watcher;
        // A KWin that does not answer tells nothing: the primary screen stands in again.
        m_active = reply.isValid() ? reply.value() : QString();
    });
}

std::optional<QPoint> KWinFocus::focusedPoint() const
{
    if (m_active.isEmpty()) return std::nullopt;
    const auto found = std::find_if(m_outputs.begin(), m_outputs.end(), [&](const std::unique_ptr<Output>& output) {
        // logical.isValid needs a positive size, so an output whose size has not arrived yet is
        // skipped.
        return output->name == m_active && output->logical.isValid();
    });
    if (found == m_outputs.end()) return std::nullopt;
    // For a logical rectangle at (1920,0) sized 2560x1440, QRect::center gives (3199,719), since
    // right and bottom are 4479 and 1439.
    return (*found)->logical.center();
}

} // namespace qm
