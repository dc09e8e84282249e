// The capture and replacement engine against real programs under the headless desktop: the Qt test
// editor in its odd modes, which force the clipboard and paste fallbacks, and mousepad and Chromium for
// what surrounds a capture. The plain round trip in each program is in the program matrix.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

#include <QApplication>
#include <QCoroTask>
#include <QWidget>

#include <gtest/gtest.h>

namespace qm::test {
namespace {

const QString corrected = QStringLiteral("Grüße 👋 Welt");
const QString afterApply = sampleText.left(13) + corrected + sampleText.mid(21);


QStringList editorArguments(const QString& mode)
{
    return {QStringLiteral("--mode"), mode, QStringLiteral("--text"), sampleText, QStringLiteral("--select"),
            QString::number(emojiRange.location), QString::number(emojiRange.length)};
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        desktop.linux.workspace().observeActivations([this](const RunningApplication& app) {
            if (app.bundleIdentifier != desktop.linux.workspace().ownBundleIdentifier()) lastOther = app.pid;
        });
    }

    // Starts a program and waits until it is frontmost with the focus in its text field (or, when the
    // focus sits on a child of the field, until that child has it).
    void start(std::unique_ptr<Program> started, bool focusOnField = true)
    {
        program = std::move(started);
        auto& ax = desktop.linux.accessibility();
        if (focusOnField) {
            ASSERT_TRUE(waitForFocusedText(desktop.linux, program->pid()));
            return;
        }
        ASSERT_TRUE(waitFor([&] {
            const auto app = ax.applicationElement(program->pid());
            const auto focused = app ? ax.readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
            const auto parent = focused ? ax.readElement(*focused, ElementAttribute::Parent) : std::nullopt;
            return desktop.linux.workspace().frontmostPid() == program->pid() && parent
                && ax.readString(*parent, StringAttribute::SelectedText) == emojiSelection;
        }));
    }
    void startMousepadWithSelection()
    {
        start(startMousepad(sampleText, dir));
        const auto field = waitForFocusedText(desktop.linux, program->pid());
        ASSERT_TRUE(field);
        ASSERT_TRUE(desktop.linux.accessibility().setSelection(*field, emojiRange));
    }

    std::optional<CaptureTarget> capture()
    {
        return QCoro::waitFor(manager.captureSelectedText(desktop.linux.workspace().frontmostApplication()));
    }
    ReplacementResult apply(const CaptureTarget& target, const QString& text)
    {
        return QCoro::waitFor(manager.replaceText(target, text));
    }
    std::optional<QString> value(const AXElement& element)
    {
        return desktop.linux.accessibility().readString(element, StringAttribute::Value);
    }

    QTemporaryDir dir;
    Desktop desktop;
    Platform platform = desktop.linux.platform();
    std::optional<ProcessId> lastOther;
    AccessibilityManager manager{platform, [this] { return lastOther; }};
    std::unique_ptr<Program> program;
};

// GTK reports no focused element while another client holds the keyboard (a desktop's shortcut
// daemon running `quillmate --trigger`, or our own shortcut while its keys are down), and after a
// menu command run over AT-SPI; the keys still go to the text, and so does the capture.
enum class FocusLoss { keyboardGrabbedElsewhere, afterMenuCommand };

const char* focusLossName(FocusLoss loss)
{
    return loss == FocusLoss::keyboardGrabbedElsewhere ? "KeyboardGrabbedElsewhere" : "AfterMenuCommand";
}

void PrintTo(FocusLoss loss, std::ostream* os) { *os << focusLossName(loss); }

class FocusLossTest : public EngineTest, public ::testing::WithParamInterface<FocusLoss> {};

TEST_P(FocusLossTest, MousepadSaysNothingHasTheFocusAndTheCaptureStillReadsItsSelection)
{
    startMousepadWithSelection();
    std::optional<ForeignKeyboardGrab> grab;
    if (GetParam() == FocusLoss::keyboardGrabbedElsewhere) {
        grab.emplace();
        ASSERT_TRUE(grab->holds());
    } else {
        QCoro::waitFor(manager.performMenuCopy(program->pid()));
        ASSERT_TRUE(waitFor([&] { return desktop.linux.clipboard().string() == emojiSelection; }));
    }
    settle(300ms); // mousepad takes in the lost focus
    desktop.linux.clipboard().writeString(QStringLiteral("the user's clipboard"));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
    EXPECT_EQ(target->selectedTextRange, emojiRange) << "copied, not read through accessibility";
    EXPECT_EQ(desktop.linux.accessibility().roleName(target->element), QStringLiteral("text"));
    EXPECT_EQ(desktop.linux.clipboard().string(), QStringLiteral("the user's clipboard"));

    grab.reset(); // the user has let go of the keys by the time they press Quillit
    const auto result = apply(*target, corrected);
    EXPECT_EQ(result, (ReplacementResult{ReplacementStrategy::axValueRange, ReplacementOutcome::verified, std::nullopt}));
    EXPECT_EQ(value(target->element), afterApply);
}

INSTANTIATE_TEST_SUITE_P(Mousepad, FocusLossTest,
                         ::testing::Values(FocusLoss::keyboardGrabbedElsewhere, FocusLoss::afterMenuCommand),
                         [](const auto& info) { return std::string(focusLossName(info.param)); });

TEST_F(EngineTest, CapturesFromChromiumAndAppliesThroughTheGuardedPaste)
{
    // Chromium counts code points, exposes no editable text and has no menu bar.
    const QString html = QStringLiteral("<textarea id=t autofocus>%1</textarea><script>"
                                        "t.focus(); t.setSelectionRange(7, 12);</script>")
                             .arg(sampleText);
    program = startChromium(html, dir);
    const auto field = waitForFocusedText(desktop.linux, program->pid(), 40s);
    ASSERT_TRUE(field) << "Chromium showed no focused text field";
    ASSERT_TRUE(waitFor([&] {
        return desktop.linux.accessibility().readString(*field, StringAttribute::SelectedText) == QStringLiteral("Héllo");
    }));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, QStringLiteral("Héllo"));
    EXPECT_EQ(target->selectedTextRange, (TextRange{7, 5}));
    EXPECT_EQ(target->bundleIdentifier, QStringLiteral("chromium")); // by the desktop file's window class

    const auto result = apply(*target, corrected);
    EXPECT_EQ(result.strategy, ReplacementStrategy::paste);
    EXPECT_EQ(result.outcome, ReplacementOutcome::verified);
    const QString applied = sampleText.left(7) + corrected + sampleText.mid(12);
    EXPECT_TRUE(waitFor([&] { return value(*field) == applied; })) << value(*field).value_or("").toStdString();

    // Chromium misreports the ends of a selection that follows an emoji: such a selection is
    // copied, not read. Select the corrected text again from the caret after it.
    for (int i = 0; i < 12; ++i) QCoro::waitFor(desktop.linux.keys().press(KeyPress::ExtendSelectionLeft, program->pid()));
    const auto again = capture();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->selectedText, corrected);
    EXPECT_EQ(again->selectedTextRange, std::nullopt);
}

TEST_F(EngineTest, CapturesFromAnAncestorOfTheFocusedElement)
{
    start(startEditor(editorArguments(QStringLiteral("focus-child"))), false);
    auto& ax = desktop.linux.accessibility();
    const auto app = ax.applicationElement(program->pid());
    ASSERT_TRUE(app);
    const auto focused = ax.readElement(*app, ElementAttribute::FocusedUIElement);
    ASSERT_TRUE(focused);
    EXPECT_NE(ax.roleName(*focused), QStringLiteral("text"));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
    EXPECT_EQ(target->selectedTextRange, emojiRange);
    EXPECT_EQ(target->element, ax.readElement(*focused, ElementAttribute::Parent)) << "not the focused element's parent";
}

TEST_F(EngineTest, AppliesThroughTheSelectedTextWriteWhereTheValueCannotBeRead)
{
    start(startEditor(editorArguments(QStringLiteral("selection-only"))));
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);

    const auto result = apply(*target, corrected);
    // The program hides its value, so the write cannot be confirmed through accessibility...
    EXPECT_EQ(result.strategy, ReplacementStrategy::axSelectedText);
    EXPECT_EQ(result.outcome, ReplacementOutcome::unverified);
    EXPECT_EQ(result.message, ReplacementMessage::writeUnverified);
    // ...but it landed in place of the selection.
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == afterApply; })) << program->echoedText().value_or("").toStdString();
}

TEST_F(EngineTest, AWriteAnsweredAfterTheTimeLimitCountsWhereItLanded)
{
    // Each accessible write takes the editor a second, past our calls' time limit, as Writer's do
    // under load; the text it shows next decides, not the missing answer. Taken for a failure, the
    // write was undone and tried again another way.
    start(startEditor(editorArguments(QStringLiteral("slow-writes"))));
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
    EXPECT_EQ(apply(*target, corrected), (ReplacementResult{ReplacementStrategy::axValueRange, ReplacementOutcome::verified, {}}));
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == afterApply; })) << program->echoedText().value_or("").toStdString();
    EXPECT_EQ(desktop.linux.accessibility().readRange(target->element, RangeAttribute::SelectedTextRange),
              (TextRange{emojiRange.location + corrected.size(), 0}));

    // The next write into the same element goes the short way, its units known: the same holds there.
    ASSERT_TRUE(desktop.linux.accessibility().setSelection(target->element, TextRange{emojiRange.location, corrected.size()}));
    const auto again = capture();
    ASSERT_TRUE(again);
    const QString second = QStringLiteral("Grüße 👋 Welt!");
    EXPECT_EQ(apply(*again, second), (ReplacementResult{ReplacementStrategy::axValueRange, ReplacementOutcome::verified, {}}));
    const QString twice = sampleText.left(13) + second + sampleText.mid(21);
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == twice; })) << program->echoedText().value_or("").toStdString();
}

// The capture reads a long document whole once, to turn the program's offsets into ours; Apply and
// the selections after it read and write only near the selection, in either toolkit's unit of an
// insertion's length (bytes for GTK, UTF-16 units for Qt), which the first write has to find out.
// Short enough that the test editor's echo of each change never fills its output pipe.
class LongDocumentTest : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LongDocumentTest, OnlyTheFirstCaptureReadsTheDocumentWhole)
{
    QString document;
    while (document.size() < 1000) document += sampleText + u'\n';
    const qsizetype at = document.size();
    document += sampleText;
    while (document.size() < 2000) document += u'\n' + sampleText;
    const TextRange selection{at + emojiRange.location, emojiRange.length};
    auto& ax = desktop.linux.accessibility();
    if (GetParam() == std::string_view("mousepad")) {
        start(startMousepad(document, dir));
        const auto field = waitForFocusedText(desktop.linux, program->pid());
        ASSERT_TRUE(field);
        ASSERT_TRUE(ax.setSelection(*field, selection));
    } else {
        start(startEditor({QStringLiteral("--text"), document, QStringLiteral("--select"),
                           QString::number(selection.location), QString::number(selection.length)}));
    }
    const auto target = capture();
    ASSERT_TRUE(target);
    ASSERT_EQ(target->selectedText, emojiSelection);
    const int reads = ax.wholeTextReads();

    const QString second = QStringLiteral("Grüße 👋 Welt!");
    EXPECT_EQ(apply(*target, corrected), (ReplacementResult{ReplacementStrategy::axValueRange, ReplacementOutcome::verified, {}}));
    ASSERT_TRUE(ax.setSelection(target->element, TextRange{selection.location, corrected.size()}));
    const auto again = capture();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->selectedText, corrected);
    EXPECT_EQ(apply(*again, second), (ReplacementResult{ReplacementStrategy::axValueRange, ReplacementOutcome::verified, {}}));
    EXPECT_EQ(ax.wholeTextReads(), reads);

    QString expected = document;
    expected.replace(selection.location, selection.length, second);
    EXPECT_EQ(value(target->element), expected);
    EXPECT_EQ(ax.readRange(target->element, RangeAttribute::SelectedTextRange), (TextRange{selection.location + second.size(), 0}));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, LongDocumentTest, ::testing::Values("mousepad", "editor"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(EngineTest, ClipboardFallbackCopiesHiddenTextAndRestoresTheUsersClipboard)
{
    const QString plain = QStringLiteral("Grüße ✓ 😀");
    const QString html = QStringLiteral("<b>Grüße</b> ✓");
    auto owner = startEditor({QStringLiteral("--own-clipboard"), plain, html});
    ASSERT_TRUE(owner->waitForLine("ready"));
    const auto before = clipboardSeenByAnotherProgram();
    ASSERT_EQ(before.value(ClipboardType::plainText), plain.toUtf8());
    ASSERT_TRUE(before.contains(ClipboardType::png));

    start(startEditor(editorArguments(QStringLiteral("hidden"))));
    auto& clipboard = desktop.linux.clipboard();

    // Each of the two copy triggers works on its own: the Copy menu item, and Ctrl+C.
    clipboard.writeString(QStringLiteral("QLTE_COPY_MARKER_menu"));
    QCoro::waitFor(manager.performMenuCopy(program->pid()));
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == emojiSelection; })) << "the Copy menu item did not copy";
    clipboard.writeString(QStringLiteral("QLTE_COPY_MARKER_keys"));
    QCoro::waitFor(manager.simulateCopy(program->pid()));
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == emojiSelection; })) << "Ctrl+C did not copy";

    // The user's clipboard again belongs to another program when the capture starts.
    owner = startEditor({QStringLiteral("--own-clipboard"), plain, html});
    ASSERT_TRUE(owner->waitForLine("ready"));
    ASSERT_TRUE(desktop.linux.workspace().activate(program->pid()));
    ASSERT_TRUE(waitFor([&] { return desktop.linux.workspace().frontmostPid() == program->pid(); }));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
    EXPECT_EQ(target->selectedTextRange, std::nullopt); // no text interface to ask
    const auto after = clipboardSeenByAnotherProgram();
    EXPECT_EQ(after.value(ClipboardType::plainText), plain.toUtf8());
    EXPECT_EQ(after.value(ClipboardType::html), html.toUtf8());
    EXPECT_EQ(after.value(ClipboardType::png), before.value(ClipboardType::png));
}

// The program takes the clipboard twice, for its Copy item and for Ctrl+C, the second time 30 ms
// later: the capture reads the first copy the moment it lands and still puts the user's clipboard
// back only after the second.
TEST_F(EngineTest, ClipboardFallbackPutsTheUsersClipboardBackAfterTheProgramsLastCopy)
{
    const QString plain = QStringLiteral("the user's own");
    auto owner = startEditor({QStringLiteral("--own-clipboard"), plain, QStringLiteral("<i>own</i>")});
    ASSERT_TRUE(owner->waitForLine("ready"));
    QStringList arguments = editorArguments(QStringLiteral("hidden"));
    arguments << QStringLiteral("--later-copies-late") << QStringLiteral("30");
    start(startEditor(arguments));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
    ASSERT_TRUE(program->waitForLine("copied 2")) << "the program was not asked twice";
    EXPECT_EQ(clipboardSeenByAnotherProgram().value(ClipboardType::plainText), plain.toUtf8());
}

TEST_F(EngineTest, GuardedPasteWhereWritesAreRefusedReselectsALostSelection)
{
    start(startEditor(editorArguments(QStringLiteral("refuse-writes"))));
    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedTextRange, emojiRange);

    // With the selection still there the probe finds it and the paste replaces it.
    const auto first = apply(*target, corrected);
    EXPECT_EQ(first, (ReplacementResult{ReplacementStrategy::paste, ReplacementOutcome::verified, std::nullopt}));
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == afterApply; })) << program->echoedText().value_or("").toStdString();

    // The selection is lost (caret after the text): Shift-Left re-selects it before the paste.
    const QString again = QStringLiteral("noch mal ✓");
    ASSERT_TRUE(desktop.linux.accessibility().setSelection(
        target->element, TextRange{13 + static_cast<std::int64_t>(corrected.size()), 0}));
    CaptureTarget lost = *target;
    lost.selectedText = corrected;
    lost.selectedTextRange = TextRange{13, corrected.size()};
    const auto second = apply(lost, again);
    EXPECT_EQ(second.strategy, ReplacementStrategy::paste);
    EXPECT_EQ(second.outcome, ReplacementOutcome::verified);
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == sampleText.left(13) + again + sampleText.mid(21); }))
        << program->echoedText().value_or("").toStdString();
}

TEST_F(EngineTest, ApplyToAProgramThatQuitIsNotFocusedAndLeavesTheTextOnTheClipboard)
{
    startMousepadWithSelection();
    const auto target = capture();
    ASSERT_TRUE(target);
    program->quit();
    ASSERT_TRUE(waitFor([&] { return !desktop.linux.workspace().runningApplication(target->appPID); }));

    const auto result = apply(*target, corrected);
    EXPECT_EQ(result, (ReplacementResult{ReplacementStrategy::none, ReplacementOutcome::failed, ReplacementMessage::notFocused}));
    EXPECT_EQ(desktop.linux.clipboard().string(), corrected);
}

TEST_F(EngineTest, ShortcutWhileMousepadIsActiveCapturesItsSelection)
{
    startMousepadWithSelection();
    std::optional<RunningApplication> frontAtPress;
    const KeyCombination combination{0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift};
    ASSERT_EQ(desktop.linux.shortcut().registerShortcut(
                  combination, [&] { frontAtPress = desktop.linux.workspace().frontmostApplication(); }),
              ShortcutRegistration::registered);
    tapKeys({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L"), QStringLiteral("g")});
    ASSERT_TRUE(waitFor([&] { return frontAtPress.has_value(); }));
    EXPECT_EQ(frontAtPress->bundleIdentifier, QStringLiteral("org.xfce.mousepad"));
    const auto target = QCoro::waitFor(manager.captureSelectedText(frontAtPress));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selectedText, emojiSelection);
}

TEST_F(EngineTest, RemembersTheLastOtherProgramWhileWeAreFrontmost)
{
    startMousepadWithSelection();
    const ProcessId mousepad = program->pid();
    EXPECT_TRUE(waitFor([&] { return lastOther == mousepad; }));

    // Our own window comes to the front: the remembered program stays mousepad, and a capture
    // without a usable frontmost program reads from it.
    QWidget own;
    own.resize(200, 100);
    own.show();
    desktop.linux.workspace().activateSelf();
    ASSERT_TRUE(waitFor([&] {
        return desktop.linux.workspace().frontmostPid() == static_cast<ProcessId>(QCoreApplication::applicationPid());
    }));
    settle(200ms);
    EXPECT_EQ(lastOther, mousepad);
    const auto target = QCoro::waitFor(manager.captureSelectedText(desktop.linux.workspace().frontmostApplication()));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->appPID, mousepad);
    EXPECT_EQ(target->selectedText, emojiSelection);
}

} // namespace
} // namespace qm::test
