/*
 * Frames and unframes messages of the compositor's IPC protocol and reads the focused workspace
 * from a workspace-list reply. A frame is a fixed magic prefix, then a 32-bit payload length and a
 * 32-bit type, both in host byte order, then the payload. encode() builds one frame; take()
 * removes one complete frame from the front of a buffer, leaving partial data for the next call.
 */
#include "linux_platform/SwayIpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

namespace qm::sway_ipc {

namespace {

constexpr char magic[] = "i3-ipc";
// The literal's terminating NUL is not part of the prefix; the header adds 8 bytes for length and
// type.
constexpr qsizetype magicSize = sizeof magic - 1;
constexpr qsizetype headerSize = magicSize + 8;

} // namespace

QByteArray encode(std::uint32_t type, const QByteArray& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    QByteArray message(magic, magicSize);
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    return message;
}

std::optional<Message> take(QByteArray& buffer, bool& broken)
{
    // Only as many bytes as the buffer holds are compared, so a prefix still arriving passes,
    // while any mismatch marks the stream broken.
    if (std::memcmp(buffer.constData(), magic, static_cast<std::size_t>(std::min(buffer.size(), magicSize))) != 0) {
        broken = true;
        return std::nullopt;
    }
    if (buffer.size() < headerSize) return std::nullopt;
    std::uint32_t length = 0;
    Message message;
    std::memcpy(&length, buffer.constData() + magicSize, sizeof length);
    std::memcpy(&message.type, buffer.constData() + magicSize + 4, sizeof message.type);
    // A length above maxPayload marks the stream broken instead of waiting for that many bytes.
    if (length > maxPayload) {
        broken = true;
        return std::nullopt;
    }
    // An incomplete payload leaves the buffer untouched: with the 14-byte header, a 10-byte
    // payload needs 24 buffered bytes.
    if (buffer.size() - headerSize < qsizetype(length)) return std::nullopt;
    message.payload = buffer.mid(headerSize, qsizetype(length));
    buffer.remove(0, headerSize + qsizetype(length));
    return message;
}

std::optional<QRect> focusedWorkspace(const QByteArray& reply)
{
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isArray()) return std::nullopt;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject workspace = value.toObject();
        // Only the first workspace marked focused is used. A missing or non-numeric coordinate, or
        // an empty rectangle, gives nothing rather than trying later entries.
        if (!workspace.value(QLatin1String("focused")).toBool()) continue;
        const QJsonObject r = workspace.value(QLatin1String("rect")).toObject();
        const QJsonValue x = r.value(QLatin1String("x"));
        const QJsonValue y = r.value(QLatin1String("y"));
        const QJsonValue w = r.value(QLatin1String("width"));
        const QJsonValue h = r.value(QLatin1String("height"));
        if (!x.isDouble() || !y.isDouble() || !w.isDouble() || !h.isDouble()) return std::nullopt;
        const QRect rect(x.toInt(), y.toInt(), w.toInt(), h.toInt());
        if (rect.isEmpty()) return std::nullopt;
        return rect;
    }
    return std::nullopt;
}

} // namespace qm::sway_ipc
