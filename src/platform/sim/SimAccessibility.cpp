/*
 * Answers accessibility queries from the state of a SimDesktop: an element maps to a node id, and
 * nearly every call first asks liveNode for its node, answering nothing or false when there is
 * none. Reads follow per-node flags such as reportsValue, reportsRange and reportsStringForRange,
 * plus override fields, so a test can make an element withhold or misreport an attribute. Text
 * changes go through write, where each attribute's WriteBehavior can refuse, accept and ignore, or
 * apply the text; writeRange builds the whole new value and hands it to write. press waits the
 * desktop's press latency on its clock before acting, and a copy or paste menu item then drives
 * the desktop's clipboard.
 */
#include "SimServices.h"

namespace qm::sim {

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimDesktop& d) : m_desktop(d) {}

    std::optional<AXElement> applicationElement(ProcessId pid) override
    {
        auto it = m_desktop.m_apps.find(pid);
        // An unknown pid and an app marked not running both answer nothing.
        if (it == m_desktop.m_apps.end() || !it->second.running) return std::nullopt;
        return m_desktop.element(it->second.applicationElement);
    }
    std::optional<AXElement> systemWideElement() override { return m_desktop.element(systemWideNode); }
    std::optional<ProcessId> processId(const AXElement& element) override
    {
        SimNode* node = m_desktop.liveNode(element);
        return node ? std::optional(node->pid) : std::nullopt;
    }

    std::optional<AXElement> readElement(const AXElement& element, ElementAttribute attribute) override
    {
        auto id = m_desktop.nodeOf(element);
        if (!id) return std::nullopt;
        // The system-wide node is handled before liveNode. It answers only FocusedUIElement, and
        // only while the desktop reports focus; a set override wins over the frontmost app's
        // focused element.
        if (*id == systemWideNode) {
            if (attribute != ElementAttribute::FocusedUIElement || !m_desktop.systemWideReportsFocus) return std::nullopt;
            if (m_desktop.systemWideFocusOverride) return m_desktop.element(*m_desktop.systemWideFocusOverride);
            if (!m_desktop.m_frontmost) return std::nullopt;
            auto focused = m_desktop.app(*m_desktop.m_frontmost).focused;
            return focused ? std::optional(m_desktop.element(*focused)) : std::nullopt;
        }
        SimNode* node = m_desktop.liveNode(element);
        if (!node) return std::nullopt;
        SimApp& app = m_desktop.app(node->pid);
        switch (attribute) {
        case ElementAttribute::FocusedUIElement:
            // Focus and menu bar are read only on the application element itself; asked of any
            // other node of the app they answer nothing.
            if (*id != app.applicationElement || !app.focused) return std::nullopt;
            return m_desktop.element(*app.focused);
        case ElementAttribute::Parent:
            return node->parent ? std::optional(m_desktop.element(*node->parent)) : std::nullopt;
        case ElementAttribute::MenuBar:
            if (*id != app.applicationElement || !app.menuBar) return std::nullopt;
            return m_desktop.element(*app.menuBar);
        }
        return std::nullopt;
    }

    std::optional<QString> readString(const AXElement& element, StringAttribute attribute) override
    {
        // Counted before the lookup, so reads of elements with no live node count too.
        ++m_desktop.m_stringReads;
        SimNode* node = m_desktop.liveNode(element);
        if (!node) return std::nullopt;
        switch (attribute) {
        case StringAttribute::SelectedText:
            if (!node->reportsSelectedText) return std::nullopt;
            // When set, the override replaces the selection computed from the node's model.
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
        SimNode* node = m_desktop.liveNode(element);
        if (!node || !node->reportsRange) return std::nullopt;
        // rangeOverride lets a test report a range that differs from the node's actual selection.
        return node->rangeOverride ? node->rangeOverride : node->selection;
    }

    std::optional<bool> readBool(const AXElement& element, BoolAttribute attribute) override
    {
        SimNode* node = m_desktop.liveNode(element);
        if (!node) return std::nullopt;
        // Any attribute other than Terminal reads the enabled flag.
        return attribute == BoolAttribute::Terminal ? std::optional(node->terminal) : node->enabled;
    }

    std::optional<std::int64_t> readInteger(const AXElement& element, IntegerAttribute) override
    {
        SimNode* node = m_desktop.liveNode(element);
        // The attribute is not looked at: every integer read answers the node's cmdModifiers.
        return node ? node->cmdModifiers : std::nullopt;
    }

    std::optional<std::vector<AXElement>> readChildren(const AXElement& element) override
    {
        SimNode* node = m_desktop.liveNode(element);
        if (!node) return std::nullopt;
        std::vector<AXElement> children;
        children.reserve(node->children.size());
        for (NodeId child : node->children) children.push_back(m_desktop.element(child));
        return children;
    }

    std::optional<QString> readStringForRange(const AXElement& element, TextRange range) override
    {
        SimNode* node = m_desktop.liveNode(element);
        // A range reaching past the value's length answers nothing rather than a clipped string.
        if (!node || !node->reportsStringForRange || !node->value || !range.fitsWithin(node->value->size()))
            return std::nullopt;
        return node->value->mid(range.location, range.length);
    }

    bool write(const AXElement& element, WritableAttribute attribute, const QString& text) override
    {
        SimNode* node = m_desktop.liveNode(element);
        if (!node) return false;
        // onWrite hears every attempt, including ones refused just below.
        if (node->onWrite) node->onWrite(attribute);
        const WriteBehavior behavior =
            attribute == WritableAttribute::Value ? node->valueWrite : node->selectedTextWrite;
        if (behavior == WriteBehavior::refused) return false;
        if (behavior == WriteBehavior::acceptedIgnored) return true;
        if (attribute == WritableAttribute::Value) {
            node->value = text;
            // A selection that no longer fits collapses to a caret at the new end; for example, a
            // value shortened to 3 characters turns a selection starting at 5 into {3, 0}.
            if (node->selection && !node->selection->fitsWithin(text.size()))
                node->selection = TextRange{text.size(), 0};
            return true;
        }
        // Writing the selected text replaces the selection and leaves the caret after it.
        if (!node->value || !node->selection || !node->selection->fitsWithin(node->value->size())) return false;
        // For example, value "hello" with selection {1, 3} and text "ipp" becomes "hippo", with
        // the caret at {4, 0}.
        node->value->replace(node->selection->location, node->selection->length, text);
        node->selection = TextRange{node->selection->location + text.size(), 0};
        return true;
    }

    // As a write of the whole value with the range replaced: the program sees the same.
    bool writeRange(const AXElement& element, TextRange range, const QString& text) override
    {
        SimNode* node = m_desktop.liveNode(element);
        if (!node || !node->reportsValue || !node->value || !range.fitsWithin(node->value->size())) return false;
        const QString& value = *node->value;
        // True when a position falls between the two halves of a surrogate pair; a range starting
        // or ending there is refused so no character is cut in two.
        auto splits = [&](std::int64_t at) {
            return at > 0 && at < value.size() && value.at(at - 1).isHighSurrogate() && value.at(at).isLowSurrogate();
        };
        if (splits(range.location) || splits(range.location + range.length)) return false;
        const QString replaced = QString(value).replace(range.location, range.length, text);
        // Going through write applies the node's Value behaviour and onWrite, so a refused write
        // fails here too.
        if (!write(element, WritableAttribute::Value, replaced)) return false;
        // The caret moves only when the value now equals the result; an accepted but ignored write
        // leaves the selection as it was.
        if (node->value == replaced) node->selection = TextRange{range.location + text.size(), 0};
        return true;
    }

    bool setSelection(const AXElement& element, TextRange range) override
    {
        SimNode* node = m_desktop.liveNode(element);
        // Only a node that takes a selection and has a value accepts a range, and only one within
        // the value's length.
        if (!node || !node->takesSelection || !node->value || !range.fitsWithin(node->value->size())) return false;
        node->selection = range;
        return true;
    }

    QCoro::Task<bool> press(AXElement element) override
    {
        // The lookup comes after the wait, so the press acts on the desktop as it is once the
        // latency has passed.
        if (m_desktop.pressLatency.count() > 0) co_await m_desktop.m_clock.workFor(m_desktop.pressLatency);
        auto id = m_desktop.nodeOf(element);
        SimNode* node = m_desktop.liveNode(element);
        if (!node || !node->pressAccepted) co_return false;
        // Accepted presses are recorded by node id, in the order they happen.
        m_desktop.m_pressed.push_back(*id);
        if (node->action == MenuAction::copy) m_desktop.requestCopy(node->pid);
        if (node->action == MenuAction::paste) m_desktop.paste(node->pid);
        co_return true;
    }

private:
    SimDesktop& m_desktop;
};

std::unique_ptr<Accessibility> makeSimAccessibility(SimDesktop& d) { return std::make_unique<SimAccessibility>(d); }

} // namespace qm::sim
