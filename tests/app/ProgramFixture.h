// The real quillmate program started as a user starts it, its output read as it comes, and its
// windows looked for on the session's X server (ours are X11 windows on Wayland too).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm::test {

inline const QString program = QStringLiteral(QM_PROGRAM);
inline const QString triggerHelper = QStringLiteral(QM_TRIGGER_HELPER);

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
    }
    void TearDown() override
    {
        if (first.state() != QProcess::NotRunning) {
            first.terminate();
            if (!first.waitForFinished(5000)) first.kill();
            first.waitForFinished(2000);
        }
    }
    // Standard output of the first instance so far, once it holds `line` after `from` (or the time is up).
    QString waitForLine(const QString& line, int ms = 15000, qsizetype from = 0)
    {
        QElapsedTimer t;
        t.start();
        while (output.indexOf(line, from) < 0 && t.elapsed() < ms) {
            first.waitForReadyRead(100);
            output += QString::fromUtf8(first.readAll());
        }
        return output;
    }
    struct Run {
        int exitCode;
        QString out, err;
    };
    Run run(const QStringList& arguments, const QString& command = program)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(command, arguments);
        EXPECT_TRUE(p.waitForFinished(20000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    bool windowNamed(const QString& name, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        do {
            QProcess search;
            search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                                     QStringLiteral("--pid"), QString::number(first.processId()),
                                                     QStringLiteral("--name"), name});
            search.waitForFinished(5000);
            if (!search.readAllStandardOutput().trimmed().isEmpty()) return true;
            QProcess::execute(QStringLiteral("sleep"), {QStringLiteral("0.2")});
        } while (t.elapsed() < ms);
        return false;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess first;
    QString output;
};

} // namespace qm::test
