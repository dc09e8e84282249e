#include "backend/KeychainStore.h"

#include "sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

class KeychainStoreTest : public ::testing::Test {
protected:
    sim::SimDesktop desktop;
    KeychainStore store{desktop.platform().secrets};
    const QString service = u"org.quillmate.Quillmate"_s;
    const QString account = u"account_session"_s;
};

TEST_F(KeychainStoreTest, SaveCreatesThenUpdatesInPlace)
{
    EXPECT_FALSE(store.read(service, account));
    EXPECT_TRUE(store.save(u"first ✓"_s, service, account));
    EXPECT_EQ(store.read(service, account), u"first ✓"_s);
    EXPECT_TRUE(store.save(u"second"_s, service, account));
    EXPECT_EQ(store.read(service, account), u"second"_s);
    EXPECT_EQ(desktop.secrets().size(), 1u);
    EXPECT_FALSE(store.read(service, u"other"_s));
}

TEST_F(KeychainStoreTest, DeleteTwiceIsHarmless)
{
    ASSERT_TRUE(store.save(u"v"_s, service, account));
    store.deleteItem(service, account);
    store.deleteItem(service, account);
    EXPECT_FALSE(store.read(service, account));
}

TEST_F(KeychainStoreTest, BytesThatAreNotUTF8ReadAsNothing)
{
    desktop.secrets()[{service, account}] = QByteArray("\xc3\x28 broken", 9);
    EXPECT_FALSE(store.read(service, account));
}

TEST_F(KeychainStoreTest, ARefusedSaveReportsFalseAndKeepsTheEarlierItem)
{
    ASSERT_TRUE(store.save(u"old"_s, service, account));
    desktop.secretStoreAvailable = false;
    EXPECT_FALSE(store.save(u"new"_s, service, account));
    EXPECT_FALSE(store.read(service, account));
    desktop.secretStoreAvailable = true;
    EXPECT_EQ(store.read(service, account), u"old"_s);
}

} // namespace
} // namespace qm
