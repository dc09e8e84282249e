/*
 * Tracks the focused workspace's rectangle through the compositor's IPC socket. On connecting it
 * subscribes to workspace and output events and asks for the workspace list. read() takes framed
 * replies from a byte buffer, storing the focused rectangle from each list and asking again on
 * each event. A broken stream or a lost socket clears the rectangle and the buffer.
 */
#include "linux_platform/SwayFocus.h"

#include "linux_platform/SwayIpc.h"

namespace qm {

SwayFocus::SwayFocus(const QString& socketPath)
{
    QObject::connect(&m_socket, &QLocalSocket::connected, &m_socket, [this] {
        m_socket.write(sway_ipc::encode(sway_ipc::subscribe, QByteArrayLiteral(R"(["workspace","output"])")));
        m_socket.write(sway_ipc::encode(sway_ipc::getWorkspaces, {}));
    });
    QObject::connect(&m_socket, &QLocalSocket::readyRead, &m_socket, [this] { read(); });
    QObject::connect(&m_socket, &QLocalSocket::disconnected, &m_socket, [this] { lost(); });
    QObject::connect(&m_socket, &QLocalSocket::errorOccurred, &m_socket, [this] { lost(); });
    m_socket.connectToServer(socketPath);
}

SwayFocus::~SwayFocus()
{
    // Signals are cut before abort() so the disconnected handler does not run during destruction.
    m_socket.disconnect();
    m_socket.abort();
}

std::optional<QPoint> SwayFocus::focusedPoint() const
{
    return m_focused ? std::optional<QPoint>(m_focused->center()) : std::nullopt;
}

void SwayFocus::read()
{
    m_buffer.append(m_socket.readAll());
    bool broken = false;
    while (const std::optional<sway_ipc::Message> message = sway_ipc::take(m_buffer, broken)) {
        if (message->type == sway_ipc::getWorkspaces)
            m_focused = sway_ipc::focusedWorkspace(message->payload);
        else if (message->type & sway_ipc::eventBit)
            // The focus moved, or an output came, went or moved: ask where the focus is now.
            m_socket.write(sway_ipc::encode(sway_ipc::getWorkspaces, {}));
    }
    // After a framing error the buffer cannot be resynchronised, so the socket is dropped and the
    // state cleared.
    if (broken) {
        m_socket.abort();
        lost();
    }
}

void SwayFocus::lost()
{
    m_focused.reset();
    m_buffer.clear();
}

} // namespace qm
