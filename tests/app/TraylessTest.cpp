// The real program on a desktop without a tray (stock GNOME; KDE or sway without a panel), started the
// two ways the desktop starts it: by its launcher entry, and by its autostart entry at login. Each
// entry's own Exec line is run, so an entry that lost its option fails here too.
#include "ProgramFixture.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using namespace qm::test;

// The arguments of a desktop entry's Exec line (the program itself is the one just built).
QStringList execArguments(const QString& entry)
{
    const QSettings file(QStringLiteral(QM_RESOURCES "/") + entry, QSettings::IniFormat);
    QStringList words = file.value(QStringLiteral("Desktop Entry/Exec")).toString().split(u' ', Qt::SkipEmptyParts);
    EXPECT_FALSE(words.isEmpty()) << entry.toStdString();
    if (!words.isEmpty()) words.removeFirst();
    return words;
}

class TraylessTest : public ProgramTest {
protected:
    void SetUp() override
    {
        // Our headless X11 desktop runs a tray; the Wayland sessions run none, as stock GNOME has none.
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) GTEST_SKIP() << "the headless X11 desktop has a tray";
        ProgramTest::SetUp();
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.kill();
            m_tray.waitForFinished(5000);
        }
    }
    QProcess m_tray;
};

// From the launcher the settings window is the only way in, so it opens.
TEST_F(TraylessTest, TheLauncherOpensTheSettingsWindow)
{
    first.start(program, execArguments(QStringLiteral("org.quillmate.Quillmate.desktop")));
    const QString line = QStringLiteral("Quillmate: No system tray found; opening the settings window.");
    EXPECT_TRUE(waitForLine(line, 30000).contains(line)) << output.toStdString();
    EXPECT_TRUE(windowNamed(QStringLiteral("Quillmate Settings"), 15000));
}

// At login nothing pops up; the user's next start opens the window, and a tray host that comes later
// (a panel started after us) gets the icon.
TEST_F(TraylessTest, TheLoginStartOpensNoWindowAndATrayThatComesLaterIsUsed)
{
    first.start(program, execArguments(QStringLiteral("org.quillmate.Quillmate-autostart.desktop")));
    const QString quiet = QStringLiteral("Quillmate: No system tray found; start Quillmate again to open its settings window.");
    ASSERT_TRUE(waitForLine(quiet, 30000).contains(quiet)) << output.toStdString();
    EXPECT_FALSE(windowNamed(QStringLiteral("Quillmate Settings"), 3000)) << "a window popped up at login";

    EXPECT_EQ(run(execArguments(QStringLiteral("org.quillmate.Quillmate.desktop"))).exitCode, 0);
    EXPECT_TRUE(windowNamed(QStringLiteral("Quillmate Settings"), 15000));

    const qsizetype before = output.size();
    m_tray.setProcessEnvironment(env);
    m_tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                                            QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                                            QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(m_tray.waitForStarted(10000));
    const QString appeared = QStringLiteral("Quillmate: A system tray appeared; the icon is in it now.");
    EXPECT_GE(waitForLine(appeared, 30000, before).indexOf(appeared, before), 0) << output.toStdString();
}

} // namespace
