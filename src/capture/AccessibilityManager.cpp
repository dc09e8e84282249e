#include "capture/AccessibilityManager.h"

#include "capture/ClipboardMarker.h"
#include "capture/PasteboardTextExtractor.h"
#include "capture/ReplacementStrategyPolicy.h"
#include "capture/SelectionTextResolver.h"
#include "capture/StringRangeReplacer.h"
#include "capture/TerminalPolicy.h"
#include "capture/TextNormalizer.h"
#include "core/TextTrim.h"

#include <QTextBoundaryFinder>

namespace qm {

namespace {
const QString unknownAppName = QStringLiteral("Unknown App");
const QString recordedAppName = QStringLiteral("Active App");

// User-perceived characters: one Shift-Left press moves over one of them.
int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// Counts one clipboard copy of ours for as long as it runs.
class CopyInFlight {
public:
    explicit CopyInFlight(std::shared_ptr<int> counter) : m_counter(std::move(counter)) { ++*m_counter; }
    ~CopyInFlight() { --*m_counter; }
    CopyInFlight(const CopyInFlight&) = delete;
    CopyInFlight& operator=(const CopyInFlight&) = delete;

private:
    std::shared_ptr<int> m_counter;
};

ReplacementResult result(ReplacementStrategy strategy, ReplacementOutcome outcome,
                         std::optional<QString> message = std::nullopt)
{
    return ReplacementResult{strategy, outcome, std::move(message)};
}

QString keysFailed(KeyDelivery delivery, const QString& keys)
{
    return delivery == KeyDelivery::unpressable ? ReplacementMessage::keyUnpressable(keys)
                                                : ReplacementMessage::keysUnavailable;
}
} // namespace

AccessibilityManager::AccessibilityManager(Platform& platform, LastTargetProvider lastNonQuillmatePID)
    : m_platform(platform), m_lastNonQuillmatePID(std::move(lastNonQuillmatePID))
{
}

void AccessibilityManager::line(const QString& text) { m_platform.diagnostics.line(text); }

// ---------------------------------------------------------------- typed reads

std::optional<AXElement> AccessibilityManager::readFocusedAXElement(const AXElement& element)
{
    auto focused = m_platform.accessibility.readElement(element, ElementAttribute::FocusedUIElement);
    if (focused && !focused->isValid()) return std::nullopt;
    return focused;
}

std::optional<TextRange> AccessibilityManager::readAXRange(const AXElement& element, RangeAttribute attribute)
{
    auto range = m_platform.accessibility.readRange(element, attribute);
    if (!range || range->location < 0 || range->length < 0) return std::nullopt;
    return range;
}

std::optional<QString> AccessibilityManager::readAXString(const AXElement& element, StringAttribute attribute)
{
    return m_platform.accessibility.readString(element, attribute);
}

std::optional<bool> AccessibilityManager::readAXBool(const AXElement& element, BoolAttribute attribute)
{
    return m_platform.accessibility.readBool(element, attribute);
}

std::optional<QString> AccessibilityManager::readAXStringForRange(const AXElement& element, TextRange range)
{
    auto text = m_platform.accessibility.readStringForRange(element, range);
    if (!text) return std::nullopt;
    QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// ---------------------------------------------------------------- capture

std::optional<RunningApplication>
AccessibilityManager::chooseTargetApplication(const std::optional<RunningApplication>& preferredApp)
{
    const QString own = m_platform.workspace.ownBundleIdentifier();
    auto isOther = [&](const RunningApplication& app) { return app.bundleIdentifier != own; };

    if (preferredApp && isOther(*preferredApp)) return preferredApp;
    if (auto front = m_platform.workspace.frontmostApplication(); front && isOther(*front)) return front;
    if (m_lastNonQuillmatePID) {
        if (auto pid = m_lastNonQuillmatePID())
            if (auto app = m_platform.workspace.runningApplication(*pid)) return app;
    }
    for (const RunningApplication& app : m_platform.workspace.runningApplications())
        if (isOther(app) && !app.hidden && app.activationPolicy == ActivationPolicy::regular) return app;
    return std::nullopt;
}

QCoro::Task<void> AccessibilityManager::activate(RunningApplication app)
{
    const auto current = m_platform.workspace.runningApplication(app.pid);
    const bool active = current ? current->active : app.active;
    if (!active && m_platform.workspace.activate(app.pid)) co_await m_platform.clock.sleep(activationWait);
}

QCoro::Task<std::optional<CaptureTarget>>
AccessibilityManager::captureSelectedText(std::optional<RunningApplication> preferredApp, StillWanted wanted)
{
    const SerialTurns::Turn turn = co_await m_clipboardTurns.next();
    if (wanted && !wanted()) co_return std::nullopt;
    co_return co_await captureInTurn(std::move(preferredApp));
}

QCoro::Task<std::optional<CaptureTarget>>
AccessibilityManager::captureInTurn(std::optional<RunningApplication> preferredApp)
{
    const auto chosen = chooseTargetApplication(preferredApp);
    if (!chosen) {
        line(QStringLiteral("Quillmate: Error - Could not identify a target application to read from."));
        co_return std::nullopt;
    }
    const RunningApplication app = *chosen;
    co_await activate(app);
    line(QStringLiteral("Quillmate: Attempting capture from ") + app.localizedName.value_or(unknownAppName)
         + QStringLiteral(" (") + app.bundleIdentifier.value_or(QStringLiteral("no-id")) + QStringLiteral(")"));

    const auto applicationElement = m_platform.accessibility.applicationElement(app.pid);
    std::optional<AXElement> focused = focusedElement(app.pid, applicationElement);

    if (focused) {
        if (auto found = captureFromElementOrAncestors(*focused, ancestorDepth)) {
            co_return CaptureTarget{found->element, app.localizedName.value_or(recordedAppName), app.pid,
                                    app.bundleIdentifier, found->text, found->range};
        }
    }

    line(QStringLiteral("Quillmate: AX failed, trying Clipboard fallback for ")
         + app.localizedName.value_or(QStringLiteral("app")) + QStringLiteral("..."));
    co_return co_await captureViaClipboard(app, focused, applicationElement.value_or(AXElement{}));
}

std::optional<AXElement> AccessibilityManager::focusedElement(ProcessId pid, std::optional<AXElement> applicationElement)
{
    if (!applicationElement) applicationElement = m_platform.accessibility.applicationElement(pid);
    if (applicationElement)
        if (auto focused = readFocusedAXElement(*applicationElement)) return focused;
    // The system-wide focus may be another program's; its text is never ours to read or replace.
    if (const auto systemWide = m_platform.accessibility.systemWideElement()) {
        const auto candidate = readFocusedAXElement(*systemWide);
        if (candidate && m_platform.accessibility.processId(*candidate) == pid) return candidate;
    }
    return std::nullopt;
}

std::optional<AXSelectionCapture> AccessibilityManager::captureFromElementOrAncestors(const AXElement& element,
                                                                                      int maxDepth)
{
    if (maxDepth < 0) return std::nullopt;
    AXElement current = element;
    for (int depth = 0;;) {
        // Each source is read only when the ones before it gave nothing: the answer is the same, and a
        // long document's whole value crosses the bus only where nothing shorter tells the selection.
        const auto selectedText = readAXString(current, StringAttribute::SelectedText);
        const auto range = readAXRange(current, RangeAttribute::SelectedTextRange);
        if (auto text = SelectionTextResolver::resolve(selectedText, std::nullopt, std::nullopt, range))
            return AXSelectionCapture{current, *text, range};
        const auto stringForRange = range ? readAXStringForRange(current, *range) : std::nullopt;
        const auto value = stringForRange ? std::nullopt : readAXString(current, StringAttribute::Value);
        if (auto text = SelectionTextResolver::resolve(selectedText, stringForRange, value, range))
            return AXSelectionCapture{current, *text, range};

        const auto parent = m_platform.accessibility.readElement(current, ElementAttribute::Parent);
        if (!parent || !parent->isValid()) return std::nullopt;
        if (++depth > maxDepth) return std::nullopt;
        current = *parent;
    }
}

// ---------------------------------------------------------------- clipboard capture

std::vector<ClipboardItem> AccessibilityManager::snapshotPasteboardItems(Clipboard& clipboard)
{
    return clipboard.items();
}

void AccessibilityManager::restoreClipboard(const std::vector<ClipboardItem>& snapshot)
{
    m_platform.clipboard.clear();
    if (snapshot.empty() || m_platform.clipboard.writeItems(snapshot)) return;
    line(QStringLiteral("Quillmate: Clipboard restore failed, retrying once."));
    if (m_platform.clipboard.writeItems(snapshot)) line(QStringLiteral("Quillmate: Clipboard restored on the retry."));
    else line(QStringLiteral("Quillmate: Clipboard restore failed again; the clipboard was not restored."));
}

QCoro::Task<int> AccessibilityManager::triggerCopy(ProcessId appPID, TerminalPolicy::Keys keys)
{
    int requests = co_await pressMenuCopy(appPID) ? 1 : 0;
    KeyDelivery delivery = KeyDelivery::unavailable;
    if (keys == TerminalPolicy::Keys::terminal) delivery = co_await m_platform.keys.press(KeyPress::TerminalCopy, appPID);
    else if (keys == TerminalPolicy::Keys::standard) delivery = co_await simulateCopy(appPID);
    if (delivery == KeyDelivery::unpressable)
        line(QStringLiteral("Quillmate: No key on this keyboard layout makes the copy keys; none were sent."));
    co_return requests + (delivery == KeyDelivery::sent ? 1 : 0);
}

QCoro::Task<void> AccessibilityManager::copiesLanded(std::uint64_t takes)
{
    Clock& clock = m_platform.clock;
    const Milliseconds due = clock.now() + capturePollInterval;
    for (Milliseconds left = capturePollInterval; m_platform.clipboard.ownerTakes() < takes && left.count() > 0;
         left = due - clock.now())
        co_await m_platform.clipboard.waitForOwnerChange(left);
}

TerminalPolicy::Keys AccessibilityManager::keysFor(const std::optional<QString>& bundleIdentifier,
                                                   const std::optional<AXElement>& element)
{
    const bool showsTerminal = element && element->isValid() && readAXBool(*element, BoolAttribute::Terminal) == true;
    return TerminalPolicy::keysFor(bundleIdentifier, showsTerminal);
}

QCoro::Task<KeyDelivery> AccessibilityManager::simulateCopy(ProcessId appPID)
{
    return m_platform.keys.press(KeyPress::Copy, appPID);
}

QCoro::Task<KeyDelivery> AccessibilityManager::simulatePaste(ProcessId appPID)
{
    return m_platform.keys.press(KeyPress::Paste, appPID);
}

QCoro::Task<std::optional<CaptureTarget>> AccessibilityManager::captureViaClipboard(RunningApplication app,
                                                                                     std::optional<AXElement> focused,
                                                                                     AXElement applicationElement)
{
    Clipboard& clipboard = m_platform.clipboard;
    const auto keys = keysFor(app.bundleIdentifier, focused);
    if (TerminalPolicy::isTerminal(keys)) {
        // The selection a terminal shows is its primary selection: read without any key. A terminal
        // keeps owning it after the user clicks elsewhere (xterm, VTE), so where the terminal answers
        // that nothing is selected, what it still holds is stale.
        const bool showsNothing = focused && readAXString(*focused, StringAttribute::SelectedText) == QString();
        const auto selected = showsNothing ? std::nullopt : clipboard.selectionOwnedBy(app.pid);
        const QString text = selected ? trimmedWhitespaceAndNewlines(*selected) : QString();
        if (!text.isEmpty())
            co_return CaptureTarget{focused.value_or(applicationElement), app.localizedName.value_or(recordedAppName),
                                    app.pid, app.bundleIdentifier, text, std::nullopt};
        if (keys == TerminalPolicy::Keys::none) {
            line(QStringLiteral("Quillmate: This terminal has no copy key; nothing was sent to it."));
            co_return std::nullopt;
        }
    }
    if (!m_platform.keys.canReach(app.pid)) {
        line(QStringLiteral("Quillmate: No way to send keys to this app on this desktop; nothing was sent and the "
                            "clipboard was left as it was."));
        co_return std::nullopt;
    }
    const CopyInFlight inFlight(m_copiesInFlight);
    const std::vector<ClipboardItem> snapshot = snapshotPasteboardItems(clipboard);
    co_await activate(app);

    const QString marker = ClipboardMarker::make(ClipboardMarker::capturePrefix);
    clipboard.clear();
    clipboard.writeString(marker);
    co_await clipboard.waitUntilServed(capturePollInterval);
    const std::uint64_t takesBefore = clipboard.ownerTakes();
    int requests = co_await triggerCopy(app.pid, keys);

    for (int attempt = 0; attempt < capturePollAttempts; ++attempt) {
        const auto text = co_await copiedText(marker, capturePollInterval);
        if (text) {
            // Read the moment the program's first copy landed (where the platform tells of copies):
            // one it is still making for the other request would land on the user's restored
            // clipboard, so its copies are awaited first, for a bounded time.
            if (clipboard.ownerTakes() > takesBefore) co_await copiesLanded(takesBefore + std::uint64_t(requests));
            // The program may have reported the focus elsewhere for a moment while the shortcut's keys
            // were down (Gecko does): the element it copied from has it again by now.
            if (const auto now = focusedElement(app.pid); now && now->isValid()) focused = now;
            const auto range = focused ? readAXRange(*focused, RangeAttribute::SelectedTextRange) : std::nullopt;
            restoreClipboard(snapshot);
            co_return CaptureTarget{focused.value_or(applicationElement), app.localizedName.value_or(recordedAppName),
                                    app.pid, app.bundleIdentifier, *text, range};
        }
        if (attempt == 4 || attempt == 10) {
            co_await activate(app);
            requests += co_await triggerCopy(app.pid, keys);
        }
    }
    restoreClipboard(snapshot);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccessibilityManager::copiedText(QString marker, Milliseconds limit)
{
    // Looked at whenever another program takes the clipboard, and once more when the time is up.
    Clock& clock = m_platform.clock;
    const Milliseconds due = clock.now() + limit;
    for (;;) {
        const Milliseconds left = due - clock.now();
        const bool taken = left.count() > 0 && co_await m_platform.clipboard.waitForOwnerChange(left);
        const auto text = PasteboardTextExtractor::plainText(m_platform.clipboard, m_platform.htmlReader);
        if (text && *text != marker) co_return text;
        if (!taken) co_return std::nullopt;
    }
}

// ---------------------------------------------------------------- menus

std::optional<AXElement> AccessibilityManager::menuBar(ProcessId appPID)
{
    const auto application = m_platform.accessibility.applicationElement(appPID);
    if (!application) return std::nullopt;
    auto bar = m_platform.accessibility.readElement(*application, ElementAttribute::MenuBar);
    if (bar && !bar->isValid()) return std::nullopt;
    return bar;
}

void AccessibilityManager::collectMenuCandidates(const AXElement& root, QStringView key,
                                                 std::vector<AXMenuCopyCandidate>& into, std::size_t limit)
{
    // Depth first in child order, each item before its subtree. An explicit stack keeps a deep or
    // cyclic tree off the call stack; the visit and depth bounds end it.
    Accessibility& ax = m_platform.accessibility;
    struct Frame {
        std::vector<AXElement> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::size_t visits = 0;
    auto descend = [&](const AXElement& element) {
        if (into.size() >= limit || stack.size() >= menuDepthLimit) return;
        auto children = ax.readChildren(element);
        if (!children || children->empty()) return;
        const std::size_t budget = menuVisitLimit - visits;
        if (children->size() > budget) children->resize(budget);
        stack.push_back(Frame{std::move(*children)});
    };

    descend(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.children.size()) {
            stack.pop_back();
            continue;
        }
        if (into.size() >= limit || visits >= menuVisitLimit) break;
        const AXElement child = frame.children[frame.next++];
        ++visits;
        if (!child.isValid()) continue;
        // The shortcut decides; the other attributes are read only for items that match, since every
        // read is a round trip to the other program.
        auto cmdChar = readAXString(child, StringAttribute::MenuItemCmdChar);
        if (cmdChar && trimmedWhitespaceAndNewlines(*cmdChar).toLower() == key) {
            into.push_back(AXMenuCopyCandidate{
                child, MenuCopyCandidate{readAXString(child, StringAttribute::Title), std::move(cmdChar),
                                         ax.readInteger(child, IntegerAttribute::MenuItemCmdModifiers),
                                         readAXBool(child, BoolAttribute::Enabled)}});
        }
        descend(child);
    }
}

void AccessibilityManager::collectMenuCopyCandidates(const AXElement& root, std::vector<AXMenuCopyCandidate>& into,
                                                     std::size_t limit)
{
    collectMenuCandidates(root, u"c", into, limit);
}

void AccessibilityManager::collectMenuShortcutCandidates(const AXElement& root, const QString& cmdChar,
                                                         std::vector<AXMenuCopyCandidate>& into, std::size_t limit)
{
    collectMenuCandidates(root, cmdChar.toLower(), into, limit);
}

namespace {
std::vector<IndexedMenuCandidate> indexed(const std::vector<AXMenuCopyCandidate>& candidates)
{
    std::vector<IndexedMenuCandidate> pairs;
    pairs.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        pairs.emplace_back(candidates[i].candidate, static_cast<std::int64_t>(i));
    return pairs;
}
} // namespace

QCoro::Task<void> AccessibilityManager::performMenuCopy(ProcessId appPID) { co_await pressMenuCopy(appPID); }

QCoro::Task<bool> AccessibilityManager::pressMenuCopy(ProcessId appPID)
{
    const auto bar = menuBar(appPID);
    if (!bar) co_return false;
    std::vector<AXMenuCopyCandidate> candidates;
    collectMenuCopyCandidates(*bar, candidates, menuCandidateLimit);
    if (candidates.empty()) co_return false;
    const auto best = MenuCopyCandidateSelector::chooseBest(indexed(candidates));
    if (!best) co_return false;
    const bool pressed = co_await m_platform.accessibility.press(candidates[best->second].element);
    co_return pressed;
}

QCoro::Task<bool> AccessibilityManager::performMenuPaste(ProcessId appPID)
{
    const auto bar = menuBar(appPID);
    if (!bar) co_return false;
    std::vector<AXMenuCopyCandidate> candidates;
    collectMenuShortcutCandidates(*bar, QStringLiteral("v"), candidates, menuCandidateLimit);
    if (candidates.empty()) co_return false;
    const auto best = MenuPasteCandidateSelector::chooseBest(indexed(candidates));
    if (!best) co_return false;
    co_return co_await m_platform.accessibility.press(candidates[best->second].element);
}

// ---------------------------------------------------------------- replacement

QString ReplacementMessage::withoutClipboard(const QString& message)
{
    const qsizetype claim = message.indexOf(QLatin1String(" The corrected text is on your clipboard"));
    if (claim < 0) return message;
    return message.left(claim) + QStringLiteral(" The corrected text could not be put on the clipboard.");
}

QCoro::Task<bool> AccessibilityManager::isTargetFocused(ProcessId pid)
{
    Workspace& workspace = m_platform.workspace;
    if (const auto front = workspace.frontmostApplication(); front && front->pid == pid) co_return true;
    const auto app = workspace.runningApplication(pid);
    if (!app) co_return false;
    if (app->active) co_return true;
    if (!workspace.activate(pid)) co_return false;
    co_await m_platform.clock.sleep(activationWait);
    const auto again = workspace.runningApplication(pid);
    co_return again && again->active;
}

bool AccessibilityManager::ensureCorrectedTextStaysOnClipboard(const QString& correctedText,
                                                               const QString& originalSelectedText)
{
    Clipboard& clipboard = m_platform.clipboard;
    HtmlDocumentReader& documentReader = m_platform.htmlReader;
    clipboard.clear();
    if (!clipboard.writeString(correctedText)) return false;
    // The checks hold the platform's services, not this object: they may run after the caller is gone.
    for (const Milliseconds delay : guardChecks) {
        m_platform.clock.after(delay, [&clipboard, &documentReader, busy = m_copiesInFlight, correctedText,
                                      originalSelectedText] {
            if (*busy > 0) return; // a copy of ours is running and ends with its own restore or guard
            const QString text = PasteboardTextExtractor::plainText(clipboard, documentReader).value_or(QString());
            if (text == correctedText) return;
            // A late copy of ours (a marker, or the selection we copied) has overwritten it.
            if (text.startsWith(ClipboardMarker::commonPrefix)
                || TextNormalizer::sameNormalized(text, originalSelectedText)) {
                clipboard.clear();
                clipboard.writeString(correctedText);
            }
        });
    }
    return true;
}

QCoro::Task<bool> AccessibilityManager::hasActiveSelectionByCopy(ProcessId appPID, QString correctedText,
                                                                  QString originalSelectedText)
{
    Clipboard& clipboard = m_platform.clipboard;
    std::optional<CopyInFlight> inFlight(std::in_place, m_copiesInFlight);
    const QString marker = ClipboardMarker::make(ClipboardMarker::selectionProbePrefix);
    clipboard.clear();
    clipboard.writeString(marker);
    co_await triggerCopy(appPID, TerminalPolicy::Keys::standard);

    bool found = false;
    for (int attempt = 0; attempt < probePollAttempts && !found; ++attempt)
        found = (co_await copiedText(marker, probePollInterval)).has_value();
    inFlight.reset();
    ensureCorrectedTextStaysOnClipboard(correctedText, originalSelectedText);
    co_return found;
}

QCoro::Task<KeyDelivery> AccessibilityManager::simulateShiftSelectLeft(ProcessId appPID, int times)
{
    const int presses = std::min(times, maxShiftSelectPresses);
    for (int i = 1; i <= presses; ++i) {
        const auto sent = co_await m_platform.keys.press(KeyPress::ExtendSelectionLeft, appPID);
        if (sent != KeyDelivery::sent) co_return sent;
        if (i % 40 == 0) co_await m_platform.clock.sleep(std::chrono::milliseconds(1));
    }
    co_return KeyDelivery::sent;
}

bool AccessibilityManager::showsText(const AXElement& element, const QString& correctedText,
                                     std::optional<TextRange> replaced)
{
    if (!ReplacementVerifier::isVerified(readAXString(element, StringAttribute::SelectedText),
                                         readAXString(element, StringAttribute::Value), correctedText))
        return false;
    // Somewhere in the text is not enough: a correction added after the original, which is still there,
    // replaced nothing.
    return !replaced || correctionAt(element, replaced->location, correctedText) != false;
}

std::optional<QString> AccessibilityManager::textAt(const AXElement& element, TextRange place)
{
    if (auto there = readAXStringForRange(element, place)) return there;
    // Not told for the range: the value tells as well, and a value too short to hold the range
    // holds nothing there.
    const auto value = readAXString(element, StringAttribute::Value);
    // A range that starts beyond the text was never a place in it.
    if (!value || place.location > value->size()) return std::nullopt;
    return place.fitsWithin(value->size()) ? value->mid(place.location, place.length) : QString();
}

std::optional<bool> AccessibilityManager::correctionAt(const AXElement& element, std::int64_t location,
                                                       const QString& correctedText)
{
    const auto there = textAt(element, TextRange{location, correctedText.size()});
    if (!there) return std::nullopt;
    return ReplacementVerifier::isVerified(there, std::nullopt, correctedText);
}

bool AccessibilityManager::originalAfter(const AXElement& element, const TextRange& replaced, const QString& correctedText,
                                         const QString& original)
{
    return !original.isEmpty()
        && textAt(element, TextRange{replaced.location + correctedText.size(), original.size()}) == original;
}

bool AccessibilityManager::reselect(const AXElement& element, const std::optional<TextRange>& range)
{
    if (!range) return true;
    const auto now = readAXRange(element, RangeAttribute::SelectedTextRange);
    if (!now || *now == *range) return true;
    // Undoing a write that went half-way can leave the caret at the end of the text; any way tried
    // next would put the correction there and keep the original.
    line(QStringLiteral("Quillmate: A failed write moved the selection; selecting it again."));
    if (!m_platform.accessibility.setSelection(element, *range)) return false;
    const auto after = readAXRange(element, RangeAttribute::SelectedTextRange);
    return !after || *after == *range;
}

QCoro::Task<bool> AccessibilityManager::showsPastedText(AXElement element, QString correctedText,
                                                        std::optional<TextRange> replaced)
{
    // A program busy with the paste lets a read run out of time now and then (Firefox on a busy
    // machine): an element that has told its selection's place has text to show, and a read left
    // unanswered does not end the window, which is then bounded by the clock as well.
    bool answers = replaced.has_value();
    const Milliseconds until = m_platform.clock.now() + pasteRereadInterval * pasteRereads;
    for (int reread = 0;; ++reread) {
        if (showsText(element, correctedText, replaced)) co_return true;
        answers = answers || readAXString(element, StringAttribute::Value) || readAXString(element, StringAttribute::SelectedText);
        // An element that answers neither read will not show it later either.
        if (reread == pasteRereads || !answers || m_platform.clock.now() > until) co_return false;
        co_await m_platform.clock.sleep(pasteRereadInterval);
    }
}

ReplacementResult AccessibilityManager::checkedWrite(ReplacementStrategy strategy, const AXElement& element,
                                                     const QString& correctedText, std::optional<TextRange> replaced)
{
    if (showsText(element, correctedText, replaced)) return result(strategy, ReplacementOutcome::verified);
    return result(strategy, ReplacementOutcome::unverified, ReplacementMessage::writeUnverified);
}

ReplacementResult AccessibilityManager::finish(ReplacementResult outcome, const QString& correctedText,
                                               const QString& originalSelectedText)
{
    if (!ensureCorrectedTextStaysOnClipboard(correctedText, originalSelectedText) && outcome.message) {
        line(QStringLiteral("Quillmate: The corrected text could not be put on the clipboard."));
        outcome.message = ReplacementMessage::withoutClipboard(*outcome.message);
    }
    return outcome;
}

QCoro::Task<std::optional<ReplacementResult>>
AccessibilityManager::replaceText(CaptureTarget target, QString correctedText, StillWanted wanted)
{
    const SerialTurns::Turn turn = co_await m_clipboardTurns.next();
    if (wanted && !wanted()) co_return std::nullopt;
    co_return co_await replaceInTurn(std::move(target), std::move(correctedText));
}

QCoro::Task<ReplacementResult> AccessibilityManager::replaceText(CaptureTarget target, QString correctedText)
{
    const SerialTurns::Turn turn = co_await m_clipboardTurns.next();
    co_return co_await replaceInTurn(std::move(target), std::move(correctedText));
}

QCoro::Task<ReplacementResult> AccessibilityManager::replaceInTurn(CaptureTarget target, QString correctedText)
{
    using S = ReplacementStrategy;
    using O = ReplacementOutcome;
    Clipboard& clipboard = m_platform.clipboard;
    Accessibility& ax = m_platform.accessibility;
    const QString& original = target.selectedText;
    const AXElement& element = target.element;

    clipboard.clear();
    clipboard.writeString(correctedText);

    if (TerminalPolicy::isTerminal(keysFor(target.bundleIdentifier, element))) {
        // What a terminal shows is output: no write or paste can take the selection's place, and a
        // paste would be typed into the running program. The user pastes the text where it belongs.
        line(QStringLiteral("Quillmate: Target is a terminal; the corrected text stays on the clipboard."));
        co_return finish(result(S::none, O::failed, ReplacementMessage::noSelection), correctedText, original);
    }

    if (!co_await isTargetFocused(target.appPID)) {
        line(QStringLiteral("Quillmate: Target app not frontmost, replacement cancelled."));
        co_return finish(result(S::none, O::failed, ReplacementMessage::notFocused), correctedText, original);
    }

    // The selection every way below replaces, and where the correction must show afterwards.
    std::optional<TextRange> range = target.selectedTextRange;
    if (ReplacementStrategyPolicy::allowsAXValueRangeReplacement(target.bundleIdentifier)) {
        if (const auto now = readAXRange(element, RangeAttribute::SelectedTextRange)) range = now;
        // Only the range and the new text cross to the program, and only the new text is read back
        // first: a long document costs what a short one does.
        if (range && ax.writeRange(element, *range, correctedText)) {
            const auto landed = readAXStringForRange(element, TextRange{range->location, correctedText.size()});
            if (ReplacementVerifier::isVerified(landed, std::nullopt, correctedText))
                co_return finish(result(S::axValueRange, O::verified), correctedText, original);
            co_return finish(checkedWrite(S::axValueRange, element, correctedText, range), correctedText, original);
        }
        if (!reselect(element, range))
            co_return finish(result(S::axValueRange, O::failed, ReplacementMessage::noSelection), correctedText, original);
        if (ax.write(element, WritableAttribute::SelectedText, correctedText)) {
            line(QStringLiteral("Quillmate: AX Write reported success."));
            co_return finish(checkedWrite(S::axSelectedText, element, correctedText, range), correctedText, original);
        }
        if (!reselect(element, range))
            co_return finish(result(S::axSelectedText, O::failed, ReplacementMessage::noSelection), correctedText, original);
    }

    line(QStringLiteral("Quillmate: AX Write failed or unreliable, trying Paste fallback..."));
    if (!m_platform.keys.canReach(target.appPID)) {
        line(QStringLiteral("Quillmate: No way to send keys to this app on this desktop; paste cancelled."));
        co_return finish(result(S::paste, O::failed, ReplacementMessage::keysUnavailable), correctedText, original);
    }
    if (!co_await isTargetFocused(target.appPID)) {
        line(QStringLiteral("Quillmate: Target app not frontmost, paste cancelled."));
        co_return finish(result(S::paste, O::failed, ReplacementMessage::notFocused), correctedText, original);
    }

    if (!co_await hasActiveSelectionByCopy(target.appPID, correctedText, original)) {
        // A copy can land after the probe gave up (Firefox on a loaded desktop) while the selection
        // still shows: Shift+Left would then change the user's selection instead of making it, and
        // that late copy would pass the second probe. Shift+Left only where no selection shows.
        const auto shown = readAXRange(element, RangeAttribute::SelectedTextRange);
        if (shown && shown->length > 0) {
            line(QStringLiteral("Quillmate: The selection still shows; checking it again without Shift+Left."));
        } else {
            // The gate counts UTF-16 units; the presses count characters, since one press moves over a
            // whole character and more presses would select text that was never part of the selection.
            const qsizetype units = original.size();
            if (units == 0 || units > maxReselectUnits)
                co_return finish(result(S::paste, O::failed, ReplacementMessage::noSelection), correctedText, original);
            // Shift+Left selects leftwards from the caret, which is the captured selection again only when
            // the caret is where that selection ended; from anywhere else the paste would replace text the
            // user never selected. A caret the program does not tell of is taken on trust.
            const auto& captured = target.selectedTextRange;
            if (shown && captured
                && !(captured->fitsWithin(shown->location) && captured->location + captured->length == shown->location)) {
                line(QStringLiteral("Quillmate: The caret is not where the selection ended; not selecting again."));
                co_return finish(result(S::paste, O::failed, ReplacementMessage::noSelection), correctedText, original);
            }
            const auto selected = co_await simulateShiftSelectLeft(target.appPID, characterCount(original));
            if (selected != KeyDelivery::sent) {
                line(QStringLiteral("Quillmate: Shift+Left could not be pressed; paste cancelled."));
                co_return finish(result(S::paste, O::failed, keysFailed(selected, QStringLiteral("Shift+Left"))),
                                 correctedText, original);
            }
        }
        if (!co_await hasActiveSelectionByCopy(target.appPID, correctedText, original))
            co_return finish(result(S::paste, O::failed, ReplacementMessage::noSelection), correctedText, original);
        // The presses mean to select the captured selection again: that is where the paste belongs.
        if (target.selectedTextRange) range = target.selectedTextRange;
    }

    co_await m_platform.clock.sleep(beforePasteWait);
    const auto servedBefore = clipboard.servedReads();
    if (!co_await performMenuPaste(target.appPID)) {
        const auto pasted = co_await simulatePaste(target.appPID);
        if (pasted != KeyDelivery::sent) {
            line(QStringLiteral("Quillmate: Ctrl+V could not be pressed; nothing was pasted."));
            co_return finish(result(S::paste, O::failed, keysFailed(pasted, QStringLiteral("Ctrl+V"))), correctedText,
                             original);
        }
    }
    const Milliseconds pastedAt = m_platform.clock.now();
    // A program asks for our text only when it gets to the paste, and while it waits for the answer
    // it answers no accessibility call: a call made before the text was served holds up both sides
    // until the program gives up on the paste (Firefox on a busy machine). Nothing reads the program,
    // or takes the clipboard for a copy, until it has the text.
    bool served = true;
    if (servedBefore) {
        served = co_await clipboard.waitForServedRead(*servedBefore, pasteReadLimit);
        if (!served) line(QStringLiteral("Quillmate: The app did not ask for the pasted text in time."));
    }
    if (const Milliseconds waited = m_platform.clock.now() - pastedAt; waited < afterPasteWait)
        co_await m_platform.clock.sleep(afterPasteWait - waited);

    // The correction in the selection's place with the original still right after it went in beside
    // the selection, not over it.
    const bool shown = co_await showsPastedText(element, correctedText, range);
    const bool kept = shown && range && originalAfter(element, *range, correctedText, original);
    if (shown && !kept) co_return finish(result(S::paste, O::verified), correctedText, original);
    // Where the text at the selection's place can be read and is not the correction, a selection that
    // shows it elsewhere proves nothing.
    const bool misplaced = kept || (range && correctionAt(element, range->location, correctedText) == false);
    // A copy would take the clipboard from a program that may still come to read it.
    if (const auto app = misplaced || !served ? std::nullopt : m_platform.workspace.runningApplication(target.appPID)) {
        const auto recaptured = co_await captureInTurn(*app);
        if (recaptured && ReplacementVerifier::isVerified(recaptured->selectedText, std::nullopt, correctedText))
            co_return finish(result(S::paste, O::verified), correctedText, original);
    }

    if (target.bundleIdentifier && target.bundleIdentifier->toLower().contains(QLatin1String("notion")))
        co_return finish(result(S::paste, O::verified), correctedText, original);

    co_return finish(result(S::paste, O::unverified, ReplacementMessage::pasteUnverified), correctedText, original);
}

QCoro::Task<void> AccessibilityManager::finishAndClose()
{
    if (m_closed) co_return;
    SerialTurns::Turn last = co_await m_clipboardTurns.next();
    if (!m_closed) m_closed.emplace(std::move(last));
}

bool AccessibilityManager::openAccessibilitySettings() { return m_platform.permission.openSettings(); }

} // namespace qm
