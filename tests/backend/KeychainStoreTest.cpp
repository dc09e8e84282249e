/*
 * Drives KeychainStore against a simulated desktop whose secret store and clock the tests control.
 * It checks that saves create and then update, that deletes repeat without harm, that undecodable
 * bytes and a refused save are handled, and that overlapping calls queue in the order they start.
 * Each fixture helper starts a store task and runs the simulated clock until it finishes, so
 * checks see finished results. The overlap test instead advances the clock by hand to look at the
 * states in between.
 */
#include "backend/KeychainStore.h"

#include "sim/SimDesktop.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class KeychainStoreTest : public ::testing::Test {
protected:
    // Only read takes the account as a parameter, so a test can look up a name that was never
    // saved. The other helpers always use the fixture's account.
    std::optional<QString> read(const QString& acct) { return clock().run(store.read(service, acct)); }
    bool save(const QString& value) { return clock().run(store.save(value, service, account)); }
    void remove() { clock().run(store.deleteItem(service, account)); }
    sim::SimClock& clock() { return desktop.clock(); }

    sim::SimDesktop desktop;
    // Tests reach the stored items directly through desktop.secrets(), a map keyed by service and
    // account, to inspect them or to plant raw bytes.
    KeychainStore store{desktop.platform().secrets};
    const QString service = u"org.quillmate.Quillmate"_s;
    const QString account = u"account_session"_s;
};

TEST_F(KeychainStoreTest, SaveCreatesThenUpdatesInPlace)
{
    EXPECT_FALSE(read(account));
    EXPECT_TRUE(save(u"first ✓"_s));
    EXPECT_EQ(read(account), u"first ✓"_s);
    EXPECT_TRUE(save(u"second"_s));
    EXPECT_EQ(read(account), u"second"_s);
    // A single item after two saves shows that the second save replaced the first in place rather
    // than adding another.
    EXPECT_EQ(desktop.secrets().size(), 1u);
    EXPECT_FALSE(read(u"other"_s));
}

TEST_F(KeychainStoreTest, DeleteTwiceIsHarmless)
{
    ASSERT_TRUE(save(u"v"_s));
    remove();
    remove();
    EXPECT_FALSE(read(account));
}

TEST_F(KeychainStoreTest, BytesThatAreNotUTF8ReadAsNothing)
{
    // Planted straight into the simulated store, bypassing save, so the read must cope with bytes
    // the test name calls not UTF-8.
    desktop.secrets()[{service, account}] = QByteArray("\xc3\x28 broken", 9);
    EXPECT_FALSE(read(account));
}

TEST_F(KeychainStoreTest, ARefusedSaveReportsFalseAndKeepsTheEarlierItem)
{
    ASSERT_TRUE(save(u"old"_s));
    desktop.secretStoreAvailable = false;
    EXPECT_FALSE(save(u"new"_s));
    // While the store is unavailable, reads fail too, so the earlier item can only be confirmed
    // once availability returns.
    EXPECT_FALSE(read(account));
    desktop.secretStoreAvailable = true;
    EXPECT_EQ(read(account), u"old"_s);
}

TEST_F(KeychainStoreTest, OverlappingOperationsRunOneAtATimeInTheOrderStarted)
{
    // Each store call takes a second, and a save is two of them (replace, then add the first time).
    desktop.secretStoreLatency = 1s;
    auto first = store.save(u"first"_s, service, account);
    auto removal = store.deleteItem(service, account);
    auto second = store.save(u"second"_s, service, account);
    auto seen = store.read(service, account);
    auto settled = store.settled();

    // At 1 s per store call the queue runs as follows: the first save takes 0 to 2 s, the delete 2
    // to 3 s, the second save 3 to 5 s and the read 5 to 6 s. That gives the 6 s total checked at
    // the end.
    clock().advanceBy(2s); // replace (not found), add
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(desktop.secrets().at({service, account}), "first");
    EXPECT_FALSE(removal.isReady());
    clock().advanceBy(1s);
    EXPECT_TRUE(removal.isReady());
    EXPECT_TRUE(desktop.secrets().empty());
    clock().advanceBy(2s);
    EXPECT_TRUE(second.isReady());
    EXPECT_FALSE(seen.isReady());
    clock().advanceBy(1s);
    // settled becomes ready together with the last queued call, so both are ready only at 6 s.
    ASSERT_TRUE(seen.isReady() && settled.isReady());
    EXPECT_EQ(clock().run(std::move(seen)), u"second"_s);
    EXPECT_TRUE(clock().run(std::move(first)));
    EXPECT_TRUE(clock().run(std::move(second)));
    EXPECT_EQ(clock().now(), 6s);
}

} // namespace
} // namespace qm
