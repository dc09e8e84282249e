#pragma once

#include "core/AppIdentity.h"
#include "platform/Platform.h"
#include "sim/SimClock.h"
#include "sim/SimHtmlDocumentReader.h"
#include "sim/SimScreens.h"

#include <QHash>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qm::sim {

using NodeId = std::int64_t;

// How a program answers an accessibility write.
enum class WriteBehavior { accepted, refused, acceptedIgnored };

// What pressing a menu item does in the simulated program.
enum class MenuAction { none, copy, paste };

// One accessibility element of a simulated program. Tests set the fields directly.
struct SimNode {
    ProcessId pid = 0;
    std::optional<NodeId> parent;
    std::vector<NodeId> children;

    // Text model: the selection is part of the value, and the selected text follows from both.
    std::optional<QString> value;
    std::optional<TextRange> selection;
    bool reportsSelectedText = true;
    bool reportsRange = true;
    bool reportsValue = true;
    bool reportsStringForRange = true;
    bool takesSelection = true; // a selection set over accessibility
    // A paste goes in before the selection and leaves it (a selection that collapsed to its start on
    // the way, as Firefox's did under Shift+Left when it showed none over accessibility).
    bool pasteKeepsSelection = false;
    bool terminal = false; // a terminal's screen (its role)
    // What the element claims instead of the model, for odd programs (absurd ranges, stale text).
    std::optional<QString> selectedTextOverride;
    std::optional<TextRange> rangeOverride;
    WriteBehavior valueWrite = WriteBehavior::accepted;
    WriteBehavior selectedTextWrite = WriteBehavior::accepted;
    // Runs when a write arrives, before it is answered (the program reacting to it, the user
    // switching away meanwhile).
    std::function<void(WritableAttribute)> onWrite;

    // Menu item attributes.
    std::optional<QString> title;
    std::optional<QString> cmdChar;
    std::optional<std::int64_t> cmdModifiers;
    std::optional<bool> enabled;
    MenuAction action = MenuAction::none;
    bool pressAccepted = true;

    // The selected text as the model has it (nothing without a value and a fitting selection).
    std::optional<QString> modelSelectedText() const;
};

// How a simulated program reacts to a copy request (Ctrl+C or its Copy menu item).
struct CopyBehavior {
    bool never = false;      // ignores every request
    int landsFromAttempt = 1; // requests before this one (counted from 1) are ignored
    Milliseconds delay{0};   // the copy reaches the clipboard this long after the request
    // The clipboard contents a copy of `selected` produces; plain text when unset.
    std::function<std::vector<ClipboardItem>(const QString& selected)> format;
};

struct SimApp {
    RunningApplication info; // pid, name, identifier, hidden, policy (active is derived)
    bool acceptsActivation = true;
    bool becomesActive = true; // an accepted activation actually brings it forward
    Milliseconds activationDelay{0};
    NodeId applicationElement = 0;
    std::optional<NodeId> focused;
    std::optional<NodeId> menuBar;
    CopyBehavior copy;
    int copyRequests = 0;
    bool pastes = true;        // Ctrl+V and a Paste item replace the selection with the clipboard text
    Milliseconds pasteShowsAfter{0}; // its accessible text shows a paste this long after it landed
    // It asks for the clipboard's text this long after Ctrl+V or its Paste item, and answers no
    // accessibility call meanwhile (as Firefox does while it waits for the clipboard's owner).
    Milliseconds pasteReadsAfter{0};
    bool awaitingClipboard = false;
    bool extendsSelection = true; // Shift+Left extends the selection one character to the left
    // A terminal: Ctrl+C interrupts its program, Shift+Left and Ctrl+V are typed into it; it copies
    // and pastes on Ctrl+Shift+C and Ctrl+Shift+V, which other programs ignore.
    bool terminal = false;
    int interrupts = 0; // Ctrl+C a terminal received
    int strayKeys = 0;  // keys a program took as input instead of a command
    bool running = true;
};

// Who holds the primary selection (the text selected last, anywhere) and its text.
struct PrimarySelection {
    ProcessId owner = 0;
    QString text;
};

struct KeyLogEntry {
    KeyPress key;
    ProcessId target;
    Microseconds at;
};

struct AppSpec {
    QString name;
    std::optional<QString> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool hidden = false;
    bool acceptsActivation = true;
    bool becomesActive = true;
};

struct MenuItemSpec {
    std::optional<QString> title;
    std::optional<QString> cmdChar;
    std::optional<std::int64_t> cmdModifiers;
    std::optional<bool> enabled;
    MenuAction action = MenuAction::none;
};

class SimDesktop;

class SimAccessibility;
class SimKeyEvents;
class SimWorkspace;
class SimClipboard;
class SimDefaults;
class SimSecrets;
class SimShortcut;
class SimPermission;
class SimDiagnostics;

// Every platform service in memory: programs with element trees and reactions, a typed clipboard, a
// key log, a virtual clock, stores, a shortcut, and the captured diagnostic lines.
class SimDesktop {
public:
    SimDesktop();
    ~SimDesktop();
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    Platform& platform() { return *m_platform; }
    SimClock& clock() { return m_clock; }
    SimScreens& screens() { return m_screens; }
    SimHtmlDocumentReader& htmlReader() { return m_htmlReader; }

    // ---- programs
    ProcessId addApplication(const AppSpec& spec);
    SimApp& app(ProcessId pid);
    // The user brings a program to the front (activation observers are told).
    void bringToFront(ProcessId pid);
    std::optional<ProcessId> frontmost() const { return m_frontmost; }
    // The program quits: it leaves the workspace and its elements stop answering.
    void quit(ProcessId pid);

    // ---- elements
    NodeId applicationElement(ProcessId pid) { return app(pid).applicationElement; }
    NodeId addElement(ProcessId pid, std::optional<NodeId> parent = std::nullopt);
    // A text field under `parent` (default: the application element), focused when `focus` is set.
    NodeId addTextField(ProcessId pid, const QString& value, std::optional<TextRange> selection,
                        std::optional<NodeId> parent = std::nullopt, bool focus = true);
    NodeId addMenuBar(ProcessId pid);
    NodeId addMenuItem(NodeId parent, const MenuItemSpec& spec);
    // A standard Edit menu with Copy (c) and Paste (v); returns the menu bar.
    NodeId addEditMenu(ProcessId pid);
    void focus(ProcessId pid, std::optional<NodeId> node) { app(pid).focused = node; }
    SimNode& node(NodeId id);
    AXElement element(NodeId id) const;
    // The node behind a handle this desktop made; nothing for another desktop's or a dead one.
    std::optional<NodeId> nodeOf(const AXElement& element) const;
    // What the focused element of the system-wide element is; by default the frontmost program's.
    std::optional<NodeId> systemWideFocusOverride;
    std::optional<PrimarySelection> primarySelection;
    bool systemWideReportsFocus = true;

    // ---- clipboard
    std::vector<ClipboardItem>& clipboardItems() { return m_clipboard; }
    // The user (or another program) copies this text.
    void userCopies(const QString& text);
    int clipboardWrites() const { return m_clipboardWrites; }
    // The next writes of this many are refused (another program holds the clipboard), leaving it as it is.
    int refusedClipboardWrites = 0;
    // The clipboard tells when another program takes it (as XFixes does on X11), so a wait for a copy
    // ends the moment one lands; else every such wait runs its whole time.
    bool tellsClipboardOwners = false;
    // The clipboard tells when a program has asked for our data and been answered.
    bool tellsClipboardReads = false;

    // ---- keys
    // A desktop that offers no way to send keys (no protocol, a refused portal): presses reach nobody.
    bool keysUnavailable = false;

    // ---- logs and state for assertions
    const std::vector<KeyLogEntry>& keyLog() const { return m_keyLog; }
    const std::vector<QString>& diagnostics() const { return m_diagnostics; }
    const std::vector<QUrl>& openedURLs() const { return m_openedURLs; }
    std::vector<NodeId> pressedElements() const { return m_pressed; }
    // String reads asked of elements: each one a round trip to the program on a real desktop.
    std::size_t stringReads() const { return m_stringReads; }
    int hideSelfCount() const { return m_hideSelfCount; }
    int activateSelfCount() const { return m_activateSelfCount; }

    QString ownBundleIdentifier = QString::fromLatin1(AppIdentity::bundleIdentifier);
    // Part of the workspace only when registered with addApplication and this identifier.
    // Defaults, secrets, shortcut and permission state:
    QHash<QString, QJsonValue>& defaults() { return m_defaults; }
    // Assignments and removals through the service (each one a rewrite of the settings file on Linux).
    int defaultsWrites() const { return m_defaultsWrites; }
    std::map<std::pair<QString, QString>, QByteArray>& secrets() { return m_secrets; }
    bool secretStoreAvailable = true;
    std::set<std::pair<std::uint32_t, std::uint32_t>> takenShortcuts; // (key code, modifiers) held elsewhere
    std::optional<KeyCombination> registeredShortcut() const { return m_shortcut; }
    // The user presses the registered shortcut.
    bool pressShortcut();
    // The desktop's later word on the registration (a portal's answer); false when nobody listens.
    bool settleShortcut(ShortcutRegistration settled);
    bool accessibilityTrusted = true;
    // Presses the keyboard cannot make (a layout without the key): they are answered false and not sent.
    std::set<KeyPress> unpressableKeys;
    // How long the calls that wait for another process take, in virtual time: a menu press until the
    // program answers, and every secret-store operation. The effect and the answer come at the end.
    Milliseconds pressLatency{0};
    Milliseconds secretStoreLatency{0};
    int permissionRequests = 0;
    int settingsOpened = 0;

private:
    friend class SimAccessibility;
    friend class SimKeyEvents;
    friend class SimWorkspace;
    friend class SimClipboard;
    friend class SimDefaults;
    friend class SimSecrets;
    friend class SimShortcut;
    friend class SimPermission;
    friend class SimDiagnostics;

    SimNode* liveNode(const AXElement& element);
    void requestCopy(ProcessId pid);
    void pressKey(KeyPress key, ProcessId target);
    void paste(ProcessId pid);
    void pasteNow(ProcessId pid);
    void extendSelectionLeft(ProcessId pid);
    void setFrontmost(std::optional<ProcessId> pid);
    RunningApplication snapshot(const SimApp& app) const;
    void writeClipboard(std::vector<ClipboardItem> items);
    // Another program's write: it now owns the clipboard.
    void takeClipboard(std::vector<ClipboardItem> items);

    SimClock m_clock;
    SimScreens m_screens;
    SimHtmlDocumentReader m_htmlReader;
    std::map<ProcessId, SimApp> m_apps;
    std::vector<ProcessId> m_appOrder;
    std::map<NodeId, SimNode> m_nodes;
    NodeId m_nextNode = 1;
    ProcessId m_nextPid = 1001;
    std::optional<ProcessId> m_frontmost;
    std::vector<ClipboardItem> m_clipboard;
    int m_clipboardWrites = 0;
    std::uint64_t m_ownerTakes = 0; // how often other programs took the clipboard
    std::vector<std::function<void()>> m_ownerWaiters; // woken when one does
    std::uint64_t m_clipboardReads = 0; // how often programs read the clipboard to paste
    std::vector<std::function<void()>> m_readWaiters; // woken when one does
    std::vector<KeyLogEntry> m_keyLog;
    std::vector<QString> m_diagnostics;
    std::vector<QUrl> m_openedURLs;
    std::vector<NodeId> m_pressed;
    std::size_t m_stringReads = 0;
    std::vector<Workspace::ActivationObserver> m_observers;
    int m_hideSelfCount = 0;
    int m_activateSelfCount = 0;
    QHash<QString, QJsonValue> m_defaults;
    int m_defaultsWrites = 0;
    std::map<std::pair<QString, QString>, QByteArray> m_secrets;
    std::optional<KeyCombination> m_shortcut;
    std::function<void()> m_shortcutHandler;
    std::function<void(ShortcutRegistration)> m_shortcutSettled;

    std::unique_ptr<Accessibility> m_accessibility;
    std::unique_ptr<KeyEvents> m_keys;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<Clipboard> m_clipboardService;
    std::unique_ptr<DefaultsStore> m_defaultsService;
    std::unique_ptr<SecretStore> m_secretsService;
    std::unique_ptr<GlobalShortcut> m_shortcutService;
    std::unique_ptr<TextMeasurement> m_textMeasurement;
    std::unique_ptr<AccessibilityPermission> m_permission;
    std::unique_ptr<Diagnostics> m_diagnosticsService;
    std::unique_ptr<Platform> m_platform;
};

} // namespace qm::sim
