#pragma once

#include "platform/Clock.h"
#include "platform/Element.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <cstdint>

#include <optional>
#include <utility>
#include <vector>

namespace qm {

namespace ClipboardType {
inline const QString plainText = QStringLiteral("text/plain");
inline const QString rtf = QStringLiteral("text/rtf");
inline const QString html = QStringLiteral("text/html");
inline const QString png = QStringLiteral("image/png");
} // namespace ClipboardType

// One item on the clipboard: its representations, each a type (a MIME type) and its bytes, in order.
struct ClipboardItem {
    std::vector<std::pair<QString, QByteArray>> representations;

    std::optional<QByteArray> data(const QString& type) const
    {
        for (const auto& [t, bytes] : representations)
            if (t == type) return bytes;
        return std::nullopt;
    }
    friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

// The system clipboard, shared with every program.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Every item with every representation, in order (what a snapshot keeps).
    virtual std::vector<ClipboardItem> items() = 0;
    // The plain-text string of the first item that has one.
    virtual std::optional<QString> string() = 0;
    // Objects read as strings: one entry per item that can give a string (a QString, or another
    // type for representations that are not plain strings); nothing when the read fails.
    virtual std::optional<QVariantList> readObjects() = 0;
    // The bytes of the first item that has the type.
    virtual std::optional<QByteArray> data(const QString& type) = 0;

    virtual void clear() = 0;
    // Replaces the contents with one plain-text item.
    virtual bool writeString(const QString& text) = 0;
    // Replaces the contents with the items, all in one write.
    virtual bool writeItems(const std::vector<ClipboardItem>& items) = 0;

    // Suspends until another program takes the clipboard (a copy landing) or `limit` has passed;
    // true when one did. Where the platform tells no such event, the whole limit passes.
    virtual QCoro::Task<bool> waitForOwnerChange(Milliseconds limit) = 0;
    // How many times other programs have taken the clipboard so far, as the platform has told them
    // (it always stays 0 where the platform tells no such event).
    virtual std::uint64_t ownerTakes() const { return 0; }
    // Suspends until other programs get what we wrote last, at most `limit`.
    virtual QCoro::Task<void> waitUntilServed(Milliseconds limit) = 0;
    // How many times other programs have asked for the data we put on the clipboard and been answered;
    // nothing where the platform does not tell.
    virtual std::optional<std::uint64_t> servedReads() const { return std::nullopt; }
    // Suspends until servedReads() has passed `seen`, at most `limit`; true when it has.
    virtual QCoro::Task<bool> waitForServedRead(std::uint64_t seen, Milliseconds limit)
    {
        (void)seen;
        (void)limit;
        co_return false;
    }

    // The text the program `owner` has selected, read without a key press (X11's primary selection);
    // nothing when another program holds the selection or it has no text.
    virtual std::optional<QString> selectionOwnedBy(ProcessId owner) = 0;
};

} // namespace qm
