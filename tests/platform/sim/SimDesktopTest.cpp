/*
 * Checks the simulated time and desktop that the other tests run on. SimClock keeps pending sleeps
 * and delayed calls and runs them in due-time order without real waiting. run drives one coroutine
 * to its end, runUntilIdle empties the queue, and advanceBy fires what falls due by a new time.
 * SimDesktop models applications, text fields and menus; each test configures that model directly
 * through app() and node(), acts through the Platform facade p, and then checks the model, the
 * clipboard or the clock.
 */
#include "sim/SimDesktop.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::sim;
using namespace std::chrono_literals;

namespace {

// Each finished sleep appends its id, so the order vector shows the order in which the clock
// resumed the waits.
QCoro::Task<void> sleeper(SimClock& clock, std::vector<int>& order, int id, Milliseconds wait)
{
    co_await clock.sleep(wait);
    order.push_back(id);
}

// The two sleeps take the clock from 0 to 120 ms and then to 150 ms, so the task returns 150 ms.
QCoro::Task<Milliseconds> chained(Clock& clock)
{
    co_await clock.sleep(120ms);
    co_await clock.sleep(30ms);
    co_return clock.now();
}

} // namespace

TEST(SimClock, RunsWaitsAndDelayedCallsInTimeOrderWithoutSleeping)
{
    SimClock clock;
    std::vector<int> order;
    // The calls are scheduled out of time order so that runUntilIdle has to order them by due
    // time; the two 120 ms calls tie and keep their scheduling order, 120 before 121.
    clock.after(350ms, [&] { order.push_back(350); });
    clock.after(120ms, [&] { order.push_back(120); });
    clock.after(120ms, [&] { order.push_back(121); }); // same time: scheduling order
    // The coroutine starts at once and suspends on its 200 ms sleep, which adds one more pending
    // event between the 120 ms calls and the 350 ms call.
    auto sleeping = sleeper(clock, order, 200, 200ms);
    clock.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{120, 121, 200, 350}));
    // The clock stops at the last event's due time, 350 ms, not at the sum of all waits.
    EXPECT_EQ(clock.now(), 350ms);
    EXPECT_EQ(clock.sleeps(), (std::vector<Milliseconds>{200ms}));
    // delays keeps each after() argument in call order, not in due order, and sleeps holds only
    // the coroutine's wait.
    EXPECT_EQ(clock.delays(), (std::vector<Milliseconds>{350ms, 120ms, 120ms}));
}

TEST(SimClock, RunDrivesANestedCoroutineAndLeavesLaterEventsPending)
{
    SimClock clock;
    bool late = false;
    clock.after(1000ms, [&] { late = true; });
    // run returns as soon as the task finishes at 150 ms and leaves the 1000 ms call pending.
    EXPECT_EQ(clock.run(chained(clock)), 150ms);
    EXPECT_FALSE(late);
    // 150 + 849 = 999 ms, one millisecond short of the delayed call.
    clock.advanceBy(849ms);
    EXPECT_FALSE(late);
    // At exactly 1000 ms the call fires, so an event due at the new time runs.
    clock.advanceBy(1ms);
    EXPECT_TRUE(late);
}

TEST(SimClock, TheSimulatedWorldsWorkTakesTimeButIsNoSleepOfTheLogic)
{
    SimClock clock;
    bool ran = false;
    clock.after(1ms, [&] { ran = true; });
    // workFor moves the clock 5 ms forward and lets the 1 ms call run during that time, but it is
    // not recorded as a sleep.
    clock.run(clock.workFor(5ms));
    EXPECT_TRUE(ran); // others run meanwhile
    EXPECT_EQ(clock.now(), 5ms);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SimClock, RunThrowsWhenTheTaskCanNeverFinish)
{
    SimClock clock;
    auto never = []() -> QCoro::Task<int> {
        struct Forever {
            bool await_ready() { return false; }
            // The handle is dropped, so nothing can ever resume the coroutine, and run, with no
            // events left, throws rather than waiting for ever.
            void await_suspend(std::coroutine_handle<>) {}
            void await_resume() {}
        };
        co_await Forever{};
        co_return 1;
    };
    EXPECT_THROW(clock.run(never()), std::logic_error);
}

// Each test gets a fresh desktop with one application, editor, whose process id is used for key
// presses, activation and reads.
struct SimDesktopTest : ::testing::Test {
    SimDesktop desktop;
    Platform& p = desktop.platform();
    ProcessId editor = desktop.addApplication({QStringLiteral("Editor"), QStringLiteral("org.example.Editor")});
};

TEST_F(SimDesktopTest, CopyLandsAfterItsDelayOnlyFromTheConfiguredAttempt)
{
    // Start 6 and length 5 select "world" in "hello world".
    desktop.addTextField(editor, QStringLiteral("hello world"), TextRange{6, 5});
    desktop.app(editor).copy.delay = 300ms;
    // The first Copy press is dropped; from the second press on, the text lands 300 ms after the
    // press.
    desktop.app(editor).copy.landsFromAttempt = 2;
    desktop.userCopies(QStringLiteral("before"));

    // run returns when the key press is over, not when a copy lands; runUntilIdle then runs every
    // later event, which shows that attempt 1 writes nothing.
    desktop.clock().run(p.keys.press(KeyPress::Copy, editor)); // attempt 1: ignored
    desktop.clock().runUntilIdle();
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("before"));

    desktop.clock().run(p.keys.press(KeyPress::Copy, editor));
    // At 299 ms after the second press the old text is still there, and at 300 ms "world" replaces
    // it.
    desktop.clock().advanceBy(299ms);
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("before"));
    desktop.clock().advanceBy(1ms);
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("world"));
    // The ignored first press is logged as well, so there are two entries.
    ASSERT_EQ(desktop.keyLog().size(), 2u);
    EXPECT_EQ(desktop.keyLog()[1].key, KeyPress::Copy);
}

TEST_F(SimDesktopTest, CopyWithoutSelectionOrNeverLeavesTheClipboardAlone)
{
    // Length 0 means no selection, so the first Copy has nothing to put on the clipboard.
    const NodeId field = desktop.addTextField(editor, QStringLiteral("abc"), TextRange{1, 0});
    desktop.userCopies(QStringLiteral("mine"));
    desktop.clock().run(p.keys.press(KeyPress::Copy, editor));
    desktop.node(field).selection = TextRange{0, 3};
    // With all of "abc" selected, never stops the copy from landing at all, so "mine" stays.
    desktop.app(editor).copy.never = true;
    desktop.clock().run(p.keys.press(KeyPress::Copy, editor));
    desktop.clock().runUntilIdle();
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("mine"));
}

TEST_F(SimDesktopTest, WritesAreAcceptedRefusedOrIgnored)
{
    const NodeId field = desktop.addTextField(editor, QStringLiteral("one two three"), TextRange{4, 3});
    const AXElement el = desktop.element(field);

    // The write replaces the selected "two" (start 4, length 3) with "2" and leaves a caret after
    // it at 4 + 1 = 5.
    EXPECT_TRUE(p.accessibility.write(el, WritableAttribute::SelectedText, QStringLiteral("2")));
    EXPECT_EQ(desktop.node(field).value, QStringLiteral("one 2 three"));
    EXPECT_EQ(desktop.node(field).selection, (TextRange{5, 0}));

    // refused makes the write return false; acceptedIgnored returns true but keeps the value, so
    // both leave "one 2 three".
    desktop.node(field).valueWrite = WriteBehavior::refused;
    EXPECT_FALSE(p.accessibility.write(el, WritableAttribute::Value, QStringLiteral("x")));
    desktop.node(field).valueWrite = WriteBehavior::acceptedIgnored;
    EXPECT_TRUE(p.accessibility.write(el, WritableAttribute::Value, QStringLiteral("x")));
    EXPECT_EQ(desktop.node(field).value, QStringLiteral("one 2 three"));
}

TEST_F(SimDesktopTest, ReadsFollowTheTextModelAndFailAsEmptyOptionals)
{
    // Ranges count UTF-16 units: "héllo " is six units and the emoji is a surrogate pair, so {6,
    // 2} selects the emoji and {0, 5} selects "héllo".
    const NodeId field = desktop.addTextField(editor, QStringLiteral("héllo 😀"), TextRange{6, 2});
    const AXElement el = desktop.element(field);
    EXPECT_EQ(p.accessibility.readString(el, StringAttribute::SelectedText), QStringLiteral("😀"));
    EXPECT_EQ(p.accessibility.readStringForRange(el, {0, 5}), QStringLiteral("héllo"));
    // A range far past the text reads as nullopt.
    EXPECT_EQ(p.accessibility.readStringForRange(el, {INT64_MAX, INT64_MAX}), std::nullopt);
    EXPECT_EQ(p.accessibility.readString(el, StringAttribute::Title), std::nullopt);

    // The selection still exists, but the field no longer answers SelectedText.
    desktop.node(field).reportsSelectedText = false;
    EXPECT_EQ(p.accessibility.readString(el, StringAttribute::SelectedText), std::nullopt);

    auto app = p.accessibility.applicationElement(editor);
    ASSERT_TRUE(app);
    EXPECT_EQ(p.accessibility.readElement(*app, ElementAttribute::FocusedUIElement), el);
    EXPECT_EQ(p.accessibility.readElement(el, ElementAttribute::Parent), app);

    // After quit, the old element and the process id both read as absent.
    desktop.quit(editor);
    EXPECT_EQ(p.accessibility.readString(el, StringAttribute::Value), std::nullopt);
    EXPECT_EQ(p.accessibility.applicationElement(editor), std::nullopt);
    EXPECT_EQ(p.workspace.runningApplication(editor), std::nullopt);
}

TEST_F(SimDesktopTest, PasteReplacesTheSelectionOfTheFrontmostProgram)
{
    const NodeId field = desktop.addTextField(editor, QStringLiteral("teh cat"), TextRange{0, 3});
    desktop.userCopies(QStringLiteral("the"));
    desktop.clock().run(p.keys.press(KeyPress::Paste, editor));
    // Paste acts only on the frontmost program, and editor is not in front until bringToFront.
    EXPECT_EQ(desktop.node(field).value, QStringLiteral("teh cat")); // not in front: nothing
    desktop.bringToFront(editor);
    desktop.clock().run(p.keys.press(KeyPress::Paste, editor));
    EXPECT_EQ(desktop.node(field).value, QStringLiteral("the cat"));
}

TEST_F(SimDesktopTest, ShiftLeftExtendsByOneUserPerceivedCharacter)
{
    // "e" + combining acute, then a flag of two regional indicators.
    const QString text = QStringLiteral("ae\u0301\U0001F1EB\U0001F1F7");
    // text.size() is 7 UTF-16 units: 'a', 'e', the combining accent, and two surrogate pairs; the
    // caret starts at the end.
    const NodeId field = desktop.addTextField(editor, text, TextRange{text.size(), 0});
    desktop.clock().run(p.keys.press(KeyPress::ExtendSelectionLeft, editor));
    // The first press takes the whole flag, 4 units: start 3, length 4.
    EXPECT_EQ(desktop.node(field).selection, (TextRange{3, 4}));
    desktop.clock().run(p.keys.press(KeyPress::ExtendSelectionLeft, editor));
    // The second press takes "e" and its accent together: start 1, length 6.
    EXPECT_EQ(desktop.node(field).selection, (TextRange{1, 6}));
    desktop.clock().run(p.keys.press(KeyPress::ExtendSelectionLeft, editor));
    desktop.clock().run(p.keys.press(KeyPress::ExtendSelectionLeft, editor));
    // The third press adds 'a'; the fourth, already at the start, changes nothing but still costs
    // 5 ms.
    EXPECT_EQ(desktop.node(field).selection, (TextRange{0, 7}));
    EXPECT_EQ(desktop.clock().now(), 20ms); // 5 ms a press
}

TEST_F(SimDesktopTest, ActivationAcceptedRefusedAndObserved)
{
    // The fifth field, acceptsActivation, is false, so activating this app fails.
    const ProcessId stubborn = desktop.addApplication({QStringLiteral("Stubborn"), std::nullopt,
                                                       ActivationPolicy::regular, false, /*acceptsActivation=*/false});
    std::vector<ProcessId> seen;
    p.workspace.observeActivations([&](const RunningApplication& app) { seen.push_back(app.pid); });
    EXPECT_FALSE(p.workspace.activate(stubborn));
    desktop.app(editor).activationDelay = 100ms;
    // activate answers true at once, but the app becomes active only after the 100 ms activation
    // delay.
    EXPECT_TRUE(p.workspace.activate(editor));
    EXPECT_FALSE(p.workspace.runningApplication(editor)->active);
    desktop.clock().advanceBy(100ms);
    EXPECT_TRUE(p.workspace.frontmostApplication()->active);
    EXPECT_EQ(p.workspace.frontmostApplication()->pid, editor);
    // The observer sees only the activation that succeeded.
    EXPECT_EQ(seen, std::vector<ProcessId>{editor});
}

TEST_F(SimDesktopTest, MenuPressesRunTheirActions)
{
    desktop.addTextField(editor, QStringLiteral("word"), TextRange{0, 4});
    const NodeId bar = desktop.addEditMenu(editor);
    const AXElement barElement = desktop.element(bar);
    auto app = p.accessibility.applicationElement(editor);
    // The application element's MenuBar attribute leads to the bar that addEditMenu built, with
    // one menu of two items.
    EXPECT_EQ(p.accessibility.readElement(*app, ElementAttribute::MenuBar), barElement);
    auto menus = p.accessibility.readChildren(barElement);
    ASSERT_TRUE(menus && menus->size() == 1);
    auto items = p.accessibility.readChildren(menus->front());
    ASSERT_TRUE(items && items->size() == 2);
    EXPECT_EQ(p.accessibility.readString(items->at(0), StringAttribute::MenuItemCmdChar), QStringLiteral("c"));
    EXPECT_EQ(p.accessibility.readInteger(items->at(0), IntegerAttribute::MenuItemCmdModifiers), 256);
    // Pressing the first item copies the field's selection, "word".
    EXPECT_TRUE(desktop.clock().run(p.accessibility.press(items->at(0))));
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("word"));
    // nodeOf maps the element back to its model node; with pressAccepted false the press answers
    // false.
    desktop.node(*desktop.nodeOf(items->at(1))).pressAccepted = false;
    EXPECT_FALSE(desktop.clock().run(p.accessibility.press(items->at(1))));
}

TEST_F(SimDesktopTest, ClipboardKeepsItemsAndTypesInOrder)
{
    std::vector<ClipboardItem> items{
        ClipboardItem{{{ClipboardType::html, "<b>x</b>"}, {ClipboardType::plainText, "x"}}},
        ClipboardItem{{{ClipboardType::png, QByteArray("\x89PNG", 4)}}},
    };
    EXPECT_TRUE(p.clipboard.writeItems(items));
    // items() returns the items and, within each item, the types in the order they were written.
    EXPECT_EQ(p.clipboard.items(), items);
    EXPECT_EQ(p.clipboard.data(ClipboardType::png), QByteArray("\x89PNG", 4));
    EXPECT_EQ(p.clipboard.readObjects()->size(), 1);
    p.clipboard.clear();
    EXPECT_TRUE(p.clipboard.items().empty());
    EXPECT_EQ(p.clipboard.string(), std::nullopt);
}

TEST_F(SimDesktopTest, StoresShortcutAndDiagnostics)
{
    SimClock& clock = desktop.clock();
    // replace on a missing entry answers notFound and adds nothing, so the next add succeeds.
    EXPECT_EQ(clock.run(p.secrets.replace("svc", "acct", "x")), SecretStatus::notFound);
    EXPECT_EQ(clock.run(p.secrets.add("svc", "acct", "x")), SecretStatus::success);
    EXPECT_EQ(clock.run(p.secrets.find("svc", "acct")).data, QByteArray("x"));
    EXPECT_EQ(clock.run(p.secrets.remove("svc", "acct")), SecretStatus::success);
    EXPECT_EQ(clock.run(p.secrets.remove("svc", "acct")), SecretStatus::notFound);
    // With the store unavailable, find fails even for stored data.
    desktop.secretStoreAvailable = false;
    EXPECT_EQ(clock.run(p.secrets.find("svc", "acct")).status, SecretStatus::failure);
    EXPECT_EQ(clock.now(), 0ms); // no latency given: every answer at once

    p.defaults.setObject("show_changes", true);
    EXPECT_EQ(p.defaults.boolean("show_changes"), true);
    // The value stored as a boolean does not read back as a string.
    EXPECT_EQ(p.defaults.string("show_changes"), std::nullopt);

    // The simulated system already owns this key and modifier set, so registering it answers
    // taken, and pressShortcut then has nothing to press.
    desktop.takenShortcuts.insert({5, 0x100 | 0x800 | 0x200});
    int presses = 0;
    EXPECT_EQ(p.shortcut.registerShortcut({5, 0x100 | 0x800 | 0x200}, [&] { ++presses; }),
              ShortcutRegistration::taken);
    EXPECT_FALSE(desktop.pressShortcut());
    EXPECT_EQ(p.shortcut.registerShortcut({40, 0x1000 | 0x200}, [&] { ++presses; }),
              ShortcutRegistration::registered);
    EXPECT_TRUE(desktop.pressShortcut());
    EXPECT_EQ(presses, 1);

    p.diagnostics.line("Quillmate: hello");
    EXPECT_EQ(desktop.diagnostics(), std::vector<QString>{"Quillmate: hello"});
}

TEST_F(SimDesktopTest, SlowCallsSuspendForTheirLatencyAndTakeEffectAtTheEnd)
{
    desktop.addTextField(editor, QStringLiteral("word"), TextRange{0, 4});
    const NodeId bar = desktop.addEditMenu(editor);
    const AXElement edit = p.accessibility.readChildren(desktop.element(bar))->front();
    const AXElement copyItem = p.accessibility.readChildren(edit)->front();
    // With these latencies set, pressing and storing suspend on the clock for that long and take
    // effect only when the wait ends.
    desktop.pressLatency = 400ms;
    desktop.secretStoreLatency = 2s;
    SimClock& clock = desktop.clock();

    // Both tasks start at once and run side by side on the same clock.
    auto press = p.accessibility.press(copyItem);
    auto add = p.secrets.add("svc", "acct", "x");
    EXPECT_FALSE(press.isReady());
    EXPECT_FALSE(add.isReady());
    clock.advanceBy(399ms);
    EXPECT_TRUE(desktop.pressedElements().empty());
    EXPECT_EQ(p.clipboard.string(), std::nullopt);
    clock.advanceBy(1ms);
    EXPECT_TRUE(press.isReady());
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("word"));
    EXPECT_TRUE(desktop.secrets().empty());
    // 400 + 1600 = 2000 ms, the store's 2 s latency.
    clock.advanceBy(1600ms);
    EXPECT_TRUE(add.isReady());
    EXPECT_EQ(desktop.secrets().size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty()); // the world's time, not the logic's
}

TEST_F(SimDesktopTest, KeyPressesNeverInterleave)
{
    desktop.addTextField(editor, QStringLiteral("abc"), TextRange{3, 0});
    // The second press starts while the first still holds its key, so it has to wait for the first
    // to end.
    auto first = p.keys.press(KeyPress::ExtendSelectionLeft, editor);
    auto second = p.keys.press(KeyPress::Copy, editor);
    desktop.clock().runUntilIdle();
    ASSERT_TRUE(first.isReady() && second.isReady());
    ASSERT_EQ(desktop.keyLog().size(), 2u);
    EXPECT_EQ(desktop.keyLog()[0].at, Microseconds{0});
    // 5000 µs is one 5 ms press, so Copy starts only when the first key is released.
    EXPECT_EQ(desktop.keyLog()[1].at, Microseconds{5000}); // the second waited for the first's key-up
    // Copy sees the "c" selected by the first press, which shows that the presses ran in order.
    EXPECT_EQ(p.clipboard.string(), QStringLiteral("c"));
}
