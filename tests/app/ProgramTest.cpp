// The real quillmate program on the headless desktop: launch line, one instance per session with
// the hand-over to the running one, --trigger, --reset, --help, and the tray.
#include "ProgramFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace qm::test;

TEST_F(ProgramTest, OptionsWithoutARunningInstance)
{
    const Run help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--trigger")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("--reset")));
    const Run trigger = run({QStringLiteral("--trigger")});
    EXPECT_EQ(trigger.exitCode, 1);
    EXPECT_TRUE(trigger.err.contains(QStringLiteral("not running")));
    EXPECT_EQ(run({QStringLiteral("--bogus")}).exitCode, 2);

    // The command to bind is the helper the build put where the install puts it, and it says the
    // same as --trigger when nobody answers.
    const Run command = run({QStringLiteral("--trigger-command")});
    EXPECT_EQ(command.exitCode, 0);
    EXPECT_EQ(command.out.trimmed(), QFileInfo(triggerHelper).absoluteFilePath());
    const Run helper = run({}, triggerHelper);
    EXPECT_EQ(helper.exitCode, 1);
    EXPECT_TRUE(helper.err.contains(QStringLiteral("not running"))) << helper.err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--bogus")}, triggerHelper).exitCode, 2);
}

TEST_F(ProgramTest, OneInstanceHandsOverToTheRunningOne)
{
    first.start(program, {});
    ASSERT_TRUE(waitForLine(QStringLiteral("Quillmate: App fully launched and monitoring.\n"))
                    .endsWith(QStringLiteral("Quillmate: App fully launched and monitoring.\n")));
    EXPECT_FALSE(output.contains(QStringLiteral("No system tray"))); // the headless desktop has one
    EXPECT_FALSE(windowNamed(QStringLiteral("Quillmate Settings"), 500));

    // A second start: the first opens its settings window, the second ends at once.
    const Run second = run({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(windowNamed(QStringLiteral("Quillmate Settings")));

    EXPECT_EQ(run({QStringLiteral("--trigger")}).exitCode, 0);
    EXPECT_TRUE(waitForLine(QStringLiteral("Quillmate: Hotkey triggered!")).contains(QStringLiteral("Quillmate: Hotkey triggered!")));
    // The desktop's shortcut command does the same.
    const qsizetype triggered = output.size();
    EXPECT_EQ(run({}, triggerHelper).exitCode, 0);
    EXPECT_TRUE(waitForLine(QStringLiteral("Quillmate: Hotkey triggered!"), 15000, triggered)
                    .indexOf(QStringLiteral("Quillmate: Hotkey triggered!"), triggered) >= 0);
    EXPECT_EQ(run({QStringLiteral("--reset")}).exitCode, 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The session ending quits it as its menu does (after the keyring's writes), not by the signal.
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(run({QStringLiteral("--trigger")}).exitCode, 1) << "the name stayed taken";
}

} // namespace
