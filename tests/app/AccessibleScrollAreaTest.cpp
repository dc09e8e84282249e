// What a screen reader learns of a scroll area when it asks by index: an index it counted before a
// scroll bar hid, or any other index outside the children, gives no child (Qt 6.4's own interface
// read past the end of its list there and the program died).
#include "app/AccessibleScrollArea.h"

#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using qm::AccessibleScrollArea;

class AccessibleScrollAreaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AccessibleScrollArea::install(); }

    void SetUp() override
    {
        m_content = new QLabel(QStringLiteral("tall"));
        m_content->setFixedSize(100, 1000);
        m_area.setWidget(m_content);
        m_area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_area.resize(200, 200);
        m_area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_area));
        ASSERT_TRUE(m_area.verticalScrollBar()->isVisible());
    }

    QScrollArea m_area;
    QLabel* m_content = nullptr;
};

TEST_F(AccessibleScrollAreaTest, AnIndexOutsideTheChildrenGivesNoChild)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&m_area);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(iface->childCount(), 2); // the viewport and the vertical scroll bar's container
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* child = iface->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(iface->indexOfChild(child), i);
    }
    EXPECT_EQ(iface->child(0)->object(), m_area.viewport());

    // The reader counted two; the content shrinks and the scroll bar hides before it asks.
    m_content->setFixedSize(100, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_area.verticalScrollBar()->isVisible(); }, 10000));
    EXPECT_EQ(iface->childCount(), 1);
    for (const int index : {1, 2, 1000, -1})
        EXPECT_EQ(iface->child(index), nullptr) << index;

    // Hidden with its window, it keeps only its viewport, and the same holds.
    m_content->setFixedSize(100, 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_area.verticalScrollBar()->isVisible(); }, 10000));
    EXPECT_EQ(iface->childCount(), 2);
    m_area.hide();
    EXPECT_EQ(iface->childCount(), 1);
    EXPECT_EQ(iface->child(1), nullptr);
}

TEST_F(AccessibleScrollAreaTest, TextEditorsKeepQtsOwnInterface)
{
    // A text editor is a scroll area too, and its readers need its text.
    QPlainTextEdit editor(QStringLiteral("some text"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&editor);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->textInterface(), nullptr);
    EXPECT_EQ(iface->textInterface()->text(0, 4), QStringLiteral("some"));
    EXPECT_EQ(AccessibleScrollArea::create(QStringLiteral("QPlainTextEdit"), &editor), nullptr);
}

} // namespace
