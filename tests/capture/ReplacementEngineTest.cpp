/*
 * Tests the replacement engine against a simulated desktop. Each case puts a misspelling in a text
 * field, asks the engine to replace the captured selection, and then checks several things: the
 * strategy and outcome it reports, the field's final text, the keys and menu items it pressed, the
 * clock's sleeps and scheduled delays, and what is left on the clipboard. The ReplaceTest fixture
 * owns one desktop with an editor field. Table-driven tests build a fresh Scene per case, so no
 * case sees another's writes, keys or clipboard. The terminal tests check capture first and then
 * that replacing in a terminal sends it no key at all.
 */
#include "EngineFixture.h"

#include <algorithm>
#include <functional>

namespace qm {
namespace {

using S = ReplacementStrategy;
using O = ReplacementOutcome;

// "Hello " is 6 UTF-16 units, so TextRange{6, 5} covers exactly "wrold"; replacing it gives "Hello
// world, and more", the text most cases expect.
const QString wrongText = QStringLiteral("Hello wrold, and more");
// After every replacement, whatever its outcome, the clipboard is expected to end up holding this
// text.
const QString corrected = QStringLiteral("world");

// Fixture built on the fixture's single desktop; target() describes the same selection the field
// was created with, so the engine sees a capture that matches the field.
class ReplaceTest : public EngineTest {
protected:
    // Created with "wrold" selected, so the accessible writes, the copy probe and the caret checks
    // all start from a consistent selection.
    NodeId field = desktop.addTextField(editor, wrongText, TextRange{6, 5});

    CaptureTarget target()
    {
        // The identifier and selected text are fixed here; tests that need another selection copy
        // this target and overwrite its text and range.
        return CaptureTarget{desktop.element(field), u"Editor"_qs, editor, u"org.example.Editor"_qs, u"wrold"_qs,
                             TextRange{6, 5}};
    }
    // A field that reports no value reads as an empty string, so comparisons never dereference an
    // empty optional.
    QString value() { return desktop.node(field).value.value_or(QString()); }
    // Runs the guard's checks too.
    ReplacementResult apply(const CaptureTarget& t, const QString& text = corrected)
    {
        auto r = replace(t, text);
        // The clipboard guard schedules checks after replace returns; running the clock until idle
        // lets them finish before any test reads the clipboard.
        clock().runUntilIdle();
        return r;
    }
};

TEST_F(ReplaceTest, AccessibilityWritesEndWithTheirStrategyAndOutcome)
{
    // One row per write behaviour: setup mutates the field before the replacement, expected is the
    // reported result, and value is the field text after the clock runs idle.
    struct Case {
        const char* name;
        std::function<void(sim::SimNode&)> setup;
        ReplacementResult expected;
        QString value;
    };
    const auto writeUnverified = ReplacementMessage::writeUnverified;
    // Used to build a range whose start plus length overflows std::int64_t, so the engine must
    // reject it rather than compute an end.
    const auto big = std::numeric_limits<std::int64_t>::max();
    // The caret row shows a zero-length selection at 6: "world" is inserted before "wrold", giving
    // "Hello worldwrold, and more", and that still counts as verified. An ignored value write
    // stays unverified with no selected-text write after it; a refused one falls back to the
    // selected-text write.
    const Case cases[] = {
        {"value-range write", [](sim::SimNode&) {}, {S::axValueRange, O::verified, {}}, u"Hello world, and more"_qs},
        {"range no longer readable: the captured one",
         [](sim::SimNode& n) { n.reportsRange = false; }, {S::axValueRange, O::verified, {}}, u"Hello world, and more"_qs},
        {"caret: inserted at the caret", [](sim::SimNode& n) { n.selection = TextRange{6, 0}; },
         {S::axValueRange, O::verified, {}}, u"Hello worldwrold, and more"_qs},
        {"value write ignored: unverified, no second write",
         [](sim::SimNode& n) { n.valueWrite = sim::WriteBehavior::acceptedIgnored; },
         {S::axValueRange, O::unverified, writeUnverified}, wrongText},
        {"value write refused: selected-text write",
         [](sim::SimNode& n) { n.valueWrite = sim::WriteBehavior::refused; }, {S::axSelectedText, O::verified, {}},
         u"Hello world, and more"_qs},
        {"absurd range: selected-text write",
         [](sim::SimNode& n) { n.rangeOverride = TextRange{big - 1, big}; }, {S::axSelectedText, O::verified, {}},
         u"Hello world, and more"_qs},
        {"no value: selected-text write, nothing to read back", [](sim::SimNode& n) { n.reportsValue = false; },
         {S::axSelectedText, O::unverified, writeUnverified}, u"Hello world, and more"_qs},
        {"selected-text write ignored",
         [](sim::SimNode& n) {
             // Both writes misbehave differently: the value write is refused, so the selected-text
             // write runs, and it is accepted but changes nothing, leaving the text as it was and
             // the result unverified.
             n.valueWrite = sim::WriteBehavior::refused;
             n.selectedTextWrite = sim::WriteBehavior::acceptedIgnored;
         },
         {S::axSelectedText, O::unverified, writeUnverified}, wrongText},
    };
    // A fresh Scene per case keeps the previous case's setup, key log and diagnostics out of the
    // next.
    for (const Case& c : cases) {
        Scene scene(u"Editor"_qs, std::nullopt, wrongText, TextRange{6, 5}); // no identifier: writes allowed
        sim::SimDesktop& d = scene.d;
        const NodeId f = scene.field;
        // Setup runs on the live node before replace, so the engine meets the changed behaviour on
        // its first call.
        c.setup(d.node(f));
        EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected), c.expected) << c.name;
        d.clock().runUntilIdle();
        EXPECT_EQ(d.node(f).value, c.value) << c.name;
        // Even a verified accessible write leaves the corrected text on the clipboard.
        EXPECT_EQ(d.platform().clipboard.string(), corrected) << c.name;
        // Neither accessible strategy synthesises a key, so the key log stays empty in every row.
        EXPECT_TRUE(d.keyLog().empty()) << c.name;
        EXPECT_TRUE(d.clock().sleeps().empty()) << c.name;
        // No sleeps, only three scheduled delays: the clipboard guard's checks at 120, 350 and 800
        // ms, the same ones the guard test below expects on its own.
        EXPECT_EQ(d.clock().delays(), (std::vector<Milliseconds>{120ms, 350ms, 800ms})) << c.name;
        // The success diagnostic is logged once only when the selected-text write was the strategy
        // chosen; a value-range write logs none.
        const bool selectedTextWrite = c.expected.strategy == S::axSelectedText;
        EXPECT_EQ(std::count(d.diagnostics().begin(), d.diagnostics().end(), u"Quillmate: AX Write reported success."_qs),
                  selectedTextWrite ? 1 : 0)
            << c.name;
    }
}

TEST_F(ReplaceTest, RichWebEditorsGoStraightToAGuardedPaste)
{
    // Both identifiers are treated as rich web editors, so neither accessible write is tried and
    // the engine goes straight to the paste.
    for (const QString& id : {u"com.google.Chrome"_qs, u"com.example.gmail-desktop"_qs}) {
        Scene scene(u"Browser"_qs, id, wrongText, TextRange{6, 5});
        sim::SimDesktop& d = scene.d;
        const NodeId f = scene.field;
        // Gives the app Copy and Paste menu items, which the engine presses instead of relying on
        // the keys alone.
        d.addEditMenu(scene.pid);
        EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected),
                  (ReplacementResult{S::paste, O::verified, {}}));
        EXPECT_EQ(d.node(f).value, u"Hello world, and more"_qs);
        // The probe's first poll finds the copy; then 200 ms, the Paste item, 250 ms.
        EXPECT_EQ(d.clock().sleeps(), (std::vector<Milliseconds>{60ms, 200ms, 250ms}));
        // Two menu presses in order, Copy then Paste; the size check guards the indexing below.
        ASSERT_EQ(d.pressedElements().size(), 2u);
        EXPECT_EQ(d.node(d.pressedElements()[0]).title, u"Copy"_qs);
        EXPECT_EQ(d.node(d.pressedElements()[1]).title, u"Paste"_qs);
        EXPECT_EQ(d.keyLog().size(), 1u); // the synthesised Copy only: the Paste item took the press
        // The only diagnostic is the fallback notice; the guard adds nothing when the clipboard
        // stays as it put it.
        EXPECT_EQ(d.diagnostics(),
                  std::vector<QString>{u"Quillmate: AX Write failed or unreliable, trying Paste fallback..."_qs});
        d.clock().runUntilIdle();
        EXPECT_EQ(d.platform().clipboard.string(), corrected);
    }
}

TEST_F(ReplaceTest, APasteThatTheTextShowsLateIsReadAgainUntilTheWindowEnds)
{
    // Gecko's accessible text shows a paste some hundred milliseconds after it landed. The paste is
    // pressed at 260 ms (the probe's poll, then 200 ms); its check comes 250 ms later.
    struct Case {
        const char* name;
        Milliseconds showsAfter;
        ReplacementResult expected;
        int rereads;
    };
    // Each row delays when the field shows the paste. Showing at 2050 ms is the last moment still
    // verified; 1 ms later the same 18 re-reads find nothing and the result is unverified.
    const Case cases[] = {
        {"shown at once", 0ms, {S::paste, O::verified, {}}, 0},
        {"shown 700 ms late", 700ms, {S::paste, O::verified, {}}, 5},
        {"shown at the window's end", 2050ms, {S::paste, O::verified, {}}, 18},
        {"shown after the window", 2051ms, {S::paste, O::unverified, ReplacementMessage::pasteUnverified}, 18},
    };
    for (const Case& c : cases) {
        Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, wrongText, TextRange{6, 5});
        sim::SimDesktop& d = scene.d;
        // The paste lands at once but the field's accessible text shows it only after this delay.
        d.app(scene.pid).pasteShowsAfter = c.showsAfter;
        EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected), c.expected) << c.name;
        const auto& sleeps = d.clock().sleeps();
        // Required before slicing the first three sleeps, which would read past the end on a
        // shorter vector.
        ASSERT_GE(sleeps.size(), 3u) << c.name;
        EXPECT_EQ((std::vector<Milliseconds>(sleeps.begin(), sleeps.begin() + 3)),
                  (std::vector<Milliseconds>{60ms, 200ms, 250ms})) << c.name;
        // Sleeps after the probe, the 200 ms wait and the 250 ms check are counted as re-reads
        // only if they equal the re-read interval.
        EXPECT_EQ(std::count(sleeps.begin() + 3, sleeps.end(), AccessibilityManager::pasteRereadInterval), c.rereads)
            << c.name;
        d.clock().runUntilIdle();
        // The field ends corrected in every row; only the reported outcome tells whether the
        // engine saw it in time.
        EXPECT_EQ(d.node(scene.field).value, u"Hello world, and more"_qs) << c.name;
        EXPECT_EQ(d.platform().clipboard.string(), corrected) << c.name;
    }
}

TEST_F(ReplaceTest, APasteThatShowsAnotherTextIsNeverVerified)
{
    // The program's text changes after the paste, but not to the corrected text; re-reading it for
    // the whole window must not make it verified.
    Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, wrongText, TextRange{6, 5});
    sim::SimDesktop& d = scene.d;
    // The paste never lands, so the only change the engine can read is the one scheduled below.
    d.app(scene.pid).pastes = false;
    // At 600 ms, inside the re-read window, the text changes to something other than the corrected
    // text; each re-read sees that change and must still not verify.
    d.clock().schedule(600ms, [&] { scene.node().value = u"Hello worl, and more"_qs; });
    EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected),
              (ReplacementResult{S::paste, O::unverified, ReplacementMessage::pasteUnverified}));
}

TEST_F(ReplaceTest, TheCorrectionTakesTheSelectionsPlaceOrIsNotVerified)
{
    // Programs that undo a refused write by setting their whole text again, which leaves the caret at
    // its end, and programs that put a write or a paste at the caret: the next way must replace the
    // selection, not add the correction after the original, and a correction that is not in the
    // selection's place is never verified.
    struct Case {
        const char* name;
        bool browser; // takes no accessible write: straight to the paste
        std::function<void(sim::SimNode&)> setup;
        ReplacementResult expected;
        QString value;
        QList<KeyPress> keys;
    };
    // Expected text when the correction took exactly the selection's place.
    const QString right = u"Hello world, and more"_qs;
    const auto noSelection = ReplacementMessage::noSelection;
    const auto writeUnverified = ReplacementMessage::writeUnverified;
    // Expected text when a write lands at the caret after the text's end: the correction appended
    // to the original.
    const QString appended = wrongText + u"world"_qs;
    const Case cases[] = {
        {"range write undone: the selected-text write replaces the selection", false,
         [](sim::SimNode& n) {
             n.valueWrite = sim::WriteBehavior::refused;
             // The node is captured by reference and lives as long as the scene. Only a Value
             // write moves the caret to the text's end, at 21, so the selected-text write that
             // follows must first restore the selection.
             n.onWrite = [&n](WritableAttribute a) { if (a == WritableAttribute::Value) n.selection = TextRange{n.value->size(), 0}; };
         },
         {S::axSelectedText, O::verified, {}}, right, {}},
        {"range write undone, the selection cannot be set again: nothing more is written", false,
         [](sim::SimNode& n) {
             n.valueWrite = sim::WriteBehavior::refused;
             // The selection cannot be restored, so the engine stops after the value write:
             // nothing more is written, no key is sent, and the result is a failed value-range
             // write with the noSelection message.
             n.takesSelection = false;
             n.onWrite = [&n](WritableAttribute a) { if (a == WritableAttribute::Value) n.selection = TextRange{n.value->size(), 0}; };
         },
         {S::axValueRange, O::failed, noSelection}, wrongText, {}},
        {"both writes undone: the paste replaces the selection", false,
         [](sim::SimNode& n) {
             n.valueWrite = n.selectedTextWrite = sim::WriteBehavior::refused;
             // Every write moves the caret, so both accessible writes are undone and the paste
             // must reselect before pasting; the keys are Copy then Paste.
             n.onWrite = [&n](WritableAttribute) { n.selection = TextRange{n.value->size(), 0}; };
         },
         {S::paste, O::verified, {}}, right, {KeyPress::Copy, KeyPress::Paste}},
        {"a selected-text write that lands at the end", false,
         [](sim::SimNode& n) {
             n.valueWrite = sim::WriteBehavior::refused;
             // Only the selected-text write moves the caret, so that write lands at the end; the
             // appended result is reported unverified.
             n.onWrite = [&n](WritableAttribute a) { if (a == WritableAttribute::SelectedText) n.selection = TextRange{n.value->size(), 0}; };
         },
         {S::axSelectedText, O::unverified, writeUnverified}, appended, {}},
        {"a paste that goes in before the selection and leaves it", true,
         [](sim::SimNode& n) { n.pasteKeepsSelection = true; },
         {S::paste, O::unverified, ReplacementMessage::pasteUnverified}, u"Hello worldwrold, and more"_qs,
         {KeyPress::Copy, KeyPress::Paste}},
        {"the caret went to the end: nothing is selected or pasted", true,
         [](sim::SimNode& n) { n.selection = TextRange{n.value->size(), 0}; },
         {S::paste, O::failed, noSelection}, wrongText, {KeyPress::Copy}},
    };
    for (const Case& c : cases) {
        // A browser identifier takes the direct paste route; no identifier lets the accessible
        // writes run first.
        Scene scene(u"Editor"_qs, c.browser ? std::optional(u"com.google.Chrome"_qs) : std::nullopt, wrongText, TextRange{6, 5});
        sim::SimDesktop& d = scene.d;
        c.setup(scene.node());
        EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected), c.expected) << c.name;
        d.clock().runUntilIdle();
        EXPECT_EQ(scene.node().value, c.value) << c.name;
        QList<KeyPress> sent;
        // Key entries are reduced to their keys so the whole sequence can be compared with the
        // row's list.
        for (const auto& entry : d.keyLog()) sent.push_back(entry.key);
        EXPECT_EQ(sent, c.keys) << c.name;
        EXPECT_EQ(d.platform().clipboard.string(), corrected) << c.name;
    }
}

TEST_F(ReplaceTest, WithoutAPasteItemTheSynthesisedPasteIsSent)
{
    // Both accessible writes refused and no menu added, so the paste has to be sent as keys: Copy,
    // then Paste.
    desktop.node(field).valueWrite = sim::WriteBehavior::refused;
    desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::verified, {}}));
    EXPECT_EQ(keys(), (std::vector<KeyPress>{KeyPress::Copy, KeyPress::Paste}));
    EXPECT_EQ(value(), u"Hello world, and more"_qs);
}

TEST_F(ReplaceTest, WithoutAWayToSendKeysThePasteFallbackFailsAndSaysWhy)
{
    desktop.node(field).valueWrite = sim::WriteBehavior::refused;
    desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    // With no way to send keys, the paste fails before any key or menu press, the field keeps its
    // text, yet the corrected text is still on the clipboard.
    desktop.keysUnavailable = true;
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::failed, ReplacementMessage::keysUnavailable}));
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(desktop.pressedElements().empty());
    EXPECT_EQ(value(), wrongText);
    EXPECT_EQ(clipboardText(), corrected);
}

// A desktop that takes nothing of ours on its clipboard: every message that would point the user to
// the clipboard says instead that the text is not there.
TEST_F(ReplaceTest, WhereTheClipboardRefusesTheTextNoMessageSaysItIsThere)
{
    // The desktop refuses this many clipboard writes, so every write the engine or its guard makes
    // in this run is refused.
    desktop.refusedClipboardWrites = 1000;
    desktop.node(field).valueWrite = sim::WriteBehavior::refused;
    desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    desktop.keysUnavailable = true;
    const ReplacementResult result = apply(target());
    // The result carries the clipboard-free form of the keys-unavailable message, checked below
    // for any claim that the text is on the clipboard.
    EXPECT_EQ(result, (ReplacementResult{S::paste, O::failed, ReplacementMessage::withoutClipboard(ReplacementMessage::keysUnavailable)}));
    EXPECT_FALSE(result.message->contains(u"on your clipboard"_qs)) << result.message->toStdString();
    EXPECT_NE(clipboardText(), corrected);
    EXPECT_EQ(value(), wrongText);
}

TEST(ReplacementMessageTest, WithoutAClipboardNoMessageClaimsTheTextIsThere)
{
    // Every message that can mention the clipboard is passed through withoutClipboard and checked
    // for three things.
    for (const QString& message : {ReplacementMessage::writeUnverified, ReplacementMessage::noSelection,
                                   ReplacementMessage::pasteUnverified, ReplacementMessage::keysUnavailable}) {
        const QString said = ReplacementMessage::withoutClipboard(message);
        EXPECT_FALSE(said.contains(u"clipboard;"_qs) || said.contains(u"on your clipboard"_qs)) << said.toStdString();
        EXPECT_TRUE(said.endsWith(u" The corrected text could not be put on the clipboard."_qs)) << said.toStdString();
        // The text up to the first period must survive. For a message with no period, indexOf
        // returns -1 and QString::left(-1) returns the whole string.
        EXPECT_TRUE(said.startsWith(message.left(message.indexOf(u'.')))) << said.toStdString();
    }
    // A message that never mentions the clipboard comes back unchanged.
    EXPECT_EQ(ReplacementMessage::withoutClipboard(ReplacementMessage::notFocused), ReplacementMessage::notFocused);
}

TEST_F(ReplaceTest, ATargetThatQuitOrCannotBeFocusedFails)
{
    // The target app is gone before the replacement starts, so no strategy is tried, but the
    // clipboard still gets the corrected text.
    desktop.quit(editor);
    EXPECT_EQ(apply(target()), (ReplacementResult{S::none, O::failed, ReplacementMessage::notFocused}));
    EXPECT_EQ(clipboardText(), corrected);
    EXPECT_EQ(desktop.diagnostics().back(), u"Quillmate: Target app not frontmost, replacement cancelled."_qs);

    sim::SimDesktop d;
    AccessibilityManager m(d.platform());
    const ProcessId pid = d.addApplication({u"Stubborn"_qs, std::nullopt});
    // A separate desktop whose app never becomes active; replaceText is driven directly through
    // the clock's run.
    d.app(pid).becomesActive = false;
    const NodeId f = d.addTextField(pid, wrongText, TextRange{6, 5});
    const CaptureTarget t{d.element(f), u"Stubborn"_qs, pid, std::nullopt, u"wrold"_qs, TextRange{6, 5}};
    EXPECT_EQ(d.clock().run(m.replaceText(t, corrected)), (ReplacementResult{S::none, O::failed, ReplacementMessage::notFocused}));
    EXPECT_EQ(d.clock().sleeps(), std::vector<Milliseconds>{150ms}); // asked, waited, asked again
    // The failed focus leaves the field untouched.
    EXPECT_EQ(d.node(f).value, wrongText);
}

TEST_F(ReplaceTest, LosingTheFocusBeforeThePasteCancelsIt)
{
    const ProcessId other = desktop.addApplication({u"Other"_qs, std::nullopt});
    sim::SimNode& n = desktop.node(field);
    n.valueWrite = n.selectedTextWrite = sim::WriteBehavior::refused;
    // Runs during each refused accessible write. The user switches to another app and the editor
    // refuses to come back, so the focus check before the paste fails.
    n.onWrite = [&](WritableAttribute) {
        desktop.bringToFront(other); // the user switched away while we were writing
        desktop.app(editor).acceptsActivation = false;
    };
    // The paste stage was reached, so the strategy is paste, failed for focus, with no key sent.
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::failed, ReplacementMessage::notFocused}));
    EXPECT_EQ(desktop.diagnostics().back(), u"Quillmate: Target app not frontmost, paste cancelled."_qs);
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(value(), wrongText);
    EXPECT_EQ(clipboardText(), corrected);
}

TEST_F(ReplaceTest, ALostSelectionIsRecreatedWithOneShiftLeftPerCharacter)
{
    // The selection was lost: only a caret after the text is left. The text before it holds an emoji
    // and a combining mark, which a press per UTF-16 unit would also select and destroy.
    const QString before = u"keep \U0001F600e\u0301 "_qs;
    // Before it, "keep " (5 units), the emoji (2), e and its combining mark (2) and a space make
    // the captured start before.size().
    const QString selected = u"wr\U0001F600le\u0301d"_qs; // 8 UTF-16 units, 6 characters
    sim::SimNode& n = desktop.node(field);
    n.value = before + selected;
    // Only a caret at the text's end is left, which is where the captured selection ended, so
    // reselection from here is allowed.
    n.selection = TextRange{n.value->size(), 0};
    n.valueWrite = n.selectedTextWrite = sim::WriteBehavior::refused;
    CaptureTarget t = target();
    t.selectedText = selected;
    t.selectedTextRange = TextRange{before.size(), selected.size()};

    EXPECT_EQ(apply(t, u"fixed"_qs), (ReplacementResult{S::paste, O::verified, {}}));
    // The whole selection is replaced and the emoji and combining mark before it survive, which
    // eight presses would not allow.
    EXPECT_EQ(value(), before + u"fixed"_qs);
    std::vector<KeyPress> expectedKeys{KeyPress::Copy};
    // Six presses, one per character, not the eight that a press per UTF-16 unit would need.
    expectedKeys.insert(expectedKeys.end(), 6, KeyPress::ExtendSelectionLeft);
    expectedKeys.insert(expectedKeys.end(), {KeyPress::Copy, KeyPress::Paste});
    EXPECT_EQ(keys(), expectedKeys);
    std::vector<Milliseconds> expectedSleeps(10, 60ms); // the first probe finds nothing
    // After the first probe's ten polls, the second probe finds the copy on its first poll, then
    // come the 200 ms and 250 ms waits.
    expectedSleeps.insert(expectedSleeps.end(), {60ms, 200ms, 250ms});
    EXPECT_EQ(sleeps(), expectedSleeps);
}

TEST_F(ReplaceTest, ACopyTooLateForTheProbeLeavesTheShownSelectionAlone)
{
    // Firefox on a loaded desktop: its copy lands after the probe gave up, while the selection still
    // shows. Shift+Left would change the user's selection and the late copy would pass the second
    // probe, so the paste would replace text the user never selected.
    desktop.node(field).valueWrite = desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    // The copy lands 100 ms after the last poll of the first probe would have seen it.
    desktop.app(editor).copy.delay = AccessibilityManager::probePollInterval * AccessibilityManager::probePollAttempts + 100ms;
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::verified, {}}));
    EXPECT_EQ(value(), u"Hello world, and more"_qs);
    // No Shift+Left: the second Copy finds the selection still shown, and the paste follows at
    // once.
    EXPECT_EQ(keys(), (std::vector<KeyPress>{KeyPress::Copy, KeyPress::Copy, KeyPress::Paste}));
    EXPECT_EQ(clipboardText(), corrected);
}

TEST_F(ReplaceTest, NothingReadsTheProgramOrTakesTheClipboardUntilItHasReadThePaste)
{
    // Firefox on a busy machine gets to Ctrl+V late and answers no accessibility call while it waits
    // for our clipboard. Reading it then held up both sides until it gave up on the paste; a copy
    // meanwhile would have had it paste something else.
    struct Case {
        const char* name;
        Milliseconds readsAfter;
        ReplacementResult expected;
    };
    // Rows move the moment the program reads the clipboard. Up to the read limit the paste is
    // still verified; past the limit and the re-reads it is reported unverified, though the field
    // ends corrected.
    const Case cases[] = {
        {"read 1.5 s after the key", 1500ms, {S::paste, O::verified, {}}},
        {"read after the re-reads' window", 3000ms, {S::paste, O::verified, {}}},
        {"read only after the limit and the re-reads", AccessibilityManager::pasteReadLimit + 3000ms,
         {S::paste, O::unverified, ReplacementMessage::pasteUnverified}},
    };
    for (const Case& c : cases) {
        Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, wrongText, TextRange{6, 5});
        sim::SimDesktop& d = scene.d;
        // The desktop reports when the program reads the clipboard, which the engine waits for
        // before reading the field or touching the clipboard.
        d.tellsClipboardReads = true;
        d.app(scene.pid).pasteReadsAfter = c.readsAfter;
        EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected), c.expected) << c.name;
        d.clock().runUntilIdle();
        EXPECT_EQ(d.node(scene.field).value, u"Hello world, and more"_qs) << c.name;
        std::vector<KeyPress> sent;
        for (const auto& entry : d.keyLog()) sent.push_back(entry.key);
        // Only Copy and Paste are sent in every row: no second copy runs while the program has not
        // read the paste.
        EXPECT_EQ(sent, (std::vector<KeyPress>{KeyPress::Copy, KeyPress::Paste})) << c.name;
        EXPECT_EQ(d.platform().clipboard.string(), corrected) << c.name;
    }
}

TEST_F(ReplaceTest, AReadLeftUnansweredAfterThePasteDoesNotEndItsCheck)
{
    // Firefox busy with a paste lets reads of a field that told its selection run out of time for a
    // moment. The paste is pressed at 260 ms and shows a second later.
    Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, wrongText, TextRange{6, 5});
    sim::SimDesktop& d = scene.d;
    sim::SimNode& field = scene.node();
    d.app(scene.pid).pasteShowsAfter = 1000ms;
    // From 300 ms to 1000 ms the field answers neither value nor selected text; the paste shows at
    // 1260 ms, after reads work again, and must still be verified.
    d.clock().schedule(300ms, [&] { field.reportsValue = field.reportsSelectedText = false; });
    d.clock().schedule(1000ms, [&] { field.reportsValue = field.reportsSelectedText = true; });
    EXPECT_EQ(scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected),
              (ReplacementResult{S::paste, O::verified, {}}));
    EXPECT_EQ(field.value, u"Hello world, and more"_qs);
}

TEST_F(ReplaceTest, ShiftLeftSelectsAgainOnlyFromWhereTheSelectionEnded)
{
    // The selection is gone and only a caret is left. Shift+Left from anywhere but the end of the captured
    // selection would select, and the paste replace, text the user never selected.
    struct Case {
        const char* name;
        TextRange caret;
        std::optional<TextRange> captured;
        bool tellsCaret;
        bool pasted;
    };
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // The captured selection {6, 5} ends at 11, so only a caret at 11 is accepted. Carets at 6, 10
    // or 21 and a range whose end overflows all refuse to reselect. A caret the program does not
    // report, or a capture with no range, is trusted.
    const Case cases[] = {
        {"at the selection's end", {11, 0}, TextRange{6, 5}, true, true},
        {"at the selection's start", {6, 0}, TextRange{6, 5}, true, false},
        {"at the text's end", {21, 0}, TextRange{6, 5}, true, false},
        {"one character short of the end", {10, 0}, TextRange{6, 5}, true, false},
        {"a captured range that overflows", {11, 0}, TextRange{big - 1, big}, true, false},
        {"a caret the program does not tell of", {11, 0}, TextRange{6, 5}, false, true},
        {"a selection captured without its place", {11, 0}, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, wrongText, c.caret);
        // reportsRange false hides the caret, so the engine cannot compare it with the captured
        // end.
        scene.node().reportsRange = c.tellsCaret;
        const auto r = scene.replace(scene.target(u"wrold"_qs, c.captured), corrected);
        scene.d.clock().runUntilIdle();
        QList<KeyPress> sent;
        for (const auto& entry : scene.d.keyLog()) sent.push_back(entry.key);
        if (c.pasted) {
            EXPECT_EQ(r, (ReplacementResult{S::paste, O::verified, {}})) << c.name;
            // Five presses, one per character of "wrold".
            EXPECT_EQ(sent.count(KeyPress::ExtendSelectionLeft), 5) << c.name;
            EXPECT_EQ(scene.node().value, u"Hello world, and more"_qs) << c.name;
        } else {
            EXPECT_EQ(r, (ReplacementResult{S::paste, O::failed, ReplacementMessage::noSelection})) << c.name;
            EXPECT_EQ(sent, QList<KeyPress>{KeyPress::Copy}) << c.name;
            EXPECT_EQ(scene.node().value, wrongText) << c.name;
            // On refusal the caret is left exactly where it was.
            EXPECT_EQ(scene.node().selection, c.caret) << c.name;
            const auto& said = scene.d.diagnostics();
            EXPECT_NE(std::find(said.begin(), said.end(),
                                u"Quillmate: The caret is not where the selection ended; not selecting again."_qs),
                      said.end()) << c.name;
        }
        EXPECT_EQ(scene.d.platform().clipboard.string(), corrected) << c.name;
    }
}

TEST_F(ReplaceTest, ReselectionIsBoundedAt800Units)
{
    // 800 units is the largest reselection allowed; 801 is refused before any press.
    for (const qsizetype units : {800, 801}) {
        const QString selected(units, QLatin1Char('a'));
        // The whole text is the selection and only a caret at its end is left, so replacing it
        // leaves just the corrected text.
        Scene scene(u"Web"_qs, u"org.mozilla.firefox"_qs, selected, TextRange{units, 0});
        sim::SimDesktop& d = scene.d;
        const NodeId f = scene.field;
        const auto r = scene.replace(scene.target(selected, TextRange{0, units}), corrected);
        const auto presses = std::count_if(d.keyLog().begin(), d.keyLog().end(),
                                           [](const auto& e) { return e.key == KeyPress::ExtendSelectionLeft; });
        if (units == 800) {
            EXPECT_EQ(r, (ReplacementResult{S::paste, O::verified, {}}));
            EXPECT_EQ(presses, 800);
            // 1 ms more after every 40th press.
            EXPECT_EQ(std::count(d.clock().sleeps().begin(), d.clock().sleeps().end(), 1ms), 20);
            EXPECT_EQ(d.node(f).value, corrected);
        } else {
            EXPECT_EQ(r, (ReplacementResult{S::paste, O::failed, ReplacementMessage::noSelection}));
            EXPECT_EQ(presses, 0);
            EXPECT_EQ(d.node(f).value, selected);
        }
        d.clock().runUntilIdle();
        EXPECT_EQ(d.platform().clipboard.string(), corrected);
    }
}

TEST_F(ReplaceTest, APasteTheKeyboardCannotMakeFailsSayingSo)
{
    desktop.node(field).valueWrite = desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    // The keyboard cannot make Ctrl+V, so the paste fails naming that key, and the text stays as
    // it was.
    desktop.unpressableKeys = {KeyPress::Paste};
    EXPECT_EQ(apply(target()),
              (ReplacementResult{S::paste, O::failed, ReplacementMessage::keyUnpressable(u"Ctrl+V"_qs)}));
    EXPECT_EQ(value(), wrongText);
    desktop.clock().runUntilIdle();
    EXPECT_EQ(clipboardText(), corrected);
}

TEST_F(ReplaceTest, NoSelectionEvenAfterReselectingPastesNothing)
{
    desktop.node(field).valueWrite = desktop.node(field).selectedTextWrite = sim::WriteBehavior::refused;
    // Copies never land, so both probes run their ten 60 ms polls each, 20 in all, and no Paste is
    // sent.
    desktop.app(editor).copy.never = true;
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::failed, ReplacementMessage::noSelection}));
    const auto pressed = keys();
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), KeyPress::Paste), 0);
    EXPECT_EQ(sleeps(), std::vector<Milliseconds>(20, 60ms));
    EXPECT_EQ(value(), wrongText);
    EXPECT_EQ(clipboardText(), corrected);
}

TEST_F(ReplaceTest, AnUnreadablePasteIsCheckedByCapturingAgain)
{
    sim::SimNode& n = desktop.node(field);
    n.valueWrite = n.selectedTextWrite = sim::WriteBehavior::refused;
    // After the paste the program reports nothing on the old element, but its newly focused element
    // shows the corrected text as its selection.
    desktop.app(editor).pastes = false;
    // A second field in the same app whose selected text reads as the corrected text.
    const NodeId fresh = desktop.addTextField(editor, u"x"_qs, TextRange{0, 1}, std::nullopt, false);
    desktop.node(fresh).selectedTextOverride = corrected;
    // At 200 ms the old field stops showing its selection and the new one takes the focus, so the
    // engine can verify only by capturing again.
    clock().schedule(200ms, [&] {
        hideSelection(desktop.node(field));
        desktop.focus(editor, fresh);
    });
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::verified, {}}));
}

TEST_F(ReplaceTest, AnUnverifiablePasteIsUnverifiedExceptInNotion)
{
    // The same unverifiable paste is reported unverified for the first identifier and verified for
    // the second.
    for (const QString& id : {u"org.example.Editor"_qs, u"notion.id.NOTION"_qs}) {
        Scene scene(u"App"_qs, id, wrongText, TextRange{6, 5});
        sim::SimDesktop& d = scene.d;
        scene.node().valueWrite = scene.node().selectedTextWrite = sim::WriteBehavior::refused;
        d.app(scene.pid).pastes = false;
        const auto r = scene.replace(scene.target(u"wrold"_qs, TextRange{6, 5}), corrected);
        // The expected result is chosen by a substring of the identifier, so only the second loop
        // value gets the verified result.
        const auto expected = id.contains(u"otion"_qs)
            ? ReplacementResult{S::paste, O::verified, {}}
            : ReplacementResult{S::paste, O::unverified, ReplacementMessage::pasteUnverified};
        EXPECT_EQ(r, expected);
        d.clock().runUntilIdle();
        EXPECT_EQ(d.platform().clipboard.string(), corrected);
    }
}

TEST_F(ReplaceTest, TheGuardStandsAsideWhileACopyOfOursRuns)
{
    // A paste that did nothing, in a program whose copies land 250 ms late and whose selection only a
    // copy reveals. The re-capture must read the old selection, not the corrected text that the
    // probe's guard would otherwise put in place of the re-capture's marker at 0.8 s.
    sim::SimNode& n = desktop.node(field);
    hideSelection(n);
    n.valueWrite = n.selectedTextWrite = sim::WriteBehavior::refused;
    desktop.app(editor).pastes = false;
    // Copies land 250 ms late, so a copy of the engine's own overlaps the guard's checks.
    desktop.app(editor).copy.delay = 250ms;
    EXPECT_EQ(apply(target()), (ReplacementResult{S::paste, O::unverified, ReplacementMessage::pasteUnverified}));
    EXPECT_EQ(clipboardText(), corrected);
}

TEST_F(ReplaceTest, TheGuardPutsTheTextBackAfterOurOwnLateCopiesOnly)
{
    struct Case {
        const char* name;
        Milliseconds at;
        QString copied;
        QString expected;
    };
    // Rows cover three cases. A late copy of the selection, even with extra white space, or the
    // marker is put back to the corrected text. Something else the user copied is kept. A copy
    // after the last check at 800 ms is left alone.
    const Case cases[] = {
        {"late copy of the selection", 100ms, u"wrold"_qs, corrected},
        {"late copy, other white space", 300ms, u" wrold\r\n"_qs, corrected},
        {"a marker", 700ms, u"QLTE_SELECTION_CHECK_X"_qs, corrected},
        {"the user copied something else", 100ms, u"mine"_qs, u"mine"_qs},
        {"after the last check", 801ms, u"wrold"_qs, u"wrold"_qs},
    };
    for (const Case& c : cases) {
        sim::SimDesktop d;
        AccessibilityManager m(d.platform());
        // Puts the corrected text on the clipboard at once and schedules the three checks; the
        // selected text tells the guard which late copies are the engine's own.
        m.ensureCorrectedTextStaysOnClipboard(corrected, u"wrold"_qs);
        EXPECT_EQ(d.platform().clipboard.string(), corrected);
        // The copy is scheduled on the simulated clock, so it interleaves with the guard's checks
        // at the row's time.
        d.clock().schedule(c.at, [&d, text = c.copied] { d.userCopies(text); });
        d.clock().runUntilIdle();
        EXPECT_EQ(d.platform().clipboard.string(), c.expected) << c.name;
        // The guard schedules the same three delays in every row, whatever it finds.
        EXPECT_EQ(d.clock().delays(), (std::vector<Milliseconds>{120ms, 350ms, 800ms}));
    }
}

TEST_F(ReplaceTest, TheProbeWaitsForALateCopyAndGuardsTheClipboard)
{
    // The copy lands at 130 ms, so the probe polls at 60, 120 and 180 ms and finds it on the third
    // poll.
    desktop.app(editor).copy.delay = 130ms;
    EXPECT_TRUE(clock().run(manager.hasActiveSelectionByCopy(editor, corrected, u"wrold"_qs)));
    EXPECT_EQ(sleeps(), (std::vector<Milliseconds>{60ms, 60ms, 60ms}));
    // Once the guard's checks have run, the late copy has been replaced by the corrected text.
    clock().runUntilIdle();
    EXPECT_EQ(clipboardText(), corrected);
}

} // namespace
} // namespace qm

namespace qm {
namespace {

// Terminals: Ctrl+C would interrupt the program running in them and Shift+Left or a paste would be
// typed into it; a terminal without copy keys (xterm) is only read.
TEST(TerminalTest, NoInterruptNoStrayKeyAndTheCorrectionStaysOnTheClipboard)
{
    struct Case {
        const char* name;
        std::optional<QString> id;
        bool terminalRole;
        std::vector<KeyPress> captureKeys; // for a selection that only a copy reveals
    };
    // A terminal is recognised by its role, by its identifier, or by both. The last row sends no
    // copy key, so without a primary selection it cannot capture at all.
    const Case cases[] = {
        {"xfce4-terminal", u"xfce4-terminal"_qs, true, {KeyPress::TerminalCopy}},
        {"by its role only", u"org.example.Shell"_qs, true, {KeyPress::TerminalCopy}},
        {"by its identifier only", u"org.gnome.Terminal"_qs, false, {KeyPress::TerminalCopy}},
        {"xterm", u"XTerm"_qs, false, {}},
    };
    // "$ cat notes\n" is 12 units and "teh wörld 😀\n" is 13, so TextRange{12, 13} covers the
    // second line with its line break.
    const QString screen = QStringLiteral("$ cat notes\nteh wörld 😀\n$ ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row runs without and with a primary selection owned by the terminal itself.
        for (const bool primary : {false, true}) {
            SCOPED_TRACE(primary ? "with the primary selection" : "without it");
            Scene s(u"Terminal"_qs, c.id, screen, TextRange{12, 13});
            s.d.app(s.pid).terminal = true;
            s.node().terminal = c.terminalRole;
            // The selection is hidden from accessibility, so only a copy or the primary selection
            // can reveal it.
            hideSelection(s.node());
            // A triple click selects the line with its line break.
            if (primary) s.d.primarySelection = sim::PrimarySelection{s.pid, u"teh wörld 😀\n"_qs};
            // The user's own clipboard text, which capture must leave in place.
            s.d.platform().clipboard.writeString(u"the user's"_qs);

            const auto target = s.capture();
            std::vector<KeyPress> sent;
            for (const auto& entry : s.d.keyLog()) sent.push_back(entry.key);
            const bool copies = !c.captureKeys.empty();
            if (primary) {
                EXPECT_TRUE(sent.empty()) << "the primary selection is read without a key";
                ASSERT_TRUE(target);
                // The captured text drops the trailing line break that the primary selection held.
                EXPECT_EQ(target->selectedText, u"teh wörld 😀"_qs);
            } else if (copies) {
                ASSERT_TRUE(target);
                EXPECT_EQ(target->selectedText, u"teh wörld 😀"_qs);
                EXPECT_EQ(sent, c.captureKeys);
            } else {
                // With no copy keys and no primary selection nothing can reveal the selection, so
                // capture gives no target.
                EXPECT_FALSE(target);
                EXPECT_TRUE(sent.empty()) << "xterm gets no key at all";
            }
            EXPECT_EQ(s.d.platform().clipboard.string(), u"the user's"_qs);
            if (!target) continue;

            // Replacing in a terminal never writes or pastes. It fails with no strategy, leaves
            // the screen unchanged, puts the correction on the clipboard, and sends no key beyond
            // those from capture.
            const auto result = s.replace(*target, u"the world 😀"_qs);
            s.d.clock().runUntilIdle();
            EXPECT_EQ(result, (ReplacementResult{ReplacementStrategy::none, ReplacementOutcome::failed,
                                                 ReplacementMessage::noSelection}));
            EXPECT_EQ(s.d.platform().clipboard.string(), u"the world 😀"_qs);
            EXPECT_EQ(s.node().value, screen);
            EXPECT_EQ(s.d.keyLog().size(), sent.size()) << "Apply sent a key to the terminal";
            EXPECT_EQ(s.d.app(s.pid).interrupts, 0);
            EXPECT_EQ(s.d.app(s.pid).strayKeys, 0);
        }
    }
}

// A terminal keeps its primary selection after the user clicks elsewhere in it: once the terminal
// answers that nothing is selected, the text it still holds is not taken for a selection.
TEST(TerminalTest, APrimarySelectionTheTerminalNoLongerShowsIsStale)
{
    // The caret is a zero-length range, so the terminal reports nothing selected while its primary
    // selection still holds the line.
    Scene s(u"Terminal"_qs, u"xfce4-terminal"_qs, u"$ cat notes\nteh wörld 😀\n$ "_qs, TextRange{26, 0});
    s.d.app(s.pid).terminal = true;
    s.node().terminal = true;
    s.d.primarySelection = sim::PrimarySelection{s.pid, u"teh wörld 😀"_qs};
    const auto target = s.capture();
    EXPECT_FALSE(target) << target->selectedText.toStdString();
    EXPECT_EQ(s.d.app(s.pid).interrupts, 0);
    EXPECT_EQ(s.d.app(s.pid).strayKeys, 0);
}

// Another program's primary selection is never taken for the target's.
TEST(TerminalTest, ThePrimarySelectionCountsOnlyWhenTheTargetOwnsIt)
{
    // The terminal reports no range, and the primary selection belongs to another app, so capture
    // finds no selection and sends no key.
    Scene s(u"Terminal"_qs, u"xterm"_qs, u"$ ls"_qs, std::nullopt);
    s.d.app(s.pid).terminal = true;
    hideSelection(s.node());
    const ProcessId other = s.d.addApplication({u"Editor"_qs, u"org.example.Editor"_qs});
    s.d.primarySelection = sim::PrimarySelection{other, u"someone else's"_qs};
    EXPECT_FALSE(s.capture());
    EXPECT_TRUE(s.d.keyLog().empty());
}

} // namespace
} // namespace qm
