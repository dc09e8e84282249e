#pragma once

#include "capture/CaptureTarget.h"
#include "capture/MenuCandidateSelector.h"
#include "capture/ReplacementResult.h"
#include "capture/TerminalPolicy.h"
#include "core/SerialTurns.h"
#include "platform/Platform.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qm {

// A menu item and what is known of it.
struct AXMenuCopyCandidate {
    AXElement element;
    MenuCopyCandidate candidate;
};

// What the ancestor walk found: the element that reported the selection, its text and its range.
struct AXSelectionCapture {
    AXElement element;
    QString text;
    std::optional<TextRange> range;
};

namespace ReplacementMessage {
inline const QString notFocused =
    QStringLiteral("Target app is not focused. Click back into the target app and try Apply again.");
inline const QString writeUnverified = QStringLiteral(
    "Quillmate attempted to apply the text but could not verify it in this app. The corrected text is on your "
    "clipboard; you can paste it manually if needed.");
inline const QString noSelection = QStringLiteral(
    "Quillmate could not confirm an active selection in this app, so it did not paste automatically (to avoid "
    "duplicating text). The corrected text is on your clipboard; paste it manually if needed.");
inline const QString pasteUnverified = QStringLiteral(
    "Quillmate attempted to paste the corrected text but could not verify the result in this app. The corrected "
    "text is on your clipboard; paste it manually if needed.");
// The keyboard layout gives no key for our own keys ("Ctrl+V").
inline QString keyUnpressable(const QString& keys)
{
    return QStringLiteral("Quillmate could not press %1 on this keyboard layout, so it did not paste. The corrected "
                          "text is on your clipboard; paste it manually if needed.")
        .arg(keys);
}
inline const QString keysUnavailable = QStringLiteral(
    "Quillmate cannot send keys to this app on this desktop, so it did not paste. The corrected text is on your "
    "clipboard; paste it manually if needed.");
// The same message for a desktop that would not take the corrected text on its clipboard: it says so
// instead of pointing the user to a clipboard that does not hold it.
QString withoutClipboard(const QString& message);
} // namespace ReplacementMessage

// Reads the selection out of another program and writes corrected text back in its place. Every
// operation runs on the main thread and suspends only while it waits. Captures and replacements take
// turns, in the order they were asked for: the clipboard is one, so a copy and a paste must never
// interleave (a capture's snapshot would take the other's marker for the user's clipboard, a marker
// could be pasted into the document).
class AccessibilityManager {
public:
    // The last frontmost program other than ourselves, as the focus tracker remembers it.
    using LastTargetProvider = std::function<std::optional<ProcessId>()>;
    // Asked when an operation's turn comes: one that is no longer wanted (a newer press, a reset) is
    // skipped without touching the program or the clipboard.
    using StillWanted = std::function<bool()>;

    static constexpr int ancestorDepth = 12;
    static constexpr Milliseconds activationWait{150};
    static constexpr Milliseconds capturePollInterval{120};
    static constexpr int capturePollAttempts = 20;
    static constexpr Milliseconds probePollInterval{60};
    static constexpr int probePollAttempts = 10;
    static constexpr Milliseconds beforePasteWait{200};
    static constexpr Milliseconds afterPasteWait{250};
    // How long a program may take to ask for the pasted text, where the clipboard tells (a busy
    // machine delays the key by a second or more).
    static constexpr Milliseconds pasteReadLimit{4000};
    // Some programs (Gecko) show a paste in their accessible text only later: it is read again up to
    // this many times, this far apart (to about 2 s after the paste).
    static constexpr Milliseconds pasteRereadInterval{100};
    static constexpr int pasteRereads = 18;
    static constexpr Milliseconds guardChecks[] = {Milliseconds{120}, Milliseconds{350}, Milliseconds{800}};
    static constexpr qsizetype maxReselectUnits = 800;
    static constexpr int maxShiftSelectPresses = 800;
    static constexpr std::size_t menuCandidateLimit = 5000;
    // Bounds on one menu walk, so that a tree with cycles or millions of nodes ends.
    static constexpr std::size_t menuVisitLimit = 20000;
    static constexpr std::size_t menuDepthLimit = 32;

    explicit AccessibilityManager(Platform& platform, LastTargetProvider lastNonQuillmatePID = {});

    // ---- capture (nothing when skipped)
    QCoro::Task<std::optional<CaptureTarget>> captureSelectedText(std::optional<RunningApplication> preferredApp,
                                                                  StillWanted wanted = {});
    std::optional<AXSelectionCapture> captureFromElementOrAncestors(const AXElement& element, int maxDepth);

    // ---- typed reads (an absent, failed or mistyped read is nothing)
    std::optional<AXElement> readFocusedAXElement(const AXElement& element);
    // Nothing for a negative location or length.
    std::optional<TextRange> readAXRange(const AXElement& element, RangeAttribute attribute);
    std::optional<QString> readAXString(const AXElement& element, StringAttribute attribute);
    std::optional<bool> readAXBool(const AXElement& element, BoolAttribute attribute);
    // Trimmed; empty counts as nothing.
    std::optional<QString> readAXStringForRange(const AXElement& element, TextRange range);

    // ---- clipboard and menus
    std::vector<ClipboardItem> snapshotPasteboardItems(Clipboard& clipboard);
    QCoro::Task<void> performMenuCopy(ProcessId appPID);
    QCoro::Task<bool> performMenuPaste(ProcessId appPID);
    void collectMenuCopyCandidates(const AXElement& root, std::vector<AXMenuCopyCandidate>& into, std::size_t limit);
    void collectMenuShortcutCandidates(const AXElement& root, const QString& cmdChar,
                                       std::vector<AXMenuCopyCandidate>& into, std::size_t limit);
    QCoro::Task<KeyDelivery> simulateCopy(ProcessId appPID);
    QCoro::Task<KeyDelivery> simulatePaste(ProcessId appPID);

    // ---- replacement (nothing when skipped)
    QCoro::Task<std::optional<ReplacementResult>> replaceText(CaptureTarget target, QString correctedText,
                                                              StillWanted wanted);
    QCoro::Task<ReplacementResult> replaceText(CaptureTarget target, QString correctedText);
    QCoro::Task<bool> hasActiveSelectionByCopy(ProcessId appPID, QString correctedText, QString originalSelectedText);
    // Whether the corrected text went onto the clipboard.
    bool ensureCorrectedTextStaysOnClipboard(const QString& correctedText, const QString& originalSelectedText);
    // Shift-Left `times` times (at most 800), with a 1 ms pause after every 40th press.
    QCoro::Task<KeyDelivery> simulateShiftSelectLeft(ProcessId appPID, int times);

    bool openAccessibilitySettings();

    // Whether a capture or a replacement is under way or waiting.
    bool busy() const { return m_clipboardTurns.busy(); }
    // Ends once every capture and replacement asked for before has ended (so the user's clipboard is
    // back); none starts afterwards. For quitting.
    QCoro::Task<void> finishAndClose();

private:
    QCoro::Task<std::optional<CaptureTarget>> captureInTurn(std::optional<RunningApplication> preferredApp);
    QCoro::Task<ReplacementResult> replaceInTurn(CaptureTarget target, QString correctedText);
    std::optional<RunningApplication> chooseTargetApplication(const std::optional<RunningApplication>& preferredApp);
    QCoro::Task<void> activate(RunningApplication app);
    QCoro::Task<bool> isTargetFocused(ProcessId pid);
    // The program's focused element, or the system-wide one where that is the program's.
    std::optional<AXElement> focusedElement(ProcessId pid, std::optional<AXElement> applicationElement = std::nullopt);
    // Waits up to `limit` for a copy to replace `marker` on the clipboard; its text, or nothing.
    QCoro::Task<std::optional<QString>> copiedText(QString marker, Milliseconds limit);
    QCoro::Task<std::optional<CaptureTarget>> captureViaClipboard(RunningApplication app,
                                                                   std::optional<AXElement> focused,
                                                                   AXElement applicationElement);
    void restoreClipboard(const std::vector<ClipboardItem>& snapshot);
    // The Copy menu item and the copy keys; how many of the two reached the program.
    QCoro::Task<int> triggerCopy(ProcessId appPID, TerminalPolicy::Keys keys);
    // Whether the Copy menu item was pressed and the program took the press.
    QCoro::Task<bool> pressMenuCopy(ProcessId appPID);
    // Waits, at most one poll interval, until other programs have taken the clipboard `takes` times
    // in all.
    QCoro::Task<void> copiesLanded(std::uint64_t takes);
    // How the program takes copy keys, by its identifier and the element the selection is in.
    TerminalPolicy::Keys keysFor(const std::optional<QString>& bundleIdentifier, const std::optional<AXElement>& element);
    std::optional<AXElement> menuBar(ProcessId appPID);
    void collectMenuCandidates(const AXElement& root, QStringView key, std::vector<AXMenuCopyCandidate>& into,
                               std::size_t limit);
    // Whether the element's selected text or value now shows the corrected text, and, where the text
    // at the place of the `replaced` selection can be read, shows it there.
    bool showsText(const AXElement& element, const QString& correctedText, std::optional<TextRange> replaced);
    QCoro::Task<bool> showsPastedText(AXElement element, QString correctedText, std::optional<TextRange> replaced);
    // The element's text at `place`: over the range, else from the value; empty where the value is too
    // short to hold it, nothing where it cannot be read or the place starts beyond the text.
    std::optional<QString> textAt(const AXElement& element, TextRange place);
    // Whether the text starting at `location` is the corrected text; nothing where it cannot be read.
    std::optional<bool> correctionAt(const AXElement& element, std::int64_t location, const QString& correctedText);
    // Whether the original text still follows the correction put in at `replaced`.
    bool originalAfter(const AXElement& element, const TextRange& replaced, const QString& correctedText,
                       const QString& original);
    // Puts the selection back on `range` after a failed write moved it; false when it is elsewhere and
    // stays there.
    bool reselect(const AXElement& element, const std::optional<TextRange>& range);
    // The ending of an accepted accessibility write: verified, or unverified with its message.
    ReplacementResult checkedWrite(ReplacementStrategy strategy, const AXElement& element, const QString& correctedText,
                                   std::optional<TextRange> replaced);
    ReplacementResult finish(ReplacementResult result, const QString& correctedText, const QString& originalSelectedText);
    void line(const QString& text);

    Platform& m_platform;
    LastTargetProvider m_lastNonQuillmatePID;
    // How many of our clipboard copies (a capture or a probe) are under way. Only while one runs does
    // this hold anything; the clipboard guard stands aside meanwhile, or it would put the corrected
    // text in place of the running copy's marker and fake a copy that never happened.
    std::shared_ptr<int> m_copiesInFlight = std::make_shared<int>(0);
    SerialTurns m_clipboardTurns;
    std::optional<SerialTurns::Turn> m_closed;
};

} // namespace qm
