// Capture and Apply of non-ASCII text in the programs people write in, under the headless desktop:
// the program's text afterwards, the caret, the clipboard, and no key the program took as input.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "linux_platform/AtspiAccessibility.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11Input.h"
#include "linux_platform/X11Workspace.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Accents, an emoji before the selection and one in it, CJK and a combining mark in the replacement.
const QString original = QStringLiteral("Ça 😀 va, teh wörld 👋 here, and more.");
const QString selected = QStringLiteral("teh wörld 👋");
const qsizetype selectionStart = original.indexOf(selected);
const QString replacement = QStringLiteral("the wörld 👋 日本 e\u0301");
const QString applied = QString(original).replace(selectionStart, selected.size(), replacement);
// And the key the user types next, at the caret.
const QString appliedThenTyped = QString(applied).insert(selectionStart + replacement.size(), u'x');

bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

QProcessEnvironment ownProfile(const QTemporaryDir& dir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString sub = dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(sub);
        environment.insert(QString::fromLatin1(name), sub);
    }
    return environment;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(contents);
    return path;
}

class MatrixTest : public ::testing::Test {
protected:
    MatrixTest()
    {
        desktop.linux.workspace().observeActivations([this](const RunningApplication& app) {
            if (app.bundleIdentifier != desktop.linux.workspace().ownBundleIdentifier()) lastOther = app.pid;
        });
    }

    AtspiAccessibility& ax() { return desktop.linux.accessibility(); }

    std::optional<AXElement> focusedNow()
    {
        // LibreOffice's start script hands over to a process of its own: the window's counts.
        const auto front = desktop.linux.workspace().frontmostApplication();
        if (!front || front->bundleIdentifier == desktop.linux.workspace().ownBundleIdentifier()) return std::nullopt;
        const auto app = ax().applicationElement(front->pid);
        return app ? ax().readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
    }

    // The focused element of the program once it has a text interface (a field, a paragraph, a terminal).
    std::optional<AXElement> focusedText(std::chrono::milliseconds timeout)
    {
        std::optional<AXElement> found;
        bool readable = false;
        waitFor(
            [&] {
                found = focusedNow();
                readable = found && ax().readString(*found, StringAttribute::Value).has_value();
                return readable;
            },
            timeout);
        if (found && !readable) {
            ADD_FAILURE() << "focused: " << ax().roleName(*found).value_or(QStringLiteral("?")).toStdString();
            return std::nullopt;
        }
        return found;
    }

    // Capture as the user starts it: Ctrl+Alt+Shift+G pressed on the keyboard, the capture started by
    // the shortcut's handler while the keys are still down (our grab holds the keyboard meanwhile), and
    // the keys let go a moment later, as a person does.
    std::optional<CaptureTarget> capture()
    {
        if (!byShortcut) return QCoro::waitFor(manager.captureSelectedText(desktop.linux.workspace().frontmostApplication()));
        std::optional<std::optional<CaptureTarget>> captured;
        std::optional<QCoro::Task<void>> running;
        auto run = [&](std::optional<RunningApplication> front) -> QCoro::Task<void> {
            captured = co_await manager.captureSelectedText(std::move(front));
        };
        const KeyCombination shortcut{0x05, CarbonModifier::command | CarbonModifier::option | CarbonModifier::shift};
        EXPECT_EQ(desktop.linux.shortcut().registerShortcut(
                      shortcut, [&] { running.emplace(run(desktop.linux.workspace().frontmostApplication())); }),
                  ShortcutRegistration::registered);
        if (layout) {
            EXPECT_TRUE(useKeyboardLayout(*layout)) << layout->name;
            settle(500ms); // the program and our grab have followed the change
        }
        const QStringList keys{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("Shift_L"),
                               layout ? layout->letterG : QStringLiteral("g")};
        holdKeys(keys);
        const bool fired = waitFor([&] { return running.has_value(); }, 10s);
        settle(150ms); // how long a person holds a shortcut
        releaseKeys(keys);
        EXPECT_TRUE(fired) << "the shortcut did not fire";
        if (layout) {
            EXPECT_EQ(activeKeyboardGroup(), layout->group) << "the shortcut left the layout switched";
        }
        EXPECT_TRUE(waitFor([&] { return captured.has_value(); }, 60s)) << "the capture did not end";
        desktop.linux.shortcut().unregisterShortcut();
        return captured.value_or(std::nullopt);
    }
    ReplacementResult apply(const CaptureTarget& target)
    {
        auto result = QCoro::waitFor(manager.replaceText(target, replacement));
        settle(900ms); // past the clipboard guard's last check
        return result;
    }

    // A GNOME editor on a file holding the sentence, in a process and settings of its own.
    std::unique_ptr<Program> startStandaloneOnFile(const QString& command)
    {
        const QString path = writeFile(dir, QStringLiteral("note.txt"), original.toUtf8());
        return std::make_unique<Program>(command, QStringList{QStringLiteral("--standalone"), path}, ownProfile(dir));
    }

    // An editor: capture reads the selection exactly, without a key; Apply writes only the range
    // (`strategy` axValueRange, no key at all) or pastes (the paste keys only), and leaves the caret
    // after the new text, the rest of the text as it was and the corrected text on the clipboard.
    void editorRoundTrip(std::chrono::milliseconds startup, const QString& expectedId,
                         ReplacementStrategy strategy = ReplacementStrategy::axValueRange)
    {
        editorRoundTrip(startup, expectedId, strategy,
                        strategy == ReplacementStrategy::paste ? std::vector<KeyPress>{KeyPress::Paste} : std::vector<KeyPress>{});
    }
    void editorRoundTrip(std::chrono::milliseconds startup, const QString& expectedId, ReplacementStrategy strategy,
                         const std::vector<KeyPress>& applyKeys)
    {
        const auto field = focusedText(startup);
        ASSERT_TRUE(field) << "no focused text";
        std::optional<QString> seen;
        ASSERT_TRUE(waitFor([&] { return (seen = ax().readString(*field, StringAttribute::Value)) == original; }, startup))
            << seen.value_or(QStringLiteral("-")).toStdString();
        ASSERT_TRUE(answersPromptly(ax(), *field, startup)) << "the program stayed too busy to answer in time";
        // Selected as the user does, from the caret with Shift+Right for each character (a program takes
        // the primary selection for what the user selects, not always for what others select).
        ASSERT_TRUE(waitFor([&] { return ax().setSelection(*field, TextRange{selectionStart, 0}); }, startup));
        for (qsizetype i = 0; i < selected.size(); ++i)
            if (!selected.at(i).isLowSurrogate()) tapKeys({QStringLiteral("Shift_L"), QStringLiteral("Right")});
        ASSERT_TRUE(waitFor([&] { return (seen = ax().readString(*field, StringAttribute::SelectedText)) == selected; }, startup))
            << seen.value_or(QStringLiteral("-")).toStdString();
        desktop.linux.clipboard().writeString(QStringLiteral("the user's clipboard"));
        ASSERT_TRUE(answersPromptly(ax(), *field, startup)) << "the program stayed too busy to answer in time";

        const auto target = capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->bundleIdentifier, expectedId);
        EXPECT_EQ(target->appPID, desktop.linux.workspace().frontmostPid());
        EXPECT_EQ(target->selectedText, selected);
        EXPECT_EQ(target->selectedTextRange, (TextRange{selectionStart, selected.size()}));
        EXPECT_EQ(desktop.linux.clipboard().string(), QStringLiteral("the user's clipboard"));
        EXPECT_EQ(keys.sent, std::vector<KeyPress>{}) << "a key was sent to read an accessible selection";
        const auto primaryWhileSelected = primarySelection(target->appPID);

        const auto result = apply(*target);
        EXPECT_EQ(result, (ReplacementResult{strategy, ReplacementOutcome::verified, std::nullopt}))
            << result.message.value_or(QString()).toStdString();
        EXPECT_EQ(keys.sent, applyKeys);
        EXPECT_EQ(ax().readString(target->element, StringAttribute::Value), applied);
        EXPECT_EQ(ax().readRange(target->element, RangeAttribute::SelectedTextRange),
                  (TextRange{selectionStart + replacement.size(), 0}));
        EXPECT_EQ(desktop.linux.clipboard().string(), replacement);
        // The user's next key goes into the text after the new words, not into a menu bar or a panel.
        tapKeys({QStringLiteral("x")});
        EXPECT_TRUE(waitFor([&] { return (seen = ax().readString(target->element, StringAttribute::Value)) == appliedThenTyped; }, 10s))
            << "the next key did not land after the new text: " << seen.value_or(QStringLiteral("-")).toStdString();
        // Measured, not required: whether the primary selection could stand in for the copy keys here.
        reportPrimarySelection(primaryWhileSelected, selected, primarySelection(target->appPID));
    }

    // LibreOffice Writer on a document holding the sentence.
    void startWriter();
    void writerRoundTrip();

    // X11's primary selection as far as it is the program's: its text while the program owns it.
    std::optional<QString> primarySelection(ProcessId pid) { return desktop.linux.clipboard().selectionOwnedBy(pid); }
    // One line per program: does the program hold the primary selection with the text the user selected,
    // and does it still hold that text once nothing is selected (stale)?
    void reportPrimarySelection(const std::optional<QString>& whileSelected, const QString& expected,
                                const std::optional<QString>& afterwards)
    {
        const char* owned = !whileSelected ? "not owned by the program" : *whileSelected == expected ? "current" : "other text";
        const char* after = !afterwards ? "released" : *afterwards == expected ? "stale (old text kept)" : "other text";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::printf("primary selection in %s: while selected %s; with nothing selected %s\n", test->name(), owned, after);
        RecordProperty("primary_while_selected", owned);
        RecordProperty("primary_with_nothing_selected", after);
    }

    void TearDown() override
    {
        if (layout) resetKeyboardLayout();
    }

    // Whether a capture starts from the shortcut pressed on the keyboard (else it is called directly).
    bool byShortcut = true;
    // The layout the user presses the shortcut on; US when none.
    const KeyboardLayout* layout = nullptr;
    QTemporaryDir dir;
    Desktop desktop;
    RecordedKeys keys{desktop.linux.keys()};
    Platform platform = withKeys(desktop.linux.platform(), keys);
    std::optional<ProcessId> lastOther;
    AccessibilityManager manager{platform, [this] { return lastOther; }};
    std::unique_ptr<Program> program;
};

TEST_F(MatrixTest, Mousepad)
{
    if (!installed(QStringLiteral("mousepad"))) GTEST_SKIP() << "mousepad is not installed";
    program = startMousepad(original, dir);
    editorRoundTrip(30s, QStringLiteral("org.xfce.mousepad"));
}

TEST_F(MatrixTest, QtEditorCountsUtf16Units)
{
    program = startEditor({QStringLiteral("--mode"), QStringLiteral("normal"), QStringLiteral("--text"), original});
    editorRoundTrip(30s, QStringLiteral("qm-test-editor"));
    EXPECT_TRUE(waitFor([&] { return program->echoedText() == appliedThenTyped; })) << "the editor's own text differs";
}

TEST_F(MatrixTest, Gedit)
{
    if (!installed(QStringLiteral("gedit"))) GTEST_SKIP() << "gedit is not installed";
    program = startStandaloneOnFile(QStringLiteral("gedit"));
    editorRoundTrip(30s, QStringLiteral("org.gnome.gedit"));
}

TEST_F(MatrixTest, GnomeTextEditor)
{
    if (!installed(QStringLiteral("gnome-text-editor"))) GTEST_SKIP() << "gnome-text-editor is not installed";
    byShortcut = false;
    program = startStandaloneOnFile(QStringLiteral("gnome-text-editor"));
    editorRoundTrip(30s, QStringLiteral("org.gnome.TextEditor"));
}

// GTK 4 reports no focused element at all while another client grabs the keyboard: the shortcut's
// grab must be gone before the capture reads.
TEST_F(MatrixTest, GnomeTextEditorUnderTheShortcut)
{
    if (!installed(QStringLiteral("gnome-text-editor"))) GTEST_SKIP() << "gnome-text-editor is not installed";
    program = startStandaloneOnFile(QStringLiteral("gnome-text-editor"));
    editorRoundTrip(30s, QStringLiteral("org.gnome.TextEditor"));
}

// KTextEditor offers its text to read but no accessible editing at all: Apply pastes.
TEST_F(MatrixTest, Kwrite)
{
    if (!installed(QStringLiteral("kwrite"))) GTEST_SKIP() << "kwrite is not installed";
    const QString path = writeFile(dir, QStringLiteral("note.txt"), original.toUtf8());
    program = std::make_unique<Program>(QStringLiteral("kwrite"), QStringList{path}, ownProfile(dir));
    editorRoundTrip(60s, QStringLiteral("org.kde.kwrite"), ReplacementStrategy::paste, {KeyPress::Copy});
}

TEST_F(MatrixTest, LibreOfficeWriterCountsUtf16UnitsThoughItSaysGtk)
{
    byShortcut = false;
    writerRoundTrip();
}

// Writer moves its focus to a panel while another client grabs the keyboard and keeps it there; a
// capture that then copied through its Copy menu item would leave its keyboard in the menu bar.
TEST_F(MatrixTest, LibreOfficeWriterUnderTheShortcut) { writerRoundTrip(); }

// Writer calls its document's panel focused as well as the paragraph inside it. A program started
// after Writer took the focus has had no news of it, and still finds the paragraph.
TEST_F(MatrixTest, LibreOfficeWriterFocusIsFoundWithoutItsNews)
{
    startWriter();
    if (IsSkipped()) return;
    const auto field = focusedText(150s);
    ASSERT_TRUE(field) << "no focused text";
    ASSERT_TRUE(answersPromptly(ax(), *field, 150s)) << "the program stayed too busy to answer in time";

    AtspiAccessibility late([] { return std::optional<ProcessId>(); });
    const auto pid = desktop.linux.workspace().frontmostPid();
    ASSERT_TRUE(pid);
    // Asked again only while a call runs out of time (Writer beside a build): any answer counts.
    std::optional<AXElement> focused;
    std::optional<QString> role;
    waitFor(
        [&] {
            const auto app = late.applicationElement(*pid);
            focused = app ? late.readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
            role = focused ? late.roleName(*focused) : std::nullopt;
            return role.has_value();
        },
        60s);
    EXPECT_EQ(role.value_or(QStringLiteral("-")).toStdString(), "paragraph");
    std::optional<QString> text;
    if (focused) waitFor([&] { return (text = late.readString(*focused, StringAttribute::Value)).has_value(); }, 60s);
    EXPECT_EQ(text, original);
}

void MatrixTest::writerRoundTrip()
{
    startWriter();
    if (IsSkipped()) return;
    editorRoundTrip(150s, QStringLiteral("org.libreoffice"));
}

void MatrixTest::startWriter()
{
    if (!installed(QStringLiteral("soffice"))) GTEST_SKIP() << "LibreOffice is not installed";
    QProcessEnvironment environment = ownProfile(dir);
    environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
    program = test::startWriter(original, dir, environment);
}

// The browsers, each with a text area and a rich (contenteditable) editor. The page reports in its
// title what the user would see: every key and input that reached the editor, the caret, the text.
struct BrowserCase {
    const char* name;
    QString program;
    bool rich;
    const char* layout = nullptr; // US when none
};

void PrintTo(const BrowserCase& c, std::ostream* out) { *out << c.name; }

class BrowserMatrixTest : public MatrixTest, public ::testing::WithParamInterface<BrowserCase> {
protected:
    static QString page(bool rich) { return browserTestPage(original, selectionStart, selected.size(), rich); }

    // The page's report: keys, inputs, caret, text.
    static QStringList report()
    {
        QProcess name;
        name.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
        name.waitForFinished(5000);
        const QStringList fields = QString::fromUtf8(name.readAllStandardOutput()).split(u'|');
        return fields.size() == 5 && fields[4].startsWith(u"end") ? fields.mid(0, 4) : QStringList();
    }
};

TEST_P(BrowserMatrixTest, CapturesAndPastesNonAsciiTextVerified)
{
    const BrowserCase& c = GetParam();
    if (!installed(c.program)) GTEST_SKIP() << c.program.toStdString() << " is not installed";
    if (c.layout) layout = &keyboardLayout(c.layout);
    program = c.program == u"chromium" ? startChromium(page(c.rich), dir) : startFirefox(page(c.rich), dir);
    // A browser may replace the page's elements while it loads, and Firefox reports its first
    // selection late: the focused element is looked up again until it shows the page as it is.
    const QString selectionEnds = QStringLiteral("%1,%2").arg(selectionStart).arg(selectionStart + selected.size());
    std::optional<AXElement> field;
    ASSERT_TRUE(waitFor(
        [&] {
            field = focusedNow();
            return field && ax().readString(*field, StringAttribute::Value) == original
                && report().value(2) == selectionEnds && (c.program == u"chromium" || ax().readString(*field, StringAttribute::SelectedText) == selected);
        },
        90s))
        << "the page: " << report().join(u'|').toStdString() << "; read (without Gecko's padding): "
        << (field ? ax().readString(*field, StringAttribute::Value) : std::nullopt).value_or(QStringLiteral("-")).toStdString();

    // The user's clipboard belongs to another program, with text, HTML and an image.
    auto owner = startEditor({QStringLiteral("--own-clipboard"), QStringLiteral("mine ✓"), QStringLiteral("<b>mine</b> ✓")});
    ASSERT_TRUE(owner->waitForLine("ready"));
    const auto users = clipboardSeenByAnotherProgram();
    ASSERT_TRUE(users.contains(ClipboardType::png));

    const auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->bundleIdentifier, c.program);
    EXPECT_EQ(target->selectedText, selected);
    // Absent where the selection was copied rather than read.
    if (target->selectedTextRange) {
        EXPECT_EQ(*target->selectedTextRange, (TextRange{selectionStart, selected.size()}));
    }
    const auto restored = clipboardSeenByAnotherProgram();
    for (const QString& format : {ClipboardType::plainText, ClipboardType::html, ClipboardType::png})
        EXPECT_EQ(restored.value(format), users.value(format)) << "the user's clipboard lost " << format.toStdString();

    const auto result = apply(*target);
    EXPECT_EQ(result, (ReplacementResult{ReplacementStrategy::paste, ReplacementOutcome::verified, std::nullopt}))
        << result.message.value_or(QString()).toStdString();
    EXPECT_EQ(desktop.linux.clipboard().string(), replacement);
    QStringList seen;
    EXPECT_TRUE(waitFor([&] { return (seen = report()).value(3) == applied; }, 5s)) << seen.join(u'|').toStdString();
    ASSERT_EQ(seen.size(), 4);
    const QString caret = QString::number(selectionStart + replacement.size());
    EXPECT_EQ(seen[2], caret + u',' + caret);
    EXPECT_EQ(seen[1], QStringLiteral("insertFromPaste")) << "the page's editor had other input";
    // Besides our copy and paste only the user's own layout switch (Shift after Alt under Alt+Shift).
    // Under ru Chromium names our keys by the layout's own letters at their places (it keeps the
    // layout's mapping of a key lent c or v), and takes them for copy and paste all the same; Firefox
    // must read the lent letters.
    QStringList ours{QStringLiteral("C-c"), QStringLiteral("C-v")};
    if (c.layout && std::string_view(c.layout) == "ru" && c.program == u"chromium")
        ours << QStringLiteral("C-с") << QStringLiteral("C-м");
    for (const QString& key : seen[0].split(u' ', Qt::SkipEmptyParts))
        EXPECT_TRUE(ours.contains(key) || key.endsWith(u"GroupNext")) << "a stray key reached the page: " << key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserMatrixTest,
                         ::testing::Values(BrowserCase{"ChromiumTextArea", QStringLiteral("chromium"), false},
                                           BrowserCase{"ChromiumRichEditor", QStringLiteral("chromium"), true},
                                           BrowserCase{"FirefoxTextArea", QStringLiteral("firefox-esr"), false},
                                           BrowserCase{"FirefoxRichEditor", QStringLiteral("firefox-esr"), true},
                                           // The layout whose switch is part of the shortcut stands for the
                                           // others the layout test covers.
                                           BrowserCase{"ChromiumTextAreaRussianByAltShift", QStringLiteral("chromium"),
                                                       false, "us,ru by Alt+Shift"},
                                           // No key gives c or v: Chromium takes them only on the key at
                                           // their place in the US layout.
                                           BrowserCase{"ChromiumTextAreaRussianAlone", QStringLiteral("chromium"), false, "ru"},
                                           // Firefox reads the keys lent c and v, also when it gets to
                                           // them late or when one follows another.
                                           BrowserCase{"FirefoxTextAreaRussianAlone", QStringLiteral("firefox-esr"), false, "ru"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A terminal running a program that records every byte typed into it and every interrupt.
class TerminalMatrixTest : public MatrixTest {
protected:
    const QString line = QStringLiteral("teh wörld 👋 Ça");
    QString typed() { return readAll(QStringLiteral("typed")); }
    QString interrupts() { return readAll(QStringLiteral("interrupts")); }

    QString script()
    {
        return QStringLiteral("stty -icanon -echo min 1; trap 'echo INT >> %1' INT; printf '%s\\n' '%3'; "
                              "while :; do dd bs=1 count=1 >> %2 2>/dev/null; done")
            .arg(dir.filePath(QStringLiteral("interrupts")), dir.filePath(QStringLiteral("typed")), line);
    }

    // Selects the terminal's first line as the user does, with a triple click.
    void selectFirstLine(const QString& windowClass, int y)
    {
        ASSERT_TRUE(waitFor([&] {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--class"), windowClass});
            search.waitForFinished(5000);
            window = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n').value(0).trimmed();
            return !window.isEmpty() && desktop.linux.workspace().frontmostApplication().has_value();
        }, 30s)) << "no terminal window";
        settle(1500ms); // the program has printed its line
        click(y, 3);
    }
    void click(int y, int times)
    {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("30"),
                           QString::number(y), QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                           QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("1")});
        settle(500ms);
    }
    // Measured, not required: whether the terminal's primary selection still holds the line once the
    // user has clicked elsewhere in it.
    void clickElsewhereAndReportPrimarySelection(int y)
    {
        const auto pid = desktop.linux.workspace().frontmostPid();
        const auto whileSelected = pid ? primarySelection(*pid) : std::nullopt;
        click(y, 1);
        const auto afterwards = pid ? primarySelection(*pid) : std::nullopt;
        reportPrimarySelection(whileSelected ? std::optional(whileSelected->trimmed()) : std::nullopt, line,
                               afterwards ? std::optional(afterwards->trimmed()) : std::nullopt);
    }
    QString window;

    void startXfceTerminal();
    void captureAndApply(bool expectCapture)
    {
        desktop.linux.clipboard().writeString(QStringLiteral("the user's clipboard"));
        const auto target = capture();
        if (!expectCapture) {
            EXPECT_FALSE(target);
            EXPECT_EQ(desktop.linux.clipboard().string(), QStringLiteral("the user's clipboard"));
        } else {
            ASSERT_TRUE(target);
            EXPECT_EQ(target->selectedText, line);
            EXPECT_EQ(desktop.linux.clipboard().string(), QStringLiteral("the user's clipboard"));
            const auto result = apply(*target);
            EXPECT_EQ(result, (ReplacementResult{ReplacementStrategy::none, ReplacementOutcome::failed,
                                                 ReplacementMessage::noSelection}));
            EXPECT_EQ(desktop.linux.clipboard().string(), replacement);
        }
        settle(500ms);
        EXPECT_EQ(typed(), QString()) << "keys were typed into the terminal";
        EXPECT_EQ(interrupts(), QString()) << "the terminal's program was interrupted";
    }

private:
    QString readAll(const QString& name)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

void TerminalMatrixTest::startXfceTerminal()
{
    program = std::make_unique<Program>(
        QStringLiteral("xfce4-terminal"),
        QStringList{QStringLiteral("--disable-server"), QStringLiteral("--hide-menubar"), QStringLiteral("--hide-toolbar"),
                    QStringLiteral("--geometry=80x10"), QStringLiteral("-x"), QStringLiteral("sh"), QStringLiteral("-c"), script()},
        ownProfile(dir));
    selectFirstLine(QStringLiteral("xfce4-terminal"), 8);
}

// Ctrl+Alt+G that escaped the grab would type ESC and BEL; a copy key the layout lacks would be lost.
TEST_F(TerminalMatrixTest, XfceTerminalUnderRussianByAltShift)
{
    if (!installed(QStringLiteral("xfce4-terminal"))) GTEST_SKIP() << "xfce4-terminal is not installed";
    layout = &keyboardLayout("us,ru by Alt+Shift");
    startXfceTerminal();
    captureAndApply(true);
}

TEST_F(TerminalMatrixTest, XfceTerminalUnderRussianAlone)
{
    if (!installed(QStringLiteral("xfce4-terminal"))) GTEST_SKIP() << "xfce4-terminal is not installed";
    layout = &keyboardLayout("ru");
    startXfceTerminal();
    captureAndApply(true);
}

TEST_F(TerminalMatrixTest, XfceTerminalGetsNoInterruptAndNoStrayKey)
{
    if (!installed(QStringLiteral("xfce4-terminal"))) GTEST_SKIP() << "xfce4-terminal is not installed";
    startXfceTerminal();
    captureAndApply(true);
    clickElsewhereAndReportPrimarySelection(60);
    // It still owns the primary selection with the line, but says through accessibility that nothing
    // is selected: the stale line is not captured.
    const auto stale = capture();
    EXPECT_FALSE(stale) << stale->selectedText.toStdString();
    settle(500ms);
    EXPECT_EQ(typed(), QString()) << "keys were typed into the terminal";
    EXPECT_EQ(interrupts(), QString()) << "the terminal's program was interrupted";
}

TEST_F(TerminalMatrixTest, KonsoleGetsNoInterruptAndNoStrayKey)
{
    if (!installed(QStringLiteral("konsole"))) GTEST_SKIP() << "konsole is not installed";
    program = std::make_unique<Program>(
        QStringLiteral("konsole"),
        QStringList{QStringLiteral("--separate"), QStringLiteral("--hide-menubar"), QStringLiteral("--hide-tabbar"),
                    QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script()},
        ownProfile(dir));
    selectFirstLine(QStringLiteral("konsole"), 40); // below its tool bar
    captureAndApply(true);
    clickElsewhereAndReportPrimarySelection(120);
}

TEST_F(TerminalMatrixTest, XtermIsReadThroughThePrimarySelectionWithoutAnyKey)
{
    if (!installed(QStringLiteral("xterm"))) GTEST_SKIP() << "xterm is not installed";
    program = std::make_unique<Program>(
        QStringLiteral("xterm"),
        QStringList{QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("80x10"), QStringLiteral("-e"),
                    QStringLiteral("sh"), QStringLiteral("-c"), script()},
        ownProfile(dir));
    selectFirstLine(QStringLiteral("xterm"), 8);
    captureAndApply(true);
    clickElsewhereAndReportPrimarySelection(60);
}

TEST_F(TerminalMatrixTest, XtermWithoutASelectionFailsCleanlyWithNothingSent)
{
    if (!installed(QStringLiteral("xterm"))) GTEST_SKIP() << "xterm is not installed";
    program = std::make_unique<Program>(
        QStringLiteral("xterm"),
        QStringList{QStringLiteral("-u8"), QStringLiteral("-geometry"), QStringLiteral("80x10"), QStringLiteral("-e"),
                    QStringLiteral("sh"), QStringLiteral("-c"), script()},
        ownProfile(dir));
    ASSERT_TRUE(waitFor([&] { return desktop.linux.workspace().frontmostPid() == program->pid(); }, 30s));
    settle(1500ms);
    captureAndApply(false);
}

} // namespace
} // namespace qm::test
