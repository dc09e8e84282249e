#include "sim/SimDesktop.h"

#include "core/SerialTurns.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <stdexcept>

namespace qm::sim {

namespace {

constexpr NodeId systemWideNode = 0;

struct SimElementRef final : ElementRef {
    const SimDesktop* desktop;
    NodeId id;
    SimElementRef(const SimDesktop* d, NodeId i) : desktop(d), id(i) {}
    bool sameAs(const ElementRef& other) const override
    {
        auto* o = dynamic_cast<const SimElementRef*>(&other);
        return o && o->desktop == desktop && o->id == id;
    }
};

} // namespace

std::optional<QString> SimNode::modelSelectedText() const
{
    if (!value || !selection || !selection->fitsWithin(value->size())) return std::nullopt;
    return value->mid(selection->location, selection->length);
}

// ---------------------------------------------------------------- services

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

class SimKeyEvents final : public KeyEvents {
public:
    static constexpr Milliseconds keyHold{5}; // from key-down to key-up

    explicit SimKeyEvents(SimDesktop& d) : d_(d) {}
    QCoro::Task<void> press(KeyPress key, ProcessId target) override
    {
        const auto turn = co_await turns_.next();
        d_.keyLog_.push_back({key, target, d_.clock_.nowPrecise()});
        co_await d_.clock_.workFor(keyHold);
        d_.pressKey(key, target);
    }

private:
    SimDesktop& d_;
    SerialTurns turns_;
};

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& d) : d_(d) {}

    std::optional<RunningApplication> frontmostApplication() override
    {
        if (!d_.frontmost_) return std::nullopt;
        return d_.snapshot(d_.app(*d_.frontmost_));
    }
    std::vector<RunningApplication> runningApplications() override
    {
        std::vector<RunningApplication> list;
        for (ProcessId pid : d_.appOrder_)
            if (d_.apps_.at(pid).running) list.push_back(d_.snapshot(d_.apps_.at(pid)));
        return list;
    }
    std::optional<RunningApplication> runningApplication(ProcessId pid) override
    {
        auto it = d_.apps_.find(pid);
        if (it == d_.apps_.end() || !it->second.running) return std::nullopt;
        return d_.snapshot(it->second);
    }
    bool activate(ProcessId pid) override
    {
        auto it = d_.apps_.find(pid);
        if (it == d_.apps_.end() || !it->second.running || !it->second.acceptsActivation) return false;
        if (!it->second.becomesActive) return true;
        if (it->second.activationDelay.count() <= 0) {
            d_.setFrontmost(pid);
        } else {
            d_.clock_.schedule(it->second.activationDelay, [this, pid] {
                if (d_.apps_.at(pid).running) d_.setFrontmost(pid);
            });
        }
        return true;
    }
    QString ownBundleIdentifier() override { return d_.ownBundleIdentifier; }
    void activateSelf() override { ++d_.activateSelfCount_; }
    void hideSelf() override { ++d_.hideSelfCount_; }
    bool openURL(const QUrl& url) override
    {
        d_.openedURLs_.push_back(url);
        return url.isValid();
    }
    void observeActivations(ActivationObserver observer) override { d_.observers_.push_back(std::move(observer)); }

private:
    SimDesktop& d_;
};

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

class SimDefaults final : public DefaultsStore {
public:
    explicit SimDefaults(SimDesktop& d) : d_(d) {}
    std::optional<QJsonValue> object(const QString& key) const override
    {
        auto it = d_.defaults_.constFind(key);
        if (it == d_.defaults_.constEnd()) return std::nullopt;
        return *it;
    }
    void setObject(const QString& key, const QJsonValue& value) override
    {
        d_.defaults_.insert(key, value);
        ++d_.defaultsWrites_;
    }
    void removeObject(const QString& key) override
    {
        d_.defaults_.remove(key);
        ++d_.defaultsWrites_;
    }

private:
    SimDesktop& d_;
};

class SimSecrets final : public SecretStore {
public:
    explicit SimSecrets(SimDesktop& d) : d_(d) {}
    QCoro::Task<SecretRead> find(QString service, QString account) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretRead{SecretStatus::failure, {}};
        auto it = d_.secrets_.find({service, account});
        if (it == d_.secrets_.end()) co_return SecretRead{SecretStatus::notFound, {}};
        co_return SecretRead{SecretStatus::success, it->second};
    }
    QCoro::Task<SecretStatus> replace(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        auto it = d_.secrets_.find({service, account});
        if (it == d_.secrets_.end()) co_return SecretStatus::notFound;
        it->second = data;
        co_return SecretStatus::success;
    }
    QCoro::Task<SecretStatus> add(QString service, QString account, QByteArray data) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        if (!d_.secrets_.emplace(std::pair{service, account}, data).second) co_return SecretStatus::failure;
        co_return SecretStatus::success;
    }
    QCoro::Task<SecretStatus> remove(QString service, QString account) override
    {
        co_await latency();
        if (!d_.secretStoreAvailable) co_return SecretStatus::failure;
        co_return d_.secrets_.erase({service, account}) ? SecretStatus::success : SecretStatus::notFound;
    }

private:
    // Without a latency an operation completes at once, without suspending.
    QCoro::Task<void> latency()
    {
        if (d_.secretStoreLatency.count() > 0) co_await d_.clock_.workFor(d_.secretStoreLatency);
    }

    SimDesktop& d_;
};

class SimShortcut final : public GlobalShortcut {
public:
    explicit SimShortcut(SimDesktop& d) : d_(d) {}
    ShortcutRegistration registerShortcut(const KeyCombination& combination, std::function<void()> onKeyDown) override
    {
        unregisterShortcut();
        if (d_.takenShortcuts.count({combination.carbonKeyCode, combination.carbonModifiers}))
            return ShortcutRegistration::taken;
        d_.shortcut_ = combination;
        d_.shortcutHandler_ = std::move(onKeyDown);
        return ShortcutRegistration::registered;
    }
    void unregisterShortcut() override
    {
        d_.shortcut_.reset();
        d_.shortcutHandler_ = nullptr;
    }

private:
    SimDesktop& d_;
};

// A fixed-pitch layout: predictable heights for layout tests.
class SimTextMeasurement final : public TextMeasurement {
public:
    double textHeight(const QString& text, double pointSize, double width) override
    {
        const double charWidth = pointSize * 0.5;
        const double lineHeight = std::ceil(pointSize * 1.2);
        const auto perLine = std::max<qsizetype>(1, qsizetype(width / charWidth));
        qsizetype lines = 0;
        for (const QString& paragraph : text.split(QLatin1Char('\n')))
            lines += std::max<qsizetype>(1, (paragraph.size() + perLine - 1) / perLine);
        return double(lines) * lineHeight;
    }
};

class SimPermission final : public AccessibilityPermission {
public:
    explicit SimPermission(SimDesktop& d) : d_(d) {}
    bool isTrusted() override { return d_.accessibilityTrusted; }
    void request() override { ++d_.permissionRequests; }
    bool openSettings() override
    {
        ++d_.settingsOpened;
        return true;
    }

private:
    SimDesktop& d_;
};

class SimDiagnostics final : public Diagnostics {
public:
    explicit SimDiagnostics(SimDesktop& d) : d_(d) {}
    void line(const QString& text) override { d_.diagnostics_.push_back(text); }

private:
    SimDesktop& d_;
};

// ---------------------------------------------------------------- desktop

SimDesktop::SimDesktop()
    : accessibility_(std::make_unique<SimAccessibility>(*this)), keys_(std::make_unique<SimKeyEvents>(*this)),
      workspace_(std::make_unique<SimWorkspace>(*this)), clipboardService_(std::make_unique<SimClipboard>(*this)),
      defaultsService_(std::make_unique<SimDefaults>(*this)), secretsService_(std::make_unique<SimSecrets>(*this)),
      shortcutService_(std::make_unique<SimShortcut>(*this)),
      textMeasurement_(std::make_unique<SimTextMeasurement>()), permission_(std::make_unique<SimPermission>(*this)),
      diagnosticsService_(std::make_unique<SimDiagnostics>(*this))
{
    platform_ = std::make_unique<Platform>(Platform{*accessibility_, *keys_, *workspace_, *clipboardService_, clock_,
                                                    *defaultsService_, *secretsService_, *shortcutService_,
                                                    *textMeasurement_, htmlReader_, *permission_,
                                                    *diagnosticsService_, screens_});
}

SimDesktop::~SimDesktop() = default;

ProcessId SimDesktop::addApplication(const AppSpec& spec)
{
    const ProcessId pid = nextPid_++;
    SimApp app;
    app.info.pid = pid;
    app.info.localizedName = spec.name.isEmpty() ? std::nullopt : std::optional(spec.name);
    app.info.bundleIdentifier = spec.bundleIdentifier;
    app.info.hidden = spec.hidden;
    app.info.activationPolicy = spec.activationPolicy;
    app.acceptsActivation = spec.acceptsActivation;
    app.becomesActive = spec.becomesActive;
    apps_.emplace(pid, std::move(app));
    appOrder_.push_back(pid);
    apps_.at(pid).applicationElement = addElement(pid);
    return pid;
}

SimApp& SimDesktop::app(ProcessId pid)
{
    auto it = apps_.find(pid);
    if (it == apps_.end()) throw std::out_of_range("SimDesktop: no such program");
    return it->second;
}

void SimDesktop::bringToFront(ProcessId pid) { setFrontmost(pid); }

void SimDesktop::quit(ProcessId pid)
{
    app(pid).running = false;
    if (frontmost_ == pid) frontmost_.reset();
}

NodeId SimDesktop::addElement(ProcessId pid, std::optional<NodeId> parent)
{
    const NodeId id = nextNode_++;
    SimNode node;
    node.pid = pid;
    node.parent = parent;
    nodes_.emplace(id, std::move(node));
    if (parent) nodes_.at(*parent).children.push_back(id);
    return id;
}

NodeId SimDesktop::addTextField(ProcessId pid, const QString& value, std::optional<TextRange> selection,
                                std::optional<NodeId> parent, bool focusIt)
{
    const NodeId id = addElement(pid, parent ? parent : std::optional(app(pid).applicationElement));
    node(id).value = value;
    node(id).selection = selection;
    if (focusIt) focus(pid, id);
    return id;
}

NodeId SimDesktop::addMenuBar(ProcessId pid)
{
    const NodeId id = addElement(pid, app(pid).applicationElement);
    app(pid).menuBar = id;
    return id;
}

NodeId SimDesktop::addMenuItem(NodeId parent, const MenuItemSpec& spec)
{
    const NodeId id = addElement(node(parent).pid, parent);
    SimNode& n = node(id);
    n.title = spec.title;
    n.cmdChar = spec.cmdChar;
    n.cmdModifiers = spec.cmdModifiers;
    n.enabled = spec.enabled;
    n.action = spec.action;
    return id;
}

NodeId SimDesktop::addEditMenu(ProcessId pid)
{
    const NodeId bar = addMenuBar(pid);
    const NodeId edit = addMenuItem(bar, {QStringLiteral("Edit")});
    addMenuItem(edit, {QStringLiteral("Copy"), QStringLiteral("c"), 256, true, MenuAction::copy});
    addMenuItem(edit, {QStringLiteral("Paste"), QStringLiteral("v"), 256, true, MenuAction::paste});
    return bar;
}

SimNode& SimDesktop::node(NodeId id)
{
    auto it = nodes_.find(id);
    if (it == nodes_.end()) throw std::out_of_range("SimDesktop: no such element");
    return it->second;
}

AXElement SimDesktop::element(NodeId id) const { return AXElement(std::make_shared<SimElementRef>(this, id)); }

std::optional<NodeId> SimDesktop::nodeOf(const AXElement& element) const
{
    auto* ref = dynamic_cast<const SimElementRef*>(element.ref());
    if (!ref || ref->desktop != this) return std::nullopt;
    if (ref->id != systemWideNode && !nodes_.count(ref->id)) return std::nullopt;
    return ref->id;
}

SimNode* SimDesktop::liveNode(const AXElement& element)
{
    auto id = nodeOf(element);
    if (!id || *id == systemWideNode) return nullptr;
    SimNode& n = nodes_.at(*id);
    if (!apps_.at(n.pid).running) return nullptr;
    return &n;
}

void SimDesktop::userCopies(const QString& text) { writeClipboard({ClipboardItem{{{ClipboardType::plainText, text.toUtf8()}}}}); }

void SimDesktop::writeClipboard(std::vector<ClipboardItem> items)
{
    clipboard_ = std::move(items);
    ++clipboardWrites_;
}

bool SimDesktop::pressShortcut()
{
    if (!shortcutHandler_) return false;
    auto handler = shortcutHandler_; // the handler may re-register
    handler();
    return true;
}

void SimDesktop::requestCopy(ProcessId pid)
{
    auto it = apps_.find(pid);
    if (it == apps_.end() || !it->second.running) return;
    SimApp& a = it->second;
    const int attempt = ++a.copyRequests;
    if (a.copy.never || attempt < a.copy.landsFromAttempt || !a.focused) return;
    // A program copies its selection as it is when the request arrives; nothing without one.
    auto selected = node(*a.focused).modelSelectedText();
    if (!selected || selected->isEmpty()) return;
    auto items = a.copy.format ? a.copy.format(*selected)
                               : std::vector<ClipboardItem>{ClipboardItem{{{ClipboardType::plainText, selected->toUtf8()}}}};
    if (a.copy.delay.count() <= 0) {
        writeClipboard(std::move(items));
    } else {
        clock_.schedule(a.copy.delay, [this, pid, items = std::move(items)]() mutable {
            if (apps_.at(pid).running) writeClipboard(std::move(items));
        });
    }
}

void SimDesktop::pressKey(KeyPress key, ProcessId target)
{
    // Paste goes through the input devices: the program in front gets it.
    const bool toFront = key == KeyPress::Paste || key == KeyPress::TerminalPaste;
    const std::optional<ProcessId> receiver = toFront ? frontmost_ : std::optional(target);
    auto it = receiver ? apps_.find(*receiver) : apps_.end();
    if (it == apps_.end() || !it->second.running) return;
    SimApp& a = it->second;
    switch (key) {
    case KeyPress::Copy:
        if (a.terminal) ++a.interrupts;
        else requestCopy(*receiver);
        break;
    case KeyPress::Paste:
        if (a.terminal) ++a.strayKeys;
        else paste(*receiver);
        break;
    case KeyPress::ExtendSelectionLeft:
        if (a.terminal) ++a.strayKeys;
        else extendSelectionLeft(*receiver);
        break;
    case KeyPress::TerminalCopy:
        if (a.terminal) requestCopy(*receiver);
        break;
    case KeyPress::TerminalPaste:
        if (a.terminal) ++a.strayKeys; // typed into the running program
        break;
    }
}

void SimDesktop::paste(ProcessId pid)
{
    SimApp& a = app(pid);
    if (!a.running || !a.pastes || !a.focused) return;
    SimNode& n = node(*a.focused);
    std::optional<QString> text;
    for (const auto& item : clipboard_)
        if (auto bytes = item.data(ClipboardType::plainText)) {
            text = QString::fromUtf8(*bytes);
            break;
        }
    if (!text || !n.value || !n.selection || !n.selection->fitsWithin(n.value->size())) return;
    n.value->replace(n.selection->location, n.selection->length, *text);
    n.selection = TextRange{n.selection->location + text->size(), 0};
}

void SimDesktop::extendSelectionLeft(ProcessId pid)
{
    SimApp& a = app(pid);
    if (!a.running || !a.extendsSelection || !a.focused) return;
    SimNode& n = node(*a.focused);
    if (!n.value || !n.selection || !n.selection->fitsWithin(n.value->size()) || n.selection->location == 0) return;
    // One press moves one user-perceived character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *n.value);
    finder.setPosition(n.selection->location);
    const qsizetype previous = finder.toPreviousBoundary();
    const qsizetype start = previous < 0 ? 0 : previous;
    n.selection = TextRange{start, n.selection->length + (n.selection->location - start)};
}

void SimDesktop::setFrontmost(std::optional<ProcessId> pid)
{
    frontmost_ = pid;
    if (!pid) return;
    const RunningApplication snap = snapshot(app(*pid));
    for (const auto& observer : observers_) observer(snap);
}

RunningApplication SimDesktop::snapshot(const SimApp& a) const
{
    RunningApplication info = a.info;
    info.active = frontmost_ == a.info.pid;
    return info;
}

} // namespace qm::sim
