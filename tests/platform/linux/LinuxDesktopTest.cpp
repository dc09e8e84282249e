// The Linux desktop's services against real programs: mousepad (GTK 3) and our Qt test editor,
// under the headless desktop (Xvfb, openbox, D-Bus, AT-SPI).
#include "DesktopSupport.h"

#include "linux_platform/QtServices.h"
#include "linux_platform/X11Connection.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace qm::test {
namespace {


enum class Editor { mousepad, qt };

const char* nameOf(Editor editor)
{
    return editor == Editor::mousepad ? "Mousepad" : "QtEditor";
}

std::string editorName(const ::testing::TestParamInfo<Editor>& info)
{
    return nameOf(info.param);
}

// Shown in test lists in place of the value's bytes.
void PrintTo(Editor editor, std::ostream* os)
{
    *os << nameOf(editor);
}

std::optional<AXElement> findMenuItem(Accessibility& ax, const AXElement& root, const QString& title, int depth = 0)
{
    if (depth > 6) return std::nullopt;
    const auto children = ax.readChildren(root);
    if (!children) return std::nullopt;
    for (const auto& child : *children) {
        if (ax.readString(child, StringAttribute::Title) == title && ax.readString(child, StringAttribute::MenuItemCmdChar))
            return child;
        if (auto found = findMenuItem(ax, child, title, depth + 1)) return found;
    }
    return std::nullopt;
}

class EditorTest : public ::testing::TestWithParam<Editor> {
protected:
    void SetUp() override
    {
        if (GetParam() == Editor::mousepad) {
            program = startMousepad(sampleText, dir);
        } else {
            program = startEditor({QStringLiteral("--text"), sampleText, QStringLiteral("--select"),
                                   QString::number(emojiRange.location), QString::number(emojiRange.length)});
        }
        field = waitForFocusedText(desktop.linux, program->pid());
        ASSERT_TRUE(field) << "no focused text field in the program under test";
        // mousepad opens with a caret; select through accessibility, which converts to code points.
        if (GetParam() == Editor::mousepad) {
            ASSERT_TRUE(ax().setSelection(*field, emojiRange));
        }
        ASSERT_TRUE(waitFor([&] { return ax().readString(*field, StringAttribute::SelectedText) == emojiSelection; }));
    }

    AtspiAccessibility& ax() { return desktop.linux.accessibility(); }
    std::optional<QString> value() { return ax().readString(*field, StringAttribute::Value); }

    QTemporaryDir dir;
    Desktop desktop;
    std::unique_ptr<Program> program;
    std::optional<AXElement> field;
};

TEST_P(EditorTest, ReadsTheSelectionInUtf16Units)
{
    EXPECT_EQ(ax().readRange(*field, RangeAttribute::SelectedTextRange), emojiRange);
    EXPECT_EQ(value(), sampleText);
    EXPECT_EQ(ax().readStringForRange(*field, emojiRange), emojiSelection);
    EXPECT_EQ(ax().readStringForRange(*field, TextRange{2, 1}), QStringLiteral(" "));
    EXPECT_EQ(ax().readStringForRange(*field, TextRange{13, 100}), std::nullopt);

    // The same element through the system-wide entry point and through the application.
    const auto systemWide = ax().systemWideElement();
    ASSERT_TRUE(systemWide);
    EXPECT_EQ(ax().readElement(*systemWide, ElementAttribute::FocusedUIElement), field);

    // Ancestors lead up to the application, and none of them holds the selection.
    const auto app = ax().applicationElement(program->pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(ax().roleName(*app), QStringLiteral("application"));
    std::optional<AXElement> node = field;
    int steps = 0;
    while (node && !(*node == *app) && steps < 12) {
        node = ax().readElement(*node, ElementAttribute::Parent);
        ++steps;
        if (node && !(*node == *app)) {
            EXPECT_NE(ax().readString(*node, StringAttribute::SelectedText), emojiSelection);
        }
    }
    EXPECT_TRUE(node && *node == *app) << "no path to the application within 12 parents";
}

TEST_P(EditorTest, WritesTheSelectionAndTheWholeValue)
{
    ASSERT_TRUE(ax().write(*field, WritableAttribute::SelectedText, QStringLiteral("Ünïcode 🎉")));
    const QString expected = sampleText.left(13) + QStringLiteral("Ünïcode 🎉") + sampleText.mid(21);
    EXPECT_TRUE(waitFor([&] { return value() == expected; })) << value().value_or(QString()).toStdString();

    ASSERT_TRUE(ax().write(*field, WritableAttribute::Value, QStringLiteral("ganz neu ✓")));
    EXPECT_TRUE(waitFor([&] { return value() == QStringLiteral("ganz neu ✓"); }));
}

TEST_P(EditorTest, MenuItemsCarryTheirShortcutAndPressCopies)
{
    const auto app = ax().applicationElement(program->pid());
    ASSERT_TRUE(app);
    const auto bar = ax().readElement(*app, ElementAttribute::MenuBar);
    ASSERT_TRUE(bar);
    const auto copy = findMenuItem(ax(), *bar, QStringLiteral("Copy"));
    const auto paste = findMenuItem(ax(), *bar, QStringLiteral("Paste"));
    ASSERT_TRUE(copy && paste);
    EXPECT_EQ(ax().readString(*copy, StringAttribute::MenuItemCmdChar).value_or(QString()).toLower(), QStringLiteral("c"));
    EXPECT_EQ(ax().readInteger(*copy, IntegerAttribute::MenuItemCmdModifiers), MenuModifierBits::command);
    EXPECT_EQ(ax().readBool(*copy, BoolAttribute::Enabled), true);
    EXPECT_EQ(ax().readString(*paste, StringAttribute::MenuItemCmdChar).value_or(QString()).toLower(), QStringLiteral("v"));
    EXPECT_EQ(ax().readInteger(*paste, IntegerAttribute::MenuItemCmdModifiers), MenuModifierBits::command);

    auto& clipboard = desktop.linux.clipboard();
    clipboard.writeString(QStringLiteral("before"));
    EXPECT_TRUE(QCoro::waitFor(ax().press(*copy)));
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == emojiSelection; })) << "the Copy item copied nothing";
}

TEST_P(EditorTest, SyntheticCopyLiftsModifiersTheUserStillHolds)
{
    auto& clipboard = desktop.linux.clipboard();
    const QStringList shortcutModifiers{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L")};

    // The user lets go while we wait: the copy goes out as soon as the keys are up.
    clipboard.writeString(QStringLiteral("before"));
    holdKeys(shortcutModifiers);
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        releaseKeys(shortcutModifiers);
    });
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(desktop.linux.keys().press(KeyPress::Copy, program->pid()));
    const auto waited = timer.elapsed();
    user.join();
    EXPECT_GE(waited, 200);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == emojiSelection; }));

    // The user keeps holding them: after the wait we send their key-ups ourselves, and the copy works.
    clipboard.writeString(QStringLiteral("before"));
    holdKeys({QStringLiteral("Alt_L"), QStringLiteral("Shift_L")});
    QCoro::waitFor(desktop.linux.keys().press(KeyPress::Copy, program->pid()));
    EXPECT_FALSE(keyIsDown(QStringLiteral("Alt_L")));
    EXPECT_FALSE(keyIsDown(QStringLiteral("Shift_L")));
    EXPECT_TRUE(waitFor([&] { return clipboard.string() == emojiSelection; }));
}

TEST_P(EditorTest, SyntheticPasteAndShiftLeft)
{
    desktop.linux.clipboard().writeString(QStringLiteral("Grüße 👋"));
    QCoro::waitFor(desktop.linux.keys().press(KeyPress::Paste, program->pid()));
    const QString pasted = sampleText.left(13) + QStringLiteral("Grüße 👋") + sampleText.mid(21);
    ASSERT_TRUE(waitFor([&] { return value() == pasted; })) << value().value_or(QString()).toStdString();

    // The caret sits after the emoji: three presses select "e 👋", four UTF-16 units.
    for (int i = 0; i < 3; ++i) QCoro::waitFor(desktop.linux.keys().press(KeyPress::ExtendSelectionLeft, program->pid()));
    EXPECT_TRUE(waitFor([&] { return ax().readString(*field, StringAttribute::SelectedText) == QStringLiteral("e 👋"); }));
    EXPECT_EQ(ax().readRange(*field, RangeAttribute::SelectedTextRange), (TextRange{17, 4}));
}

INSTANTIATE_TEST_SUITE_P(Editors, EditorTest, ::testing::Values(Editor::mousepad, Editor::qt), editorName);

TEST(LinuxWorkspace, IdentifiesProgramsAndFollowsActivation)
{
    QTemporaryDir dir;
    Desktop desktop;
    auto& workspace = desktop.linux.workspace();
    std::vector<RunningApplication> activations;
    workspace.observeActivations([&](const RunningApplication& app) { activations.push_back(app); });

    auto mousepad = startMousepad(QStringLiteral("text"), dir);
    ASSERT_TRUE(waitForFocusedText(desktop.linux, mousepad->pid()));
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, mousepad->pid());
    EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.xfce.mousepad"));
    EXPECT_EQ(front->localizedName, QStringLiteral("Mousepad"));
    EXPECT_TRUE(front->active);
    EXPECT_EQ(front->activationPolicy, ActivationPolicy::regular);

    auto editor = startEditor({QStringLiteral("--text"), QStringLiteral("x")});
    ASSERT_TRUE(waitForFocusedText(desktop.linux, editor->pid()));
    // No application id on its window and no desktop file: the window class names it.
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, QStringLiteral("qm-test-editor"));
    ASSERT_TRUE(workspace.runningApplication(mousepad->pid()));
    EXPECT_FALSE(workspace.runningApplication(mousepad->pid())->active);
    // One program looked up alone is described as in the list of all (ours too, without a window).
    auto describedAlike = [&] {
        const auto all = workspace.runningApplications();
        EXPECT_GE(all.size(), 3u);
        for (const RunningApplication& listed : all) EXPECT_EQ(workspace.runningApplication(listed.pid), listed) << listed.pid;
    };
    describedAlike();
    EXPECT_TRUE(waitFor([&] { return !activations.empty() && activations.back().pid == editor->pid(); }));

    // Activation by request, reported to the observers in order.
    ASSERT_TRUE(workspace.activate(mousepad->pid()));
    EXPECT_TRUE(waitFor([&] { return workspace.frontmostPid() == mousepad->pid(); }));
    EXPECT_TRUE(waitFor([&] { return !activations.empty() && activations.back().pid == mousepad->pid(); }));
    ASSERT_GE(activations.size(), 2u);
    EXPECT_EQ(activations[activations.size() - 2].pid, editor->pid());
    EXPECT_EQ(activations.back().bundleIdentifier, QStringLiteral("org.xfce.mousepad"));

    // We come to the front and hand activation back to the program that had it.
    QWidget own;
    own.resize(200, 100);
    own.show();
    workspace.activateSelf();
    const auto ownPid = static_cast<ProcessId>(QCoreApplication::applicationPid());
    ASSERT_TRUE(waitFor([&] { return workspace.frontmostPid() == ownPid; }));
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, workspace.ownBundleIdentifier());
    describedAlike();
    // At once: an activation of ours still pending must not take the front back afterwards.
    workspace.hideSelf();
    EXPECT_TRUE(waitFor([&] { return workspace.frontmostPid() == mousepad->pid(); }))
        << "frontmost " << workspace.frontmostPid().value_or(0) << ", ours " << ownPid << ", mousepad " << mousepad->pid();

    // A program that quit is no longer running.
    const ProcessId editorPid = editor->pid();
    editor->quit();
    EXPECT_TRUE(waitFor([&] { return !workspace.runningApplication(editorPid); }));
    EXPECT_FALSE(workspace.activate(editorPid));
}

// Keys wait for a program's focus to come back after a desktop dialog; a program focused before we
// started listening sent no focus event, and its focus must still be known, and be gone while
// another program is in front.
TEST(LinuxAccessibility, FindsTheFocusOfAProgramFocusedBeforeItListened)
{
    Desktop desktop;
    auto editor = startEditor({QStringLiteral("--text"), QStringLiteral("x")});
    const auto heard = waitForFocusedText(desktop.linux, editor->pid());
    ASSERT_TRUE(heard);
    AtspiAccessibility late([] { return std::optional<ProcessId>(); });
    const auto focused = late.focusedElement(editor->pid());
    ASSERT_TRUE(focused) << "a focus from before it listened was not found";
    EXPECT_EQ(*focused, *heard);

    auto other = startEditor({QStringLiteral("--text"), QStringLiteral("y")});
    ASSERT_TRUE(waitForFocusedText(desktop.linux, other->pid()));
    EXPECT_TRUE(waitFor([&] { return !late.focusedElement(editor->pid()); })) << "still focused behind another program";
}

TEST(LinuxShortcut, FiresWhileAnotherProgramIsActiveAndReportsATakenCombination)
{
    QTemporaryDir dir;
    Desktop desktop;
    auto mousepad = startMousepad(QStringLiteral("text"), dir);
    ASSERT_TRUE(waitForFocusedText(desktop.linux, mousepad->pid()));

    const KeyCombination combination{0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift};
    int presses = 0;
    ASSERT_EQ(desktop.linux.shortcut().registerShortcut(combination, [&] { ++presses; }), ShortcutRegistration::registered);
    const QStringList keys{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L"), QStringLiteral("g")};
    tapKeys(keys);
    EXPECT_TRUE(waitFor([&] { return presses == 1; }));
    EXPECT_EQ(desktop.linux.workspace().frontmostPid(), mousepad->pid());

    // Letting go of a modifier before the key does not leave the shortcut stuck.
    holdKeys(keys);
    releaseKeys({QStringLiteral("Control_L")});
    releaseKeys(keys);
    EXPECT_TRUE(waitFor([&] { return presses == 2; }));
    tapKeys(keys);
    EXPECT_TRUE(waitFor([&] { return presses == 3; }));

    // With NumLock on the same combination still fires.
    tapKeys({QStringLiteral("Num_Lock")});
    tapKeys(keys);
    tapKeys({QStringLiteral("Num_Lock")});
    EXPECT_TRUE(waitFor([&] { return presses == 4; }));

    // Another program (a connection of its own) cannot have it while we hold it.
    X11Connection otherConnection;
    X11GlobalShortcut other(otherConnection);
    EXPECT_EQ(other.registerShortcut(combination, [] {}), ShortcutRegistration::taken);
    tapKeys(keys);
    EXPECT_TRUE(waitFor([&] { return presses == 5; })) << "a failed grab elsewhere must not disturb ours";

    // Once we let go it is free; and we in turn report it taken.
    desktop.linux.shortcut().unregisterShortcut();
    EXPECT_EQ(other.registerShortcut(combination, [] {}), ShortcutRegistration::registered);
    EXPECT_EQ(desktop.linux.shortcut().registerShortcut(combination, [&] { ++presses; }), ShortcutRegistration::taken);
    tapKeys(keys);
    settle(300ms);
    EXPECT_EQ(presses, 5);

    EXPECT_EQ(desktop.linux.shortcut().registerShortcut(KeyCombination{0x7F, CarbonModifier::command}, [] {}),
              ShortcutRegistration::unsupported);
}


// Some programs mark their copies with a format that holds nothing.
const QString copyMark = QStringLiteral("application/x-qm-copy-mark");

TEST(LinuxClipboard, SnapshotOfAnotherProgramsClipboardRestoresExactly)
{
    Desktop desktop;
    auto& clipboard = desktop.linux.clipboard();
    const QString plain = QStringLiteral("Grüße ✓ 😀");
    const QString html = QStringLiteral("<b>Grüße</b> ✓");
    auto owner = startEditor({QStringLiteral("--own-clipboard"), plain, html});
    ASSERT_TRUE(owner->waitForLine("ready"));
    ASSERT_TRUE(waitFor([&] { return clipboard.string() == plain; }));

    const auto snapshot = clipboard.items();
    ASSERT_EQ(snapshot.size(), 1u);
    const ClipboardItem& item = snapshot.front();
    EXPECT_EQ(item.data(ClipboardType::plainText), plain.toUtf8());
    EXPECT_EQ(item.data(ClipboardType::html), html.toUtf8());
    const auto png = item.data(ClipboardType::png);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    EXPECT_EQ(item.data(copyMark), QByteArray()); // kept although empty
    for (const auto& [type, bytes] : item.representations) {
        EXPECT_TRUE(type.contains(u'/')) << type.toStdString();
        EXPECT_NE(type, QStringLiteral("TARGETS"));
    }

    clipboard.clear();
    clipboard.writeString(QStringLiteral("QLTE_COPY_MARKER_x"));
    ASSERT_EQ(clipboard.string(), QStringLiteral("QLTE_COPY_MARKER_x"));
    clipboard.clear();
    ASSERT_TRUE(clipboard.writeItems(snapshot));

    // Another program sees every format with the same bytes.
    const auto seen = clipboardSeenByAnotherProgram();
    EXPECT_EQ(seen.value(ClipboardType::plainText), plain.toUtf8());
    EXPECT_EQ(seen.value(ClipboardType::html), html.toUtf8());
    EXPECT_EQ(seen.value(ClipboardType::png), *png);
    EXPECT_TRUE(seen.contains(copyMark));
    EXPECT_EQ(seen.value(copyMark), QByteArray());

    // An empty clipboard snapshots to nothing and stays empty.
    clipboard.clear();
    settle(100ms);
    EXPECT_TRUE(clipboard.items().empty());
    EXPECT_EQ(clipboard.string(), std::nullopt);
}

// The server tells us of another program's copy (XFixes, on our own connection) before Qt's connection
// has handled its loss of the clipboard: the copy read then is what the clipboard holds, though Qt
// still calls the clipboard its own. Every later change of hands, ours included, ends it.
TEST(LinuxClipboard, ACopyToldBeforeQtHearsOfItIsWhatIsRead)
{
    application(); // run alone, nothing else has made it
    std::function<void(ClipboardOwnerChange)> tell;
    const QString copied = QStringLiteral("copied");
    QtClipboard clipboard(
        {}, {},
        [&](Milliseconds) -> QCoro::Task<std::optional<ForeignClipboard>> {
            ForeignClipboard read;
            read.offered << ClipboardType::plainText;
            read.data.insert(ClipboardType::plainText, copied.toUtf8());
            co_return read;
        },
        [&](std::function<void(ClipboardOwnerChange)> onChange) {
            tell = std::move(onChange);
            return true;
        });
    ASSERT_TRUE(tell);
    auto anotherProgramCopies = [&] {
        tell(ClipboardOwnerChange::taken);
        return QCoro::waitFor(clipboard.waitForOwnerChange(5000ms));
    };

    ASSERT_TRUE(clipboard.writeString(QStringLiteral("marker")));
    ASSERT_TRUE(anotherProgramCopies());
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard()); // Qt has not heard
    EXPECT_EQ(clipboard.string(), copied);
    EXPECT_EQ(clipboard.data(ClipboardType::plainText), copied.toUtf8());

    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<QString> after;
    } ends[] = {
        {"our write", [&] { clipboard.writeString(QStringLiteral("ours")); }, QStringLiteral("ours")},
        {"our clear", [&] { clipboard.clear(); }, std::nullopt},
        {"a write of ours past the clipboard service",
         [&] {
             auto* mime = new QMimeData;
             mime->setText(QStringLiteral("button"));
             QGuiApplication::clipboard()->setMimeData(mime);
             tell(ClipboardOwnerChange::ours);
         },
         QStringLiteral("button")},
        {"released", [&] { tell(ClipboardOwnerChange::released); }, QStringLiteral("button")},
    };
    for (const auto& end : ends) {
        ASSERT_TRUE(anotherProgramCopies()) << end.name;
        ASSERT_EQ(clipboard.string(), copied) << end.name;
        end.change();
        EXPECT_EQ(clipboard.string(), end.after) << end.name;
    }
}

// A program that pastes asks which types we offer, then for the text: only the second reads our data,
// and our own reads never count. The count is what a paste waits on before it reads the program.
TEST(LinuxClipboard, CountsOnlyOtherProgramsReadsOfOurData)
{
    Desktop desktop;
    auto& clipboard = desktop.linux.clipboard();
    const QString text = QStringLiteral("ours ✓");
    ASSERT_TRUE(clipboard.writeString(text));
    const auto start = clipboard.servedReads();
    ASSERT_TRUE(start);
    EXPECT_EQ(clipboard.string(), text);
    EXPECT_EQ(clipboard.data(ClipboardType::plainText), text.toUtf8());
    EXPECT_EQ(clipboard.items().size(), 1u);
    EXPECT_TRUE(clipboard.readObjects());
    EXPECT_EQ(clipboard.servedReads(), start) << "our own reads were counted";

    const struct {
        const char* name;
        QString target;
        bool read;
    } readers[] = {
        {"asks only for the types", QStringLiteral("TARGETS"), false},
        {"asks for the text", QStringLiteral("UTF8_STRING"), true},
    };
    for (const auto& reader : readers) {
        const std::uint64_t before = clipboard.servedReads().value_or(0);
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                                              QStringLiteral("-t"), reader.target});
        if (reader.read) {
            EXPECT_TRUE(QCoro::waitFor(clipboard.waitForServedRead(before, 30s))) << reader.name;
        }
        ASSERT_TRUE(waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 30s)) << reader.name;
        const QByteArray output = xclip.readAllStandardOutput();
        EXPECT_EQ(clipboard.servedReads().value_or(0) > before, reader.read) << reader.name;
        EXPECT_EQ(output.contains(text.toUtf8()), reader.read) << reader.name;
        EXPECT_EQ(output.contains("UTF8_STRING"), !reader.read) << reader.name;
    }
    // Nobody reads: the wait runs out.
    EXPECT_FALSE(QCoro::waitFor(clipboard.waitForServedRead(*clipboard.servedReads(), 200ms)));
}

// We are woken by a key grab on another connection, so our own connection may not have seen an event
// since before another program's copy. Writing then must still take the clipboard.
TEST(LinuxClipboard, WriteTakesTheClipboardFromACopyNewerThanOurLastEvent)
{
    Desktop desktop;
    auto& clipboard = desktop.linux.clipboard();
    ASSERT_TRUE(clipboard.writeString(QStringLiteral("ours before")));
    settle(50ms); // the server's clock moves on past the last event we saw
    const ClipboardItem item{{{ClipboardType::plainText, QByteArray("restored")}, {copyMark, QByteArray("")}}};
    {
        ForeignClipboardOwner other;
        ASSERT_TRUE(other.ownsClipboard());
        // Before our event loop hears of the other program's copy:
        EXPECT_TRUE(clipboard.writeItems({item}));
        EXPECT_FALSE(other.ownsClipboard());
    }
    EXPECT_EQ(clipboard.string(), QStringLiteral("restored"));
    const auto seen = clipboardSeenByAnotherProgram();
    EXPECT_EQ(seen.value(ClipboardType::plainText), QByteArray("restored"));
    EXPECT_TRUE(seen.contains(copyMark));
}

TEST(LinuxFloatingWindow, ShownWithoutTakingActivationOrKeyboardFocus)
{
    QTemporaryDir dir;
    Desktop desktop;
    auto mousepad = startMousepad(QString(), dir);
    const auto field = waitForFocusedText(desktop.linux, mousepad->pid());
    ASSERT_TRUE(field);

    QWidget panel;
    panel.resize(460, 300);
    desktop.linux.platform().screens.prepareFloatingWindow(panel);
    panel.show();
    const auto panelWindow = panel.winId();
    ASSERT_TRUE(waitFor([&] {
        const auto clients = desktop.linux.x11().clientList(false);
        return std::find(clients.begin(), clients.end(), panelWindow) != clients.end();
    }));
    settle(400ms);
    EXPECT_EQ(desktop.linux.workspace().frontmostPid(), mousepad->pid());
    const auto workspaces = desktop.linux.x11().longsProperty(panelWindow, "_NET_WM_DESKTOP");
    ASSERT_EQ(workspaces.size(), 1u);
    EXPECT_EQ(workspaces.front() & 0xFFFFFFFFUL, 0xFFFFFFFFUL) << "not on every workspace";

    tapKeys({QStringLiteral("q")});
    EXPECT_TRUE(waitFor([&] {
        return desktop.linux.accessibility().readString(*field, StringAttribute::Value) == QStringLiteral("q");
    })) << "the key went elsewhere: the panel took the keyboard focus";
    EXPECT_FALSE(panel.isActiveWindow());
}

void setAccessibilityEnabled(bool enabled)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(enabled))});
    QDBusConnection::sessionBus().call(call);
}

// Asked once on a worker thread, then kept current by the bus launcher's change notices: reads wait
// on no bus, and a switch made elsewhere is seen without anyone asking again.
TEST(LinuxPermission, FollowsTheDesktopsAccessibilitySwitch)
{
    AtspiPermission permission;
    const auto check = [&] {
        std::optional<bool> answer;
        [](AccessibilityPermission& p, std::optional<bool>& out) -> QCoro::Task<> { out = co_await p.checkTrusted(); }(
            permission, answer);
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    EXPECT_TRUE(check());
    EXPECT_EQ(permission.questionsAsked(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(permission.isTrusted());
        EXPECT_TRUE(check());
    }
    EXPECT_EQ(permission.questionsAsked(), 1); // every read answered from the kept answer

    setAccessibilityEnabled(false); // as the desktop's own settings would
    EXPECT_TRUE(waitFor([&] { return !permission.isTrusted(); }));
    EXPECT_FALSE(check());
    permission.request();
    EXPECT_TRUE(waitFor([&] { return permission.isTrusted(); }));
    EXPECT_TRUE(check());
    setAccessibilityEnabled(true);
}

} // namespace
} // namespace qm::test
