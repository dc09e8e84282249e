#include "SimServices.h"

namespace qm::sim {

class SimClipboard final : public Clipboard {
public:
    explicit SimClipboard(SimDesktop& d) : d_(d) {}

    std::vector<ClipboardItem> items() override { return d_.clipboard_; }
    std::optional<QString> string() override
    {
        for (const auto& item : d_.clipboard_)
            if (auto bytes = item.data(ClipboardType::plainText)) return QString::fromUtf8(*bytes);
        return std::nullopt;
    }
    std::optional<QVariantList> readObjects() override
    {
        QVariantList objects;
        for (const auto& item : d_.clipboard_)
            if (auto bytes = item.data(ClipboardType::plainText)) objects.append(QString::fromUtf8(*bytes));
        return objects;
    }
    std::optional<QByteArray> data(const QString& type) override
    {
        for (const auto& item : d_.clipboard_)
            if (auto bytes = item.data(type)) return bytes;
        return std::nullopt;
    }
    void clear() override { d_.writeClipboard({}); }
    bool writeString(const QString& text) override
    {
        return writeItems({ClipboardItem{{{ClipboardType::plainText, text.toUtf8()}}}});
    }
    bool writeItems(const std::vector<ClipboardItem>& items) override
    {
        if (d_.refusedClipboardWrites > 0) {
            --d_.refusedClipboardWrites;
            return false;
        }
        d_.writeClipboard(items);
        return true;
    }
    std::optional<QString> selectionOwnedBy(ProcessId owner) override
    {
        if (!d_.primarySelection || d_.primarySelection->owner != owner) return std::nullopt;
        return d_.primarySelection->text;
    }

private:
    SimDesktop& d_;
};

std::unique_ptr<Clipboard> makeSimClipboard(SimDesktop& d) { return std::make_unique<SimClipboard>(d); }

} // namespace qm::sim
