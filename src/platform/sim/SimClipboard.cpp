/*
 * A clipboard backed by the SimDesktop's item list and by counters the desktop raises as owners
 * take the clipboard and as reads are served. Reads scan the items in order and return the first
 * match. Waits compare a counter with the last value seen and, if nothing has changed, suspend
 * through Woken until the desktop wakes its waiters or the virtual clock reaches the limit.
 * m_seenTakes holds the owner-change count this clipboard has already reported, so each change is
 * reported once.
 */
#include "SimServices.h"

#include <coroutine>
#include <memory>
#include <utility>

namespace qm::sim {

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(SimDesktop& d) : m_desktop(d) {}

    std::vector<ClipboardItem> items() override { return m_desktop.m_clipboard; }
    std::optional<QString> string() override
    {
        // The first item with plain text wins; later items are not looked at.
        for (const auto& item : m_desktop.m_clipboard)
            if (auto bytes = item.data(ClipboardType::plainText)) return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    std::optional<QVariantList> readObjects() override
    {
        QVariantList objects;
        for (const auto& item : m_desktop.m_clipboard)
            if (auto bytes = item.data(ClipboardType::plainText)) objects.append(QString::fromUtf8(*bytes));
        // With no plain text anywhere this is an empty list, not nothing.
        return objects;
    }
    std::optional<QByteArray> data(const QString& type) override
    {
        for (const auto& item : m_desktop.m_clipboard)
            if (auto bytes = item.data(type)) return bytes;
        return std::nullopt;
    }
    void clear() override { m_desktop.writeClipboard({}); }
    bool writeString(const QString& text) override
    {
        return writeItems({ClipboardItem{{{ClipboardType::plainText, text.toUtf8()}}}});
    }
    bool writeItems(const std::vector<ClipboardItem>& items) override
    {
        // A test sets refusedClipboardWrites to fail that many writes in a row; each refusal
        // leaves the clipboard unchanged.
        if (m_desktop.refusedClipboardWrites > 0) {
            --m_desktop.refusedClipboardWrites;
            return false;
        }
        m_desktop.writeClipboard(items);
        m_seenTakes = m_desktop.m_ownerTakes; // an earlier copy is not what comes after this write
        return true;
    }
    std::optional<QString> selectionOwnedBy(ProcessId owner) override
    {
        if (!m_desktop.primarySelection || m_desktop.primarySelection->owner != owner) return std::nullopt;
        return m_desktop.primarySelection->text;
    }

    // Unless the desktop tells owners, every wait runs its whole time on the virtual clock.
    QCoro::Task<bool> waitForOwnerChange(Milliseconds limit) override
    {
        if (!m_desktop.tellsClipboardOwners) {
            co_await m_desktop.m_clock.sleep(limit);
            co_return false;
        }
        // Suspends only when no take has happened since the last one seen; the count is checked
        // again afterwards because a timeout also resumes.
        if (m_desktop.m_ownerTakes == m_seenTakes) co_await Woken{m_desktop, m_desktop.m_ownerWaiters, limit};
        const bool taken = m_desktop.m_ownerTakes != m_seenTakes;
        // For example, seen 2 and takes 3 answer true and record 3, so the next call waits anew.
        m_seenTakes = m_desktop.m_ownerTakes;
        co_return taken;
    }
    // Answers 0 when the desktop does not report owners.
    std::uint64_t ownerTakes() const override { return m_desktop.tellsClipboardOwners ? m_desktop.m_ownerTakes : 0; }
    // A desktop that tells owners confirms our writes too.
    QCoro::Task<void> waitUntilServed(Milliseconds limit) override
    {
        // Without owner reports the full limit passes on the virtual clock; with them this returns
        // at once.
        if (!m_desktop.tellsClipboardOwners) co_await m_desktop.m_clock.sleep(limit);
    }

    std::optional<std::uint64_t> servedReads() const override
    {
        if (!m_desktop.tellsClipboardReads) return std::nullopt;
        return m_desktop.m_clipboardReads;
    }
    QCoro::Task<bool> waitForServedRead(std::uint64_t seen, Milliseconds limit) override
    {
        // Answers whether the served-read count has passed `seen`, after waiting at most `limit`
        // for it.
        if (m_desktop.m_clipboardReads <= seen) co_await Woken{m_desktop, m_desktop.m_readWaiters, limit};
        co_return m_desktop.m_clipboardReads > seen;
    }

private:
    // Resumes when the desktop wakes the waiters or after `limit`, whichever comes first.
    struct Woken {
        SimDesktop& desktop;
        std::vector<std::function<void()>>& waiters;
        Milliseconds limit;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            // Shared by the timeout and the desktop's wake, so whichever fires first resumes the
            // coroutine and the other finds the flag set and does nothing.
            auto woken = std::make_shared<bool>(false);
            auto wake = [handle, woken] {
                if (std::exchange(*woken, true)) return;
                handle.resume();
            };
            desktop.m_clock.schedule(limit, wake);
            waiters.push_back(std::move(wake));
        }
        void await_resume() const noexcept {}
    };

    SimDesktop& m_desktop;
    std::uint64_t m_seenTakes = 0;
};

std::unique_ptr<Clipboard> makeSimClipboard(SimDesktop& d) { return std::make_unique<SimClipboard>(d); }

} // namespace qm::sim
