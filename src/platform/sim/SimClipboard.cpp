#include "SimServices.h"

namespace qm::sim {

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(SimDesktop& d) : m_desktop(d) {}

    std::vector<ClipboardItem> items() override { return m_desktop.m_clipboard; }
    std::optional<QString> string() override
    {
        for (const auto& item : m_desktop.m_clipboard)
            if (auto bytes = item.data(ClipboardType::plainText)) return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    std::optional<QVariantList> readObjects() override
    {
        QVariantList objects;
        for (const auto& item : m_desktop.m_clipboard)
            if (auto bytes = item.data(ClipboardType::plainText)) objects.append(QString::fromUtf8(*bytes));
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
        if (m_desktop.refusedClipboardWrites > 0) {
            --m_desktop.refusedClipboardWrites;
            return false;
        }
        m_desktop.writeClipboard(items);
        return true;
    }
    std::optional<QString> selectionOwnedBy(ProcessId owner) override
    {
        if (!m_desktop.primarySelection || m_desktop.primarySelection->owner != owner) return std::nullopt;
        return m_desktop.primarySelection->text;
    }

    // The simulated programs announce nothing: every wait runs its whole time on the virtual clock.
    QCoro::Task<bool> waitForOwnerChange(Milliseconds limit) override
    {
        co_await m_desktop.m_clock.sleep(limit);
        co_return false;
    }
    QCoro::Task<void> waitUntilServed(Milliseconds limit) override { co_await m_desktop.m_clock.sleep(limit); }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<Clipboard> makeSimClipboard(SimDesktop& d) { return std::make_unique<SimClipboard>(d); }

} // namespace qm::sim
