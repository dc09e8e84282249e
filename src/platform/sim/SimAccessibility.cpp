#include "SimServices.h"

namespace qm::sim {

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimDesktop& d) : d_(d) {}

    std::optional<AXElement> applicationElement(ProcessId pid) override
    {
        auto it = d_.apps_.find(pid);
        if (it == d_.apps_.end() || !it->second.running) return std::nullopt;
        return d_.element(it->second.applicationElement);
    }
    std::optional<AXElement> systemWideElement() override { return d_.element(systemWideNode); }
    std::optional<ProcessId> processId(const AXElement& element) override
    {
        SimNode* node = d_.liveNode(element);
        return node ? std::optional(node->pid) : std::nullopt;
    }

    std::optional<AXElement> readElement(const AXElement& element, ElementAttribute attribute) override
    {
        auto id = d_.nodeOf(element);
        if (!id) return std::nullopt;
        if (*id == systemWideNode) {
            if (attribute != ElementAttribute::FocusedUIElement || !d_.systemWideReportsFocus) return std::nullopt;
            if (d_.systemWideFocusOverride) return d_.element(*d_.systemWideFocusOverride);
            if (!d_.frontmost_) return std::nullopt;
            auto focused = d_.app(*d_.frontmost_).focused;
            return focused ? std::optional(d_.element(*focused)) : std::nullopt;
        }
        SimNode* node = d_.liveNode(element);
        if (!node) return std::nullopt;
        SimApp& app = d_.app(node->pid);
        switch (attribute) {
        case ElementAttribute::FocusedUIElement:
            if (*id != app.applicationElement || !app.focused) return std::nullopt;
            return d_.element(*app.focused);
        case ElementAttribute::Parent:
            return node->parent ? std::optional(d_.element(*node->parent)) : std::nullopt;
        case ElementAttribute::MenuBar:
            if (*id != app.applicationElement || !app.menuBar) return std::nullopt;
            return d_.element(*app.menuBar);
        }
        return std::nullopt;
    }

    std::optional<QString> readString(const AXElement& element, StringAttribute attribute) override
    {
        ++d_.stringReads_;
        SimNode* node = d_.liveNode(element);
        if (!node) return std::nullopt;
        switch (attribute) {
        case StringAttribute::SelectedText:
            if (!node->reportsSelectedText) return std::nullopt;
            if (node->selectedTextOverride) return node->selectedTextOverride;
            return node->modelSelectedText();
        case StringAttribute::Value:
            return node->reportsValue ? node->value : std::nullopt;
        case StringAttribute::Title:
            return node->title;
        case StringAttribute::MenuItemCmdChar:
            return node->cmdChar;
        }
        return std::nullopt;
    }

    std::optional<TextRange> readRange(const AXElement& element, RangeAttribute) override
    {
        SimNode* node = d_.liveNode(element);
        if (!node || !node->reportsRange) return std::nullopt;
        return node->rangeOverride ? node->rangeOverride : node->selection;
    }

    std::optional<bool> readBool(const AXElement& element, BoolAttribute attribute) override
    {
        SimNode* node = d_.liveNode(element);
        if (!node) return std::nullopt;
        return attribute == BoolAttribute::Terminal ? std::optional(node->terminal) : node->enabled;
    }

    std::optional<std::int64_t> readInteger(const AXElement& element, IntegerAttribute) override
    {
        SimNode* node = d_.liveNode(element);
        return node ? node->cmdModifiers : std::nullopt;
    }

    std::optional<std::vector<AXElement>> readChildren(const AXElement& element) override
    {
        SimNode* node = d_.liveNode(element);
        if (!node) return std::nullopt;
        std::vector<AXElement> children;
        children.reserve(node->children.size());
        for (NodeId child : node->children) children.push_back(d_.element(child));
        return children;
    }

    std::optional<QString> readStringForRange(const AXElement& element, TextRange range) override
    {
        SimNode* node = d_.liveNode(element);
        if (!node || !node->reportsStringForRange || !node->value || !range.fitsWithin(node->value->size()))
            return std::nullopt;
        return node->value->mid(range.location, range.length);
    }

    bool write(const AXElement& element, WritableAttribute attribute, const QString& text) override
    {
        SimNode* node = d_.liveNode(element);
        if (!node) return false;
        if (node->onWrite) node->onWrite(attribute);
        const WriteBehavior behavior =
            attribute == WritableAttribute::Value ? node->valueWrite : node->selectedTextWrite;
        if (behavior == WriteBehavior::refused) return false;
        if (behavior == WriteBehavior::acceptedIgnored) return true;
        if (attribute == WritableAttribute::Value) {
            node->value = text;
            if (node->selection && !node->selection->fitsWithin(text.size()))
                node->selection = TextRange{text.size(), 0};
            return true;
        }
        // Writing the selected text replaces the selection and leaves the caret after it.
        if (!node->value || !node->selection || !node->selection->fitsWithin(node->value->size())) return false;
        node->value->replace(node->selection->location, node->selection->length, text);
        node->selection = TextRange{node->selection->location + text.size(), 0};
        return true;
    }

    QCoro::Task<bool> press(AXElement element) override
    {
        if (d_.pressLatency.count() > 0) co_await d_.clock_.workFor(d_.pressLatency);
        auto id = d_.nodeOf(element);
        SimNode* node = d_.liveNode(element);
        if (!node || !node->pressAccepted) co_return false;
        d_.pressed_.push_back(*id);
        if (node->action == MenuAction::copy) d_.requestCopy(node->pid);
        if (node->action == MenuAction::paste) d_.paste(node->pid);
        co_return true;
    }

private:
    SimDesktop& d_;
};

std::unique_ptr<Accessibility> makeSimAccessibility(SimDesktop& d) { return std::make_unique<SimAccessibility>(d); }

} // namespace qm::sim
