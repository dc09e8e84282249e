/*
 * Exercises selected-text capture against a simulated desktop whose virtual clock records every
 * sleep, key press, menu press and clipboard write, so each test can assert the exact waits and
 * side effects. The fixture supplies a shared desktop with an `editor` program and a `manager`;
 * `Scene` builds a separate desktop with one program and one text field for tests that vary per
 * case. Capture first reads the selection through accessibility, walking up from the focused
 * element, and only when that yields nothing copies through the program's menu and keys, polls the
 * clipboard and restores what the user had. The last group checks how copy and paste menu items
 * are found and ranked, and that menu walks stay within their bounds.
 */
#include "EngineFixture.h"

#include <limits>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Adds nothing to `EngineTest`; it only groups the capture tests under their own name.
class CaptureTest : public EngineTest {};

TEST_F(CaptureTest, ReadsTheFocusedSelectionThroughAccessibilityWithoutTouchingTheClipboard)
{
    // `TextRange` is location then length: characters 7 to 13 of the value are "wrold  ", and the
    // trailing spaces are trimmed from the text while the range is kept as {7, 7}.
    const NodeId field = desktop.addTextField(editor, u"Hello  wrold  again"_qs, TextRange{7, 7});
    // The user's clipboard holds something, so the unchanged write count below shows the
    // accessibility path never writes to it.
    desktop.userCopies(u"user clip"_qs);
    const int writesBefore = desktop.clipboardWrites();

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (CaptureTarget{desktop.element(field), u"Editor"_qs, editor, u"org.example.Editor"_qs,
                                      u"wrold"_qs, TextRange{7, 7}}));
    EXPECT_EQ(desktop.clipboardWrites(), writesBefore);
    EXPECT_TRUE(sleeps().empty()); // already active: no activation wait
    // A successful accessibility read logs only the one line naming the program and its
    // identifier, with no fallback line after it.
    EXPECT_EQ(desktop.diagnostics(),
              std::vector<QString>{u"Quillmate: Attempting capture from Editor (org.example.Editor)"_qs});
}

TEST_F(CaptureTest, ActivatesAnInactiveTargetAndWaits150ms)
{
    const ProcessId other = desktop.addApplication({u"Other"_qs, u"org.example.Other"_qs});
    desktop.addTextField(editor, u"abc"_qs, TextRange{0, 3});
    // Another program is frontmost, so the editor is inactive and must be activated before
    // reading.
    desktop.bringToFront(other);
    ASSERT_TRUE(capture(app(editor)));
    EXPECT_EQ(sleeps(), std::vector<Milliseconds>{150ms});
    EXPECT_EQ(desktop.frontmost(), editor);

    // A refused activation costs no wait, and the capture goes on.
    desktop.bringToFront(other);
    // The program now refuses activation, so the recorded sleeps must stay at the single 150 ms
    // from the first capture.
    desktop.app(editor).acceptsActivation = false;
    EXPECT_EQ(capture(app(editor))->selectedText, u"abc"_qs);
    EXPECT_EQ(sleeps(), std::vector<Milliseconds>{150ms});
}

TEST_F(CaptureTest, AProgramWithoutANameIsLoggedAsUnknownAndRecordedAsActiveApp)
{
    // Empty name and no bundle identifier: the log says "Unknown App (no-id)", but the returned
    // target carries "Active App" and an empty identifier.
    Scene scene(QString(), std::nullopt, u"text"_qs, TextRange{0, 4});
    const auto target = scene.capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->appName, u"Active App"_qs);
    EXPECT_EQ(target->bundleIdentifier, std::nullopt);
    EXPECT_EQ(scene.d.diagnostics(), std::vector<QString>{u"Quillmate: Attempting capture from Unknown App (no-id)"_qs});
}

TEST_F(CaptureTest, OpensTheAccessibilitySettings)
{
    EXPECT_TRUE(manager.openAccessibilitySettings());
    EXPECT_EQ(desktop.settingsOpened, 1);
}

// Order checked: a preferred program wins unless it is ourselves, then the frontmost program
// unless that is ourselves, then the remembered pid, then the first regular, visible program.
TEST_F(CaptureTest, ChoosesTheTargetApplicationByItsRules)
{
    // Carries the desktop's own bundle identifier, so it counts as ourselves and is never read
    // from.
    const ProcessId self = desktop.addApplication({u"Quillmate"_qs, desktop.ownBundleIdentifier});
    const ProcessId hidden = desktop.addApplication({u"Hidden"_qs, u"org.example.Hidden"_qs, ActivationPolicy::regular, true});
    const ProcessId accessory = desktop.addApplication({u"Tray"_qs, u"org.example.Tray"_qs, ActivationPolicy::accessory});
    const ProcessId remembered = desktop.addApplication({u"Remembered"_qs, u"org.example.Remembered"_qs});
    // Every program gets a readable field, so any choice yields a target and its `appPID` alone
    // tells which program was chosen.
    for (ProcessId pid : {editor, self, hidden, accessory, remembered})
        desktop.addTextField(pid, u"text of "_qs + QString::number(pid), TextRange{0, 4});

    // A fresh manager per call, whose remembered-pid provider returns `lastPID`, so no state
    // carries over between checks.
    auto targetApp = [&](std::optional<RunningApplication> preferred, std::optional<ProcessId> lastPID) {
        AccessibilityManager m(desktop.platform(), [lastPID] { return lastPID; });
        const auto target = clock().run(m.captureSelectedText(std::move(preferred)));
        return target ? std::optional(target->appPID) : std::nullopt;
    };

    EXPECT_EQ(targetApp(app(remembered), std::nullopt), remembered); // preferred wins
    desktop.bringToFront(editor);
    EXPECT_EQ(targetApp(app(self), std::nullopt), editor); // ourselves: the frontmost instead
    desktop.bringToFront(self);
    EXPECT_EQ(targetApp(app(self), remembered), remembered); // then the remembered one
    desktop.bringToFront(self);
    EXPECT_EQ(targetApp(std::nullopt, 99999), editor); // a remembered pid that is gone: first regular, visible one
    desktop.bringToFront(self);
    // With the editor gone, only ourselves, the hidden, the accessory and the remembered program
    // remain, so the remembered one is the first that qualifies.
    desktop.quit(editor);
    EXPECT_EQ(targetApp(std::nullopt, std::nullopt), remembered); // hidden and accessory programs are passed over
    desktop.quit(remembered);
    desktop.bringToFront(self);
    // With the remembered program gone too, nothing qualifies and the capture ends with the error
    // line.
    EXPECT_EQ(targetApp(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(desktop.diagnostics().back(), u"Quillmate: Error - Could not identify a target application to read from."_qs);
}

TEST_F(CaptureTest, ResolvesEachSourceOfAnElement)
{
    struct Case {
        const char* name;
        QString value;
        TextRange selection;
        bool reportsSelectedText;
        bool reportsStringForRange;
        std::optional<TextRange> rangeOverride;
        std::optional<QString> selectedTextOverride;
        std::optional<QString> expected; // nothing: the clipboard fallback ran instead
    };
    // Location and length both at the int64 maximum: their sum cannot be represented, and the case
    // expects no text.
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"value and range only", u"  one two  "_qs, {1, 5}, false, false, {}, {}, u"one"_qs},
        {"string for range", u"one two"_qs, {4, 3}, false, true, {}, {}, u"two"_qs},
        {"white-space selected text falls through", u"one two"_qs, {4, 3}, true, false, {}, u"  \n"_qs, u"two"_qs},
        {"range of length 0", u"one two"_qs, {3, 0}, false, false, {}, {}, std::nullopt},
        {"range outside the value", u"one two"_qs, {0, 0}, false, false, TextRange{5, 10}, {}, std::nullopt},
        {"absurd range", u"one two"_qs, {0, 0}, false, false, TextRange{big, big}, {}, std::nullopt},
        {"negative range", u"one two"_qs, {0, 0}, false, false, TextRange{-2, 4}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Scene scene(u"App"_qs, std::nullopt, c.value, c.selection);
        sim::SimNode& node = scene.node();
        // Reporting selected text is switched on whenever an override is given, so the override is
        // actually served.
        node.reportsSelectedText = c.reportsSelectedText || c.selectedTextOverride;
        node.selectedTextOverride = c.selectedTextOverride;
        node.reportsStringForRange = c.reportsStringForRange;
        node.rangeOverride = c.rangeOverride;
        // The program never answers a copy, so a case that expects nothing proves every
        // accessibility source was refused rather than the clipboard supplying text.
        scene.d.app(scene.pid).copy.never = true;
        const auto target = scene.capture();
        EXPECT_EQ(target ? std::optional(target->selectedText) : std::nullopt, c.expected) << c.name;
        if (target) {
            // The recorded element is the field itself, whichever attribute supplied the text.
            EXPECT_EQ(target->element, scene.d.element(scene.field)) << c.name;
        }
    }
}

TEST_F(CaptureTest, WalksUpToTwelveAncestors)
{
    // Depths 1 and 12 must reach the field holding the text; depth 13 is one ancestor past the
    // walk's limit.
    for (int depth : {1, 12, 13}) {
        Scene scene(u"App"_qs, std::nullopt, u"ancestor text"_qs, TextRange{0, 8}, false);
        sim::SimDesktop& d = scene.d;
        const NodeId holder = scene.field;
        NodeId leaf = holder;
        // Each new element is a child of the previous one, so after `depth` steps the leaf sits
        // `depth` levels below the holder.
        for (int i = 0; i < depth; ++i) leaf = d.addElement(scene.pid, leaf);
        d.focus(scene.pid, leaf);
        // No copy lands, so at depth 13 nothing can come from the clipboard either.
        d.app(scene.pid).copy.never = true;
        const auto target = scene.capture();
        if (depth <= 12) {
            ASSERT_TRUE(target) << depth;
            EXPECT_EQ(target->element, d.element(holder));
            EXPECT_EQ(target->selectedTextRange, (TextRange{0, 8}));
            EXPECT_EQ(target->selectedText, u"ancestor"_qs);
        } else {
            EXPECT_FALSE(target) << depth;
        }
    }
    // A negative remaining depth yields nothing, even for an element that exists.
    EXPECT_FALSE(manager.captureFromElementOrAncestors(desktop.element(desktop.applicationElement(editor)), -1));
}

TEST_F(CaptureTest, ClipboardFallbackCopiesRestoresAndRecordsTheFocusedElement)
{
    const NodeId field = desktop.addTextField(editor, u"pick me please"_qs, TextRange{0, 7});
    // Accessibility reports no selection, so capture falls back to the clipboard, as the last
    // diagnostic line shows.
    hideSelection(desktop.node(field));
    desktop.addEditMenu(editor);
    // Several items, several types and binary data, so restoring must bring back each item with
    // all of its types.
    const std::vector<ClipboardItem> before{
        ClipboardItem{{{ClipboardType::html, "<b>x</b>"}, {ClipboardType::plainText, "x"}}},
        ClipboardItem{{{ClipboardType::png, QByteArray("\x89PNG", 4)}}},
    };
    desktop.clipboardItems() = before;

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (CaptureTarget{desktop.element(field), u"Editor"_qs, editor, u"org.example.Editor"_qs,
                                      u"pick me"_qs, TextRange{0, 7}}));
    EXPECT_EQ(desktop.clipboardItems(), before);
    // Two 120 ms waits on an already active program: one after the copy is triggered, then one
    // poll that finds the copy.
    EXPECT_EQ(sleeps(), (std::vector<Milliseconds>{120ms, 120ms}));
    // Both triggers fire: the Copy key and, checked below, a press of the menu's Copy item.
    EXPECT_EQ(keys(), std::vector<KeyPress>{KeyPress::Copy});
    ASSERT_EQ(desktop.pressedElements().size(), 1u);
    EXPECT_EQ(desktop.node(desktop.pressedElements()[0]).title, u"Copy"_qs);
    EXPECT_EQ(desktop.diagnostics().back(), u"Quillmate: AX failed, trying Clipboard fallback for Editor..."_qs);
}

// Where the desktop tells when another program takes the clipboard, the copy is read the moment it
// lands, not at the next poll. The program copies twice (its Copy item, then Ctrl+C 5 ms later), and
// the second copy is awaited before the user's clipboard comes back, or it would land on it; when
// the second never comes, one poll interval after the first is the limit.
TEST_F(CaptureTest, WhereTheDesktopTellsOfCopiesEachIsAwaitedNotPolled)
{
    struct Case {
        const char* name;
        // The program answers every copy request this long after it arrives.
        Milliseconds delay; // from each request to its copy
        bool menuCopies;    // the Copy item copies (else the press is taken but does nothing)
        Milliseconds ends;  // when the capture is back, restored
    };
    const Case cases[] = {
        {"both copies at once", 0ms, true, 5ms},
        {"both copies late", 300ms, true, 305ms},
        {"only Ctrl+C copies", 30ms, false, 35ms + AccessibilityManager::capturePollInterval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(u"Editor"_qs, u"org.example.Editor"_qs, u"pick me please"_qs, TextRange{0, 7});
        hideSelection(scene.node());
        // Turns on the desktop's notice of a new clipboard owner, so the capture wakes when a copy
        // lands instead of waiting for a poll.
        scene.d.tellsClipboardOwners = true;
        scene.d.app(scene.pid).copy.delay = c.delay;
        const NodeId bar = scene.d.addMenuBar(scene.pid);
        // Edit > Copy on key "c" with modifier 256, enabled; with `MenuAction::none` the press is
        // accepted but copies nothing.
        scene.d.addMenuItem(scene.d.addMenuItem(bar, {u"Edit"_qs}),
                            {u"Copy"_qs, u"c"_qs, 256, true, c.menuCopies ? sim::MenuAction::copy : sim::MenuAction::none});
        const std::vector<ClipboardItem> before{textItem(u"the user's"_qs)};
        scene.d.clipboardItems() = before;

        // E.g. "both copies late": Ctrl+C goes out 5 ms after the menu press, its copy lands at
        // 305 ms, and only then is the user's clipboard put back.
        const auto target = scene.capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->selectedText, u"pick me"_qs);
        EXPECT_EQ(scene.d.clock().now(), c.ends);
        EXPECT_EQ(scene.d.clipboardItems(), before);
        // Running every pending event shows no late copy from the capture lands on the restored
        // clipboard.
        scene.d.clock().runUntilIdle(); // nothing of the capture's lands later
        EXPECT_EQ(scene.d.clipboardItems(), before);
        // A press that does nothing is no copy request, so the count drops to the single Ctrl+C.
        EXPECT_EQ(scene.d.app(scene.pid).copyRequests, c.menuCopies ? 2 : 1);
    }
}

// A desktop that offers no way to send keys: no key, no marker, the clipboard untouched, and a reason.
TEST_F(CaptureTest, WithoutAWayToSendKeysTheClipboardFallbackSendsNothing)
{
    const NodeId field = desktop.addTextField(editor, u"pick me please"_qs, TextRange{0, 7});
    hideSelection(desktop.node(field));
    // The desktop offers no way to send keys, so the fallback must stop before touching the
    // clipboard.
    desktop.keysUnavailable = true;
    const std::vector<ClipboardItem> before{ClipboardItem{{{ClipboardType::plainText, "mine"}}}};
    desktop.clipboardItems() = before;

    EXPECT_FALSE(capture());
    EXPECT_EQ(desktop.clipboardItems(), before);
    // Not even a marker is written before the fallback gives up.
    EXPECT_EQ(desktop.clipboardWrites(), 0);
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(desktop.pressedElements().empty());
    EXPECT_TRUE(desktop.diagnostics().back().contains(u"No way to send keys"_qs)) << desktop.diagnostics().back().toStdString();
}

// A program may report the focus on one of its panes while the shortcut's keys are down (Gecko for
// some 25 ms): the copy comes from the element that has the focus again by the time it lands.
TEST_F(CaptureTest, ClipboardFallbackRecordsTheElementFocusedWhenTheCopyLands)
{
    // The field is added without the focus, so the empty pane that follows holds it when the
    // capture starts.
    const NodeId field = desktop.addTextField(editor, u"pick me please"_qs, TextRange{0, 7}, std::nullopt, false);
    hideSelection(desktop.node(field));
    const NodeId pane = desktop.addTextField(editor, u""_qs, std::nullopt);
    hideSelection(desktop.node(pane));
    // The copy lands at 30 ms; the field regains the focus at 25 ms, 5 ms earlier, and is the
    // element recorded.
    desktop.app(editor).copy.delay = 30ms;
    desktop.clock().after(25ms, [&] { desktop.app(editor).focused = field; });

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->element, desktop.element(field));
    EXPECT_EQ(target->selectedText, u"pick me"_qs);
    EXPECT_EQ(target->selectedTextRange, (TextRange{0, 7}));
}

// Another program holding the clipboard can refuse the restore: it is tried once more, and the
// diagnostics say how it ended.
TEST_F(CaptureTest, ClipboardRestoreRefusedIsRetriedOnceAndReported)
{
    struct Case {
        int refusals;
        bool restored;
        QString last;
    };
    const Case cases[] = {
        {1, true, u"Quillmate: Clipboard restored on the retry."_qs},
        {2, false, u"Quillmate: Clipboard restore failed again; the clipboard was not restored."_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusals);
        Scene scene(u"App"_qs, std::nullopt, u"copied"_qs, TextRange{0, 6});
        hideSelection(scene.node());
        scene.d.clipboardItems() = {textItem(u"keep me"_qs)};
        auto& desktopOfScene = scene.d;
        // The refusals begin at the copy itself, so the copy succeeds and only the restore writes
        // are refused: one refusal is used up by the first try, two by the retry as well.
        scene.d.app(scene.pid).copy.format = [&desktopOfScene, refusals = c.refusals](const QString& selected) {
            desktopOfScene.refusedClipboardWrites = refusals; // from the copy on, until the restore
            return std::vector<ClipboardItem>{textItem(selected)};
        };
        ASSERT_TRUE(scene.capture());
        // The user's item is back only when the retry went through.
        EXPECT_EQ(scene.d.clipboardItems() == std::vector<ClipboardItem>{textItem(u"keep me"_qs)}, c.restored);
        const auto& lines = scene.d.diagnostics();
        ASSERT_GE(lines.size(), 2u);
        // Both outcomes log the retry line just before the final line.
        EXPECT_EQ(lines[lines.size() - 2], u"Quillmate: Clipboard restore failed, retrying once."_qs);
        EXPECT_EQ(lines.back(), c.last);
    }
}

TEST_F(CaptureTest, ClipboardFallbackReadsRichCopies)
{
    // Neither copy carries plain text, so the fallback must turn HTML, with its entity, and RTF,
    // with its font table and bold codes, into the same plain string.
    const std::pair<QString, QByteArray> formats[] = {
        {ClipboardType::html, "<p>rich &amp; <b>bold</b></p>"},
        {ClipboardType::rtf, "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 rich & \\b bold\\b0}"},
    };
    for (const auto& [type, bytes] : formats) {
        Scene scene(u"App"_qs, std::nullopt, u"rich & bold"_qs, TextRange{0, 11});
        hideSelection(scene.node());
        // Replaces the program's copy with one item holding only the rich type.
        scene.d.app(scene.pid).copy.format = [type, bytes](const QString&) {
            return std::vector<ClipboardItem>{ClipboardItem{{{type, bytes}}}};
        };
        const auto target = scene.capture();
        ASSERT_TRUE(target) << type.toStdString();
        EXPECT_EQ(target->selectedText, u"rich & bold"_qs) << type.toStdString();
        EXPECT_TRUE(scene.d.clipboardItems().empty()); // it was empty before
    }
}

TEST_F(CaptureTest, ClipboardFallbackGivesUpAfterTwentyPollsAndRestores)
{
    // No name and no identifier, which the diagnostics show as "Unknown App (no-id)" and "app".
    const ProcessId slow = desktop.addApplication({u""_qs, std::nullopt});
    // Activation is accepted but the program never becomes active.
    desktop.app(slow).becomesActive = false; // accepts activation but never comes forward
    desktop.app(slow).copy.never = true;
    desktop.clipboardItems() = {textItem(u"keep me"_qs)};

    EXPECT_FALSE(capture(app(slow)));
    // The 120 ms wait after the trigger and then one 120 ms poll per attempt; after attempts 4 and
    // 10 a 150 ms wait comes before a repeated Copy key.
    std::vector<Milliseconds> expected{150ms, 150ms, 120ms};
    for (int attempt = 0; attempt < 20; ++attempt) {
        expected.push_back(120ms);
        if (attempt == 4 || attempt == 10) expected.push_back(150ms);
    }
    EXPECT_EQ(sleeps(), expected);
    // 21 × 120 ms = 2520 ms for the wait and 20 polls, plus four 150 ms waits: two before the
    // fallback and one before each repeat.
    EXPECT_EQ(totalSleep(), 2520ms + 4 * 150ms);
    // The first Copy key plus the repeats after attempts 4 and 10.
    EXPECT_EQ(keys(), (std::vector<KeyPress>(3, KeyPress::Copy)));
    EXPECT_EQ(desktop.clipboardItems(), std::vector<ClipboardItem>{textItem(u"keep me"_qs)});
    EXPECT_EQ(desktop.diagnostics(), (std::vector<QString>{u"Quillmate: Attempting capture from Unknown App (no-id)"_qs,
                                                           u"Quillmate: AX failed, trying Clipboard fallback for app..."_qs}));
}

TEST_F(CaptureTest, ACopyThatLandsOnlyAfterTheRepeatAtAttemptFourSucceedsAtAttemptFive)
{
    const NodeId field = desktop.addTextField(editor, u"late"_qs, TextRange{0, 4});
    hideSelection(desktop.node(field));
    // Only the second copy request lands, and that request is the repeat sent after attempt 4.
    desktop.app(editor).copy.landsFromAttempt = 2; // no menu: one request per trigger
    desktop.clipboardItems().clear();

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, u"late"_qs);
    // No activation wait, since the editor is already active: seven 120 ms sleeps in all.
    EXPECT_EQ(sleeps(), std::vector<Milliseconds>(1 + 6, 120ms)); // the wait, then attempts 0 to 5
    EXPECT_EQ(keys(), (std::vector<KeyPress>(2, KeyPress::Copy)));
    // The clipboard was empty before, and the restore leaves it empty.
    EXPECT_TRUE(desktop.clipboardItems().empty());
}

TEST_F(CaptureTest, WithoutAnyFocusedElementTheFallbackRecordsTheApplicationElement)
{
    // No focused element in the program and none system-wide, so no accessibility source exists
    // and no element can be recorded from a focus.
    desktop.focus(editor, std::nullopt);
    desktop.systemWideReportsFocus = false;
    desktop.app(editor).copy.format = [](const QString&) { return std::vector<ClipboardItem>{}; };
    desktop.app(editor).copy.never = false;
    // The program has no focused element, so the simulated copy has nothing; let the user's copy land instead.
    clock().schedule(300ms, [this] { desktop.userCopies(u"copied"_qs); });
    const auto target = capture();
    ASSERT_TRUE(target);
    // Without any focused element the application element is recorded, with no range.
    EXPECT_EQ(target->element, desktop.element(desktop.applicationElement(editor)));
    EXPECT_EQ(target->selectedTextRange, std::nullopt);
    EXPECT_EQ(target->selectedText, u"copied"_qs);
}

TEST_F(CaptureTest, TheSystemWideFocusIsTheSecondChoiceOnlyInTheTargetProgram)
{
    const ProcessId other = desktop.addApplication({u"Other"_qs, std::nullopt});
    // The field is added without the focus and the program's focus is cleared next, so the
    // system-wide focus is the only way to reach it.
    const NodeId inTarget = desktop.addTextField(editor, u"in the target"_qs, TextRange{0, 2}, std::nullopt, false);
    const NodeId elsewhere = desktop.addTextField(other, u"from another program"_qs, TextRange{0, 4});
    desktop.focus(editor, std::nullopt);

    desktop.systemWideFocusOverride = inTarget;
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->element, desktop.element(inTarget));
    // Range {0, 2} of "in the target" gives "in".
    EXPECT_EQ(target->selectedText, u"in"_qs);

    // Another program's focus is neither read nor recorded: the capture goes to the clipboard, whose
    // copy finds nothing in the target.
    desktop.systemWideFocusOverride = elsewhere;
    EXPECT_EQ(capture(), std::nullopt);
    // The copy goes only to the target program; the other program receives no copy request.
    EXPECT_EQ(desktop.app(other).copyRequests, 0);
}

// ---------------------------------------------------------------- menus

class MenuTest : public EngineTest {};

TEST_F(MenuTest, PressesTheBestCopyItemAndTheFirstOfEqualOnes)
{
    // Candidates: a disabled Copy, "Copy Link", an uppercase "C" Copy with no modifiers, a plain
    // Copy, and "Copy Style" with an extra modifier bit.
    const NodeId bar = desktop.addMenuBar(editor);
    const NodeId edit = desktop.addMenuItem(bar, {u"Edit"_qs});
    desktop.addMenuItem(edit, {u"Copy"_qs, u"c"_qs, 256, false, sim::MenuAction::copy}); // disabled
    desktop.addMenuItem(edit, {u"Copy Link"_qs, u"c"_qs, 256});
    const NodeId first = desktop.addMenuItem(edit, {u"Copy"_qs, u"C"_qs, std::nullopt});
    desktop.addMenuItem(edit, {u"Copy"_qs, u"c"_qs, 256});
    desktop.addMenuItem(edit, {u"Copy Style"_qs, u"c"_qs, 256 | 2048});
    clock().run(manager.performMenuCopy(editor));
    // Only the first enabled item titled exactly "Copy" is pressed; the later equal item, the
    // longer titles and the disabled one are not.
    EXPECT_EQ(desktop.pressedElements(), std::vector<NodeId>{first});
}

TEST_F(MenuTest, AnItemOfAnotherCommandOnTheKeyIsNeverPressedTheKeysAreSentInstead)
{
    // LibreOffice Writer with nothing selected: Copy is disabled, Shift+Ctrl+C inserts a column break.
    const NodeId bar = desktop.addMenuBar(editor);
    const NodeId edit = desktop.addMenuItem(bar, {u"Edit"_qs});
    // Copy on "c" is disabled, and the only enabled item on "c" with modifiers 256 | 512 is
    // another command.
    desktop.addMenuItem(edit, {u"Copy"_qs, u"c"_qs, 256, false, sim::MenuAction::copy});
    desktop.addMenuItem(edit, {u"Insert Column Break"_qs, u"c"_qs, 256 | 512, true});
    desktop.addMenuItem(edit, {u"Paste Special"_qs, u"v"_qs, 256 | 512, false});
    desktop.addMenuItem(edit, {u"Insert Comment"_qs, u"v"_qs, 256 | 2048, true});
    desktop.app(editor).copy.never = true;
    clock().run(manager.performMenuCopy(editor));
    // The paste items are disabled or on other modifiers, so no paste item is pressed.
    EXPECT_FALSE(clock().run(manager.performMenuPaste(editor)));
    EXPECT_TRUE(desktop.pressedElements().empty());

    // Clearing the focus makes accessibility fail, so the capture reaches the clipboard fallback.
    desktop.focus(editor, std::nullopt);
    EXPECT_FALSE(capture());
    EXPECT_TRUE(desktop.pressedElements().empty());
    // Three Copy keys: the first and the repeats after attempts 4 and 10, as in the give-up test.
    EXPECT_EQ(keys(), std::vector<KeyPress>(3, KeyPress::Copy)) << "the synthesised copy is all the program gets";
}

TEST_F(MenuTest, PasteReportsWhetherTheItemAcceptedThePress)
{
    EXPECT_FALSE(clock().run(manager.performMenuPaste(editor))); // no menu bar
    const NodeId bar = desktop.addMenuBar(editor);
    const NodeId edit = desktop.addMenuItem(bar, {u"Edit"_qs});
    EXPECT_FALSE(clock().run(manager.performMenuPaste(editor))); // no candidate
    const NodeId off = desktop.addMenuItem(edit, {u"Paste"_qs, u"v"_qs, 256, false});
    EXPECT_FALSE(clock().run(manager.performMenuPaste(editor))); // no choice
    // Enabled but refusing the press: paste still reports failure.
    desktop.node(off).enabled = true;
    desktop.node(off).pressAccepted = false;
    EXPECT_FALSE(clock().run(manager.performMenuPaste(editor))); // refused
    desktop.node(off).pressAccepted = true;
    EXPECT_TRUE(clock().run(manager.performMenuPaste(editor)));
    EXPECT_EQ(desktop.pressedElements(), std::vector<NodeId>{off});
}

TEST_F(MenuTest, CollectionIsDepthFirstAndStopsAtTheLimit)
{
    const NodeId bar = desktop.addMenuBar(editor);
    const NodeId file = desktop.addMenuItem(bar, {u"File"_qs});
    // The key " c " has surrounding spaces and still counts as a copy shortcut.
    const NodeId a = desktop.addMenuItem(file, {u"A"_qs, u" c "_qs});
    const NodeId sub = desktop.addMenuItem(a, {u"Sub"_qs, u"x"_qs});
    const NodeId b = desktop.addMenuItem(sub, {u"B"_qs, u"C"_qs});
    const NodeId c = desktop.addMenuItem(file, {u"C"_qs, u"c"_qs, 0, true});
    desktop.addMenuItem(file, {u"Paste"_qs, u"v"_qs});

    std::vector<AXMenuCopyCandidate> found;
    manager.collectMenuCopyCandidates(desktop.element(bar), found, 5000);
    // Depth-first order: A, then B inside A's submenu, then C; "Sub" and "Paste" are not on key c.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].element, desktop.element(a));
    EXPECT_EQ(found[1].element, desktop.element(b));
    EXPECT_EQ(found[2].element, desktop.element(c));
    // The candidate keeps title, key, modifiers and enabled as read; the key is not uppercased.
    EXPECT_EQ(found[2].candidate, (MenuCopyCandidate{u"C"_qs, u"c"_qs, 0, true}));

    found.clear();
    // The limit caps the number collected: two of the three are returned.
    manager.collectMenuCopyCandidates(desktop.element(bar), found, 2);
    EXPECT_EQ(found.size(), 2u);
    found.clear();
    // The key "V" finds the item on "v", so the match ignores case.
    manager.collectMenuShortcutCandidates(desktop.element(bar), u"V"_qs, found, 5000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].candidate.title, u"Paste"_qs);
}

TEST_F(MenuTest, CyclesAndHugeTreesEndAtTheBounds)
{
    const NodeId bar = desktop.addMenuBar(editor);
    const NodeId menu = desktop.addMenuItem(bar, {u"Loop"_qs});
    desktop.addMenuItem(menu, {u"Copy"_qs, u"c"_qs, 256});
    const NodeId inner = desktop.addMenuItem(menu, {u"Inner"_qs});
    // The inner item lists the menu itself and the menu bar as children, so a walk without bounds
    // would never end.
    desktop.node(inner).children.push_back(menu); // the menu contains itself
    desktop.node(inner).children.push_back(bar);

    std::vector<AXMenuCopyCandidate> found;
    manager.collectMenuCopyCandidates(desktop.element(bar), found, 5000);
    // Collection still ends, with at least the one Copy item and no more than the limit.
    EXPECT_GE(found.size(), 1u);
    EXPECT_LE(found.size(), 5000u);

    // A wide tree of plain items: the walk examines no more than its visit bound.
    const NodeId wide = desktop.addMenuItem(bar, {u"Wide"_qs});
    for (int i = 0; i < 50000; ++i) desktop.addMenuItem(wide, {u"Item"_qs});
    // The loop is removed, so the wide submenu is all the walk has left to examine.
    desktop.node(inner).children.clear();
    found.clear();
    const std::size_t readsBefore = desktop.stringReads();
    manager.collectMenuShortcutCandidates(desktop.element(bar), u"z"_qs, found, 5000);
    EXPECT_TRUE(found.empty());
    // One shortcut read per visited item, so the count of reads equals the visit limit exactly
    // even with 50000 items present.
    EXPECT_EQ(desktop.stringReads() - readsBefore, AccessibilityManager::menuVisitLimit); // one shortcut read each

    // Many matching items: never more than the limit.
    for (int i = 0; i < 6000; ++i) desktop.addMenuItem(menu, {u"Copy"_qs, u"c"_qs, 256});
    found.clear();
    manager.collectMenuCopyCandidates(desktop.element(bar), found, 5000);
    EXPECT_EQ(found.size(), 5000u);
}

} // namespace
} // namespace qm
