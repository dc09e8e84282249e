// The services that need no desktop: the clock, text measurement, the HTML reader, diagnostics.
#include "DesktopSupport.h"

#include "linux_platform/QtServices.h"

#include <QApplication>
#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

namespace qm::test {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(LinuxClock, SleepsAtLeastTheDurationAndRunsOneShotsOnTheMainThreadWhileItLives)
{
    application();
    QtClock clock;
    const auto start = clock.now();
    QCoro::waitFor(clock.sleep(Milliseconds(40)));
    EXPECT_GE(clock.now() - start, Milliseconds(40));

    std::vector<int> order;
    clock.after(Milliseconds(30), [&] { order.push_back(2); });
    clock.after(Milliseconds(5), [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        order.push_back(1);
    });
    EXPECT_TRUE(order.empty()) << "a one-shot ran before its delay";
    EXPECT_TRUE(waitFor([&] { return order.size() == 2; }, 2000ms));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    // A one-shot still pending when its clock goes never runs: what it would touch may be gone.
    bool ranLate = false;
    {
        QtClock gone;
        gone.after(Milliseconds(5), [&] { ranLate = true; });
    }
    settle(50ms);
    EXPECT_FALSE(ranLate);
}

// What the toolkit's reader knows beyond the text rules: named entities, list items, table cells and
// headings on lines of their own; Latin-1 unless the page declares another charset.
TEST(LinuxHtmlDocumentReader, ReadsWhatTheTextRulesDoNot)
{
    application();
    QtHtmlDocumentReader reader;
    const std::pair<QByteArray, QString> cases[] = {
        {"<p>Gr\xfc\xdf" "e!</p>", u"Grüße!"_s},
        {"<p>caf&eacute; &mdash; na\xefve</p>", u"café — naïve"_s},
        {"<ul><li>one \xe9</li><li>two</li></ul>", u"one é\ntwo"_s},
        {"<table><tr><td>a\xe9</td><td>b</td></tr><tr><td>c</td></tr></table>", u"aé\nb\nc"_s},
        {"<h1>T\xe9</h1>body", u"Té\nbody"_s},
        {"<meta charset=\"utf-8\"><p>x\xe9</p>", u"xé"_s}, // what reaches the reader is not UTF-8
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(reader.plainText(html).value_or(QString()).trimmed(), expected) << html.toStdString();
}

TEST(LinuxTextMeasurement, WrapsWordsAtTheWidth)
{
    application();
    QtTextMeasurement measure;
    const double oneLine = measure.textHeight(QStringLiteral("Hello"), 17, 356);
    // A line of 17-point text is about that many device-independent pixels and some leading.
    EXPECT_GT(oneLine, 15);
    EXPECT_LT(oneLine, 30);
    const QString paragraph = QStringLiteral("word ").repeated(80);
    const double wrapped = measure.textHeight(paragraph, 17, 356);
    EXPECT_GT(wrapped, 4 * oneLine);
    EXPECT_LT(measure.textHeight(paragraph, 17, 712), wrapped);
    EXPECT_GT(measure.textHeight(QStringLiteral("one\ntwo"), 17, 356), 1.5 * oneLine);
    EXPECT_GT(measure.textHeight(QStringLiteral("Hello"), 34, 356), 1.5 * oneLine);
}

TEST(LinuxDiagnostics, WritesWholeLinesToStandardOutput)
{
    testing::internal::CaptureStdout();
    StdoutDiagnostics diagnostics;
    diagnostics.line(QStringLiteral("Quillmate: Hotkey triggered!"));
    diagnostics.line(QStringLiteral("Quillmate: ✓"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quillmate: Hotkey triggered!\nQuillmate: ✓\n");
}

} // namespace
} // namespace qm::test
