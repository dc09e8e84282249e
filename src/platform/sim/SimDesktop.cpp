/*
 * Implements the simulated desktop. It owns the programs keyed by pid, an element tree keyed by
 * node id, the clipboard and the virtual clock, and the services built in the constructor share
 * all of it by reference. Test calls such as addApplication, addTextField and userCopies change
 * the state directly. Key presses from the key service arrive through pressKey and are dispatched
 * to requestCopy, paste or extendSelectionLeft. Delayed reactions go onto the clock, so they take
 * effect only when a test drives it, and each delayed callback re-checks its program before
 * acting.
 */
#include "sim/SimDesktop.h"

#include "SimServices.h"

#include <QTextBoundaryFinder>

#include <stdexcept>
#include <utility>

namespace qm::sim {

namespace {

// A handle that names a node by its desktop and its id. sameAs compares both, so handles from two
// desktops never match, even when their ids are equal.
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

// Empty unless there is both a value and a selection that fits inside it. For example, value
// "hello" with selection {1,3} gives "ell".
std::optional<QString> SimNode::modelSelectedText() const
{
    if (!value || !selection || !selection->fitsWithin(value->size())) return std::nullopt;
    return value->mid(selection->location, selection->length);
}

// The services are built before the Platform bundle because Platform holds a reference to each of
// them. The clock, the screens and the HTML reader are declared earlier, so they already exist
// when the bundle is built.
SimDesktop::SimDesktop()
    : m_accessibility(makeSimAccessibility(*this)), m_keys(makeSimKeyEvents(*this)),
      m_workspace(makeSimWorkspace(*this)), m_clipboardService(makeSimClipboard(*this)),
      m_defaultsService(makeSimDefaults(*this)), m_secretsService(makeSimSecrets(*this)),
      m_shortcutService(makeSimShortcut(*this)), m_textMeasurement(makeSimTextMeasurement(*this)),
      m_permission(makeSimPermission(*this)), m_diagnosticsService(makeSimDiagnostics(*this))
{
    m_platform = std::make_unique<Platform>(Platform{*m_accessibility, *m_keys, *m_workspace, *m_clipboardService, m_clock,
                                                    *m_defaultsService, *m_secretsService, *m_shortcutService,
                                                    *m_textMeasurement, m_htmlReader, *m_permission,
                                                    *m_diagnosticsService, m_screens});
}

SimDesktop::~SimDesktop() = default;

// Pids come from m_nextPid, so the first program gets 1001 and each later one the next number. An
// empty name leaves localizedName unset. m_appOrder keeps the registration order that the
// workspace lists programs in. Each program gets a parentless application element.
ProcessId SimDesktop::addApplication(const AppSpec& spec)
{
    const ProcessId pid = m_nextPid++;
    SimApp app;
    app.info.pid = pid;
    app.info.localizedName = spec.name.isEmpty() ? std::nullopt : std::optional(spec.name);
    app.info.bundleIdentifier = spec.bundleIdentifier;
    app.info.hidden = spec.hidden;
    app.info.activationPolicy = spec.activationPolicy;
    app.acceptsActivation = spec.acceptsActivation;
    app.becomesActive = spec.becomesActive;
    m_apps.emplace(pid, std::move(app));
    m_appOrder.push_back(pid);
    m_apps.at(pid).applicationElement = addElement(pid);
    return pid;
}

// Throws std::out_of_range for a pid that was never added.
SimApp& SimDesktop::app(ProcessId pid)
{
    auto it = m_apps.find(pid);
    if (it == m_apps.end()) throw std::out_of_range("SimDesktop: no such program");
    return it->second;
}

void SimDesktop::bringToFront(ProcessId pid) { setFrontmost(pid); }

// The program's record and its nodes stay in place. Once running is false, liveNode, the workspace
// queries and any delayed reactions skip it. If it was in front, no program is in front
// afterwards, and activation observers are not told.
void SimDesktop::quit(ProcessId pid)
{
    app(pid).running = false;
    if (m_frontmost == pid) m_frontmost.reset();
}

// Ids come from m_nextNode starting at 1, so 0, the system-wide node, never names a stored node.
// The parent must already exist, or at() throws.
NodeId SimDesktop::addElement(ProcessId pid, std::optional<NodeId> parent)
{
    const NodeId id = m_nextNode++;
    SimNode node;
    node.pid = pid;
    node.parent = parent;
    m_nodes.emplace(id, std::move(node));
    if (parent) m_nodes.at(*parent).children.push_back(id);
    return id;
}

// Without a parent, the field hangs under the application element. Focusing it replaces any
// earlier focus in that program.
NodeId SimDesktop::addTextField(ProcessId pid, const QString& value, std::optional<TextRange> selection,
                                std::optional<NodeId> parent, bool focusIt)
{
    const NodeId id = addElement(pid, parent ? parent : std::optional(app(pid).applicationElement));
    node(id).value = value;
    node(id).selection = selection;
    if (focusIt) focus(pid, id);
    return id;
}

// Each call makes a new bar and replaces the program's menuBar.
NodeId SimDesktop::addMenuBar(ProcessId pid)
{
    const NodeId id = addElement(pid, app(pid).applicationElement);
    app(pid).menuBar = id;
    return id;
}

// The item belongs to the same program as its parent.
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

// The Edit item carries only a title. Copy and Paste hang beneath it.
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
    auto it = m_nodes.find(id);
    if (it == m_nodes.end()) throw std::out_of_range("SimDesktop: no such element");
    return it->second;
}

// Makes a new shared handle on every call. Compare handles with sameAs, not by pointer.
AXElement SimDesktop::element(NodeId id) const { return AXElement(std::make_shared<SimElementRef>(this, id)); }

// The system-wide node is accepted even though m_nodes never holds it.
std::optional<NodeId> SimDesktop::nodeOf(const AXElement& element) const
{
    auto* ref = dynamic_cast<const SimElementRef*>(element.ref());
    if (!ref || ref->desktop != this) return std::nullopt;
    if (ref->id != systemWideNode && !m_nodes.count(ref->id)) return std::nullopt;
    return ref->id;
}

// Gives null for the system-wide node, for a program that has quit, and for a program waiting on
// the clipboard during a delayed paste. In each case the element does not answer.
SimNode* SimDesktop::liveNode(const AXElement& element)
{
    auto id = nodeOf(element);
    if (!id || *id == systemWideNode) return nullptr;
    SimNode& n = m_nodes.at(*id);
    const SimApp& a = m_apps.at(n.pid);
    if (!a.running || a.awaitingClipboard) return nullptr;
    return &n;
}

// Stores the text as one UTF-8 plain-text item. This counts as another program taking the
// clipboard.
void SimDesktop::userCopies(const QString& text) { takeClipboard({ClipboardItem{{{ClipboardType::plainText, text.toUtf8()}}}}); }

// std::exchange empties the waiter list before the waiters are scheduled. A waiter that registers
// again therefore lands in the fresh list and waits for the next take.
void SimDesktop::takeClipboard(std::vector<ClipboardItem> items)
{
    writeClipboard(std::move(items));
    ++m_ownerTakes;
    // Resumed from the clock, not from inside the program's write.
    for (auto& wake : std::exchange(m_ownerWaiters, {})) m_clock.schedule(Microseconds{0}, std::move(wake));
}

// Counts the write only. Unlike takeClipboard, it wakes no owner waiters.
void SimDesktop::writeClipboard(std::vector<ClipboardItem> items)
{
    m_clipboard = std::move(items);
    ++m_clipboardWrites;
}

// Returns false when no handler is registered.
bool SimDesktop::pressShortcut()
{
    if (!m_shortcutHandler) return false;
    auto handler = m_shortcutHandler; // the handler may re-register
    handler();
    return true;
}

// Needs both a settle observer and a current registration. Otherwise nothing is told.
bool SimDesktop::settleShortcut(ShortcutRegistration settled)
{
    if (!m_shortcutSettled || !m_shortcut) return false;
    m_shortcutSettled(settled);
    return true;
}

// The attempt counter rises on every request that reaches a running program, including the ignored
// ones. With landsFromAttempt 3, the first two requests do nothing and the third one copies. The
// text is taken when the request arrives. A delayed copy lands only if the program is still
// running when it comes due.
void SimDesktop::requestCopy(ProcessId pid)
{
    auto it = m_apps.find(pid);
    if (it == m_apps.end() || !it->second.running) return;
    SimApp& a = it->second;
    const int attempt = ++a.copyRequests;
    if (a.copy.never || attempt < a.copy.landsFromAttempt || !a.focused) return;
    // A program copies its selection as it is when the request arrives; nothing without one.
    auto selected = node(*a.focused).modelSelectedText();
    if (!selected || selected->isEmpty()) return;
    auto items = a.copy.format ? a.copy.format(*selected)
                               : std::vector<ClipboardItem>{ClipboardItem{{{ClipboardType::plainText, selected->toUtf8()}}}};
    if (a.copy.delay.count() <= 0) {
        takeClipboard(std::move(items));
    } else {
        m_clock.schedule(a.copy.delay, [this, pid, items = std::move(items)]() mutable {
            if (m_apps.at(pid).running) takeClipboard(std::move(items));
        });
    }
}

// Paste keys go to the frontmost program whatever the target is, while every other key goes to the
// target. A missing receiver, or one that has quit, drops the key.
void SimDesktop::pressKey(KeyPress key, ProcessId target)
{
    // Paste goes through the input devices: the program in front gets it.
    const bool toFront = key == KeyPress::Paste || key == KeyPress::TerminalPaste;
    const std::optional<ProcessId> receiver = toFront ? m_frontmost : std::optional(target);
    auto it = receiver ? m_apps.find(*receiver) : m_apps.end();
    if (it == m_apps.end() || !it->second.running) return;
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
    // Programs that are not terminals ignore the terminal copy key.
    case KeyPress::TerminalCopy:
        if (a.terminal) requestCopy(*receiver);
        break;
    case KeyPress::TerminalPaste:
        if (a.terminal) ++a.strayKeys; // typed into the running program
        break;
    }
}

// A second paste while a delayed read is pending is dropped, because awaitingClipboard is still
// set. During the wait, liveNode makes the program's elements silent.
void SimDesktop::paste(ProcessId pid)
{
    SimApp& a = app(pid);
    if (!a.running || !a.pastes || !a.focused || a.awaitingClipboard) return;
    if (a.pasteReadsAfter.count() <= 0) return pasteNow(pid);
    a.awaitingClipboard = true;
    m_clock.schedule(a.pasteReadsAfter, [this, pid] {
        app(pid).awaitingClipboard = false;
        pasteNow(pid);
    });
}

// The first item that has plain text wins. The read is counted and read waiters are woken even
// when nothing gets inserted. The range is captured at read time and checked again when shown,
// since the value may change in between. For example, value "abcdef" with selection {2,2} and text
// "XY" gives "abXYef" with a caret at 4. With pasteKeepsSelection it gives "abXYcdef" with the
// same caret.
void SimDesktop::pasteNow(ProcessId pid)
{
    SimApp& a = app(pid);
    if (!a.running || !a.focused) return;
    SimNode& n = node(*a.focused);
    std::optional<QString> text;
    for (const auto& item : m_clipboard)
        if (auto bytes = item.data(ClipboardType::plainText)) {
            text = QString::fromUtf8(*bytes);
            break;
        }
    ++m_clipboardReads;
    for (auto& wake : std::exchange(m_readWaiters, {})) m_clock.schedule(Microseconds{0}, std::move(wake));
    if (!text || !n.value || !n.selection || !n.selection->fitsWithin(n.value->size())) return;
    const auto show = [&n, range = *n.selection, text = *text] {
        if (!n.value || !range.fitsWithin(n.value->size())) return;
        n.value->replace(range.location, n.pasteKeepsSelection ? 0 : range.length, text);
        n.selection = TextRange{range.location + text.size(), 0};
    };
    if (a.pasteShowsAfter.count() > 0) m_clock.schedule(a.pasteShowsAfter, show);
    else show();
}

// Does nothing when the caret is at location 0. The grapheme finder steps over a whole cluster.
// For example, with value "ae" plus a combining accent and selection {3,0}, the previous boundary
// is 1, so the selection becomes {1,2}. A negative result from toPreviousBoundary is clamped to 0.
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

// Clearing the front program notifies nobody. Setting one tells every observer, passing a snapshot
// in which that program is active.
void SimDesktop::setFrontmost(std::optional<ProcessId> pid)
{
    m_frontmost = pid;
    if (!pid) return;
    const RunningApplication snap = snapshot(app(*pid));
    for (const auto& observer : m_observers) observer(snap);
}

// active is derived from m_frontmost rather than stored, so a snapshot is only true as of the
// moment it was taken.
RunningApplication SimDesktop::snapshot(const SimApp& a) const
{
    RunningApplication info = a.info;
    info.active = m_frontmost == a.info.pid;
    return info;
}

} // namespace qm::sim
