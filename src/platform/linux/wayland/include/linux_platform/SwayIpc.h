#pragma once

#include <QByteArray>
#include <QRect>

#include <cstdint>
#include <optional>

namespace qm::sway_ipc {

// Message types of sway's IPC (the i3 protocol); events carry the high bit.
inline constexpr std::uint32_t getWorkspaces = 1;
inline constexpr std::uint32_t subscribe = 2;
inline constexpr std::uint32_t eventBit = 0x80000000U;
// Far above any tree a desktop has; a longer message means the stream is not what we think it is.
inline constexpr std::uint32_t maxPayload = 16U * 1024U * 1024U;

// A message to send: the magic, the payload's length and the type (host byte order, as sway reads
// them), then the payload.
QByteArray encode(std::uint32_t type, const QByteArray& payload);

struct Message {
    std::uint32_t type = 0;
    QByteArray payload;
};

// The first whole message at the front of `buffer`, taken off it; nothing while it is incomplete.
// `broken` is set when the bytes cannot start a message (wrong magic, a payload past maxPayload).
std::optional<Message> take(QByteArray& buffer, bool& broken);

// The rectangle of the workspace that has the focus, from a GET_WORKSPACES reply; nothing when the
// reply is not a list, names none, or gives it no usable rectangle.
std::optional<QRect> focusedWorkspace(const QByteArray& reply);

} // namespace qm::sway_ipc
