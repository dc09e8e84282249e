// Capture and Apply of non-ASCII text in the programs people write in, under the headless desktop:
// the program's text afterwards, the caret, the clipboard, and no key the program took as input.
#include "DesktopSupport.h"

#include "capture/AccessibilityManager.h"
#include "linux_platform/QtServices.h"
#include "linux_platform/X11Workspace.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace qm::test {
namespace {

// Accents, an emoji before the selection and one in it, CJK and a combining mark in the replacement.
const QString original = QStringLiteral("Ça 😀 va, teh wörld 👋 here, and more.");
const QString selected = QStringLiteral("teh wörld 👋");
// This counts UTF-16 units, so the emoji before the selection counts two. Every TextRange in this
// file uses these units.
const qsizetype selectionStart = original.indexOf(selected);
const QString replacement = QStringLiteral("the wörld 👋 日本 e\u0301");
// The whole text the program must show after Apply. The replacement is longer than the selection,
// so the text after it moves right.
const QString applied = QString(original).replace(selectionStart, selected.size(), replacement);

// Finds the program on PATH. A test whose program is missing is skipped rather than failed.
bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Points the four XDG directories at fresh subdirectories of the test's temporary directory, for
// example XDG_CONFIG_HOME at <dir>/xdg_config_home. The program therefore starts with an empty
// profile and does not touch the user's. The directories are created before launch.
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

// Returns the path whether or not the write succeeded. The program opens the file as its document.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(contents);
    return path;
}

// Each test starts one program on a written document, waits for its focused text, and runs Capture
// and Apply through the AccessibilityManager against it.
class MatrixTest : public ::testing::Test {
protected:
    MatrixTest()
    {
        // Records the last activated program that is not this one. The manager's callback hands it
        // back when our own window is frontmost.
        desktop.linux.workspace().observeActivations([this](const RunningApplication& app) {
            if (app.bundleIdentifier != desktop.linux.workspace().ownBundleIdentifier()) lastOther = app.pid;
        });
    }

    AtspiAccessibility& ax() { return desktop.linux.accessibility(); }

    // The focused element of the program once it has a text interface (a field, a paragraph, a terminal).
    std::optional<AXElement> focusedText(std::chrono::milliseconds timeout)
    {
        std::optional<AXElement> found;
        waitFor(
            [&] {
                // LibreOffice's start script hands over to a process of its own: the window's counts.
                const auto front = desktop.linux.workspace().frontmostApplication();
                if (!front || front->bundleIdentifier == desktop.linux.workspace().ownBundleIdentifier()) return false;
                const auto app = ax().applicationElement(front->pid);
                found = app ? ax().readElement(*app, ElementAttribute::FocusedUIElement) : std::nullopt;
                return found && ax().readString(*found, StringAttribute::Value).has_value();
            },
            timeout);
        // An element that has focus but no text is reported by its role, so the failure shows what
        // had focus instead.
        if (found && !ax().readString(*found, StringAttribute::Value)) {
            ADD_FAILURE() << "focused: " << ax().roleName(*found).value_or(QStringLiteral("?")).toStdString();
            return std::nullopt;
        }
        return found;
    }

    std::optional<CaptureTarget> capture()
    {
        // Blocks on the coroutine and captures from whichever program is frontmost at that moment.
        return QCoro::waitFor(manager.captureSelectedText(desktop.linux.workspace().frontmostApplication()));
    }
    ReplacementResult apply(const CaptureTarget& target)
    {
        auto result = QCoro::waitFor(manager.replaceText(target, replacement));
        settle(900ms); // past the clipboard guard's last check
        return result;
    }

    // An editor whose text field accessibility can select in: capture reads the selection exactly,
    // Apply writes only the range and leaves the caret after it.
    void editorRoundTrip(std::chrono::milliseconds startup, const QString& expectedId)
    {
        const auto field = focusedText(startup);
        ASSERT_TRUE(field) << "no focused text";
        ASSERT_TRUE(waitFor([&] { return ax().readString(*field, StringAttribute::Value) == original; }))
            << ax().readString(*field, StringAttribute::Value).value_or(QString()).toStdString();
        // The selection covers "teh wörld 👋" in UTF-16 units, the same range capture is expected
        // to report.
        ASSERT_TRUE(ax().setSelection(*field, TextRange{selectionStart, selected.size()}));
        // A known clipboard text lets the test see whether capture disturbed the user's clipboard.
        desktop.linux.clipboard().writeString(QStringLiteral("the user's clipboard"));

        const auto target = capture();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->bundleIdentifier, expectedId);
        EXPECT_EQ(target->selectedText, selected);
        EXPECT_EQ(target->selectedTextRange, (TextRange{selectionStart, selected.size()}));
        EXPECT_EQ(desktop.linux.clipboard().string(), QStringLiteral("the user's clipboard"));

        // After capture the clipboard still holds the user's text. After Apply it holds the
        // replacement, which the last check below expects.
        const auto result = apply(*target);
        EXPECT_EQ(result.outcome, ReplacementOutcome::verified) << result.message.value_or(QString()).toStdString();
        EXPECT_EQ(ax().readString(target->element, StringAttribute::Value), applied);
        // The caret is collapsed just after the replacement: selectionStart plus
        // replacement.size() units, with length 0.
        EXPECT_EQ(ax().readRange(target->element, RangeAttribute::SelectedTextRange),
                  (TextRange{selectionStart + replacement.size(), 0}));
        EXPECT_EQ(desktop.linux.clipboard().string(), replacement);
    }

    // Members are built in declaration order: platform comes from desktop and manager reads
    // lastOther, so both are declared before them. program is destroyed first, ending the program
    // before the desktop.
    QTemporaryDir dir;
    Desktop desktop;
    Platform platform = desktop.linux.platform();
    std::optional<ProcessId> lastOther;
    AccessibilityManager manager{platform, [this] { return lastOther; }};
    std::unique_ptr<Program> program;
};

TEST_F(MatrixTest, Gedit)
{
    if (!installed(QStringLiteral("gedit"))) GTEST_SKIP() << "gedit is not installed";
    const QString path = writeFile(dir, QStringLiteral("note.txt"), original.toUtf8());
    program = std::make_unique<Program>(QStringLiteral("gedit"), QStringList{QStringLiteral("--standalone"), path},
                                        ownProfile(dir));
    editorRoundTrip(30s, QStringLiteral("org.gnome.gedit"));
}

TEST_F(MatrixTest, LibreOfficeWriterCountsUtf16UnitsThoughItSaysGtk)
{
    if (!installed(QStringLiteral("soffice"))) GTEST_SKIP() << "LibreOffice is not installed";
    // A flat XML document, so the office suite opens the text without an archive.
    const QByteArray document = QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text><text:p>")
        + original.toUtf8() + QByteArrayLiteral("</text:p></office:text></office:body></office:document>\n");
    const QString path = writeFile(dir, QStringLiteral("note.fodt"), document);
    QProcessEnvironment environment = ownProfile(dir);
    // Selects the GTK 3 toolkit plugin. The test expects the offsets to come out in UTF-16 units
    // all the same.
    environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gtk3"));
    program = std::make_unique<Program>(
        QStringLiteral("soffice"),
        QStringList{QStringLiteral("--writer"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                    QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("lo"))).toString(),
                    path},
        environment);
    // The long startup allows for the start script's hand-over to its second process.
    editorRoundTrip(150s, QStringLiteral("org.libreoffice"));
}

} // namespace
} // namespace qm::test
