// The Secret Service store against the headless desktop's gnome-keyring.
#include "linux_platform/SecretServiceStore.h"

#include "backend/KeychainStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

// A fixture that gives each test a store built with a 20-second duration, a KeychainStore on top
// of it, and a service name of its own. Tests are skipped when no Secret Service is on the session
// bus.
class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SecretServiceStore::isServiceAvailable()) GTEST_SKIP() << "no Secret Service on this session bus";
    }
    void TearDown() override
    {
        // Clears both accounts the tests use so no items stay in the keyring. Results are ignored
        // because notFound is expected when a test already removed its item.
        for (const QString& account : {u"account_session"_s, u"other"_s}) QCoro::waitFor(store.remove(service, account));
    }

    // What the keyring itself holds for our item, as another client sees it.
    QStringList itemsInKeyring(const QString& account)
    {
        QProcess tool;
        // Searching by the server and user attributes assumes the store tags its items with
        // exactly these attributes.
        tool.start(u"secret-tool"_s, {u"search"_s, u"--all"_s, u"server"_s, service, u"user"_s, account});
        tool.waitForFinished(10000);
        QStringList labels;
        // Only lines opening with a bracketed object path are kept, so each matching item counts
        // once whatever other lines the tool prints.
        for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).split(u'\n'))
            if (line.startsWith(u"[/"_s)) labels << line;
        return labels;
    }

    SecretServiceStore store{std::chrono::seconds(20)};
    KeychainStore keychain{store};
    // A service of its own per test, so runs never see each other's items.
    const QString service = u"org.quillmate.Quillmate.test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString account = u"account_session"_s;
};

TEST_F(SecretServiceStoreTest, SaveCreatesThenUpdatesTheOneItem)
{
    // Replace does not create a missing item; it reports notFound and leaves creation to save.
    EXPECT_EQ(QCoro::waitFor(store.replace(service, account, "x")), SecretStatus::notFound);
    EXPECT_TRUE(QCoro::waitFor(keychain.save(uR"({"email":"a@b.c","bearerToken":"t1","deviceSessionId":"d"})"_s, service, account)));
    EXPECT_EQ(itemsInKeyring(account).size(), 1);
    EXPECT_EQ(QCoro::waitFor(keychain.read(service, account)), uR"({"email":"a@b.c","bearerToken":"t1","deviceSessionId":"d"})"_s);

    EXPECT_TRUE(QCoro::waitFor(keychain.save(u"second ✓"_s, service, account)));
    EXPECT_EQ(QCoro::waitFor(keychain.read(service, account)), u"second ✓"_s);
    // A second save updates the same item rather than adding one, so the count stays one.
    EXPECT_EQ(itemsInKeyring(account).size(), 1);
    EXPECT_EQ(QCoro::waitFor(store.find(service, u"other"_s)).status, SecretStatus::notFound);
}

TEST_F(SecretServiceStoreTest, DeleteTwiceAndAMissingItem)
{
    EXPECT_EQ(QCoro::waitFor(store.find(service, account)).status, SecretStatus::notFound);
    EXPECT_FALSE(QCoro::waitFor(keychain.read(service, account)));
    ASSERT_TRUE(QCoro::waitFor(keychain.save(u"v"_s, service, account)));
    EXPECT_EQ(QCoro::waitFor(store.remove(service, account)), SecretStatus::success);
    // A second remove reports notFound rather than failure.
    EXPECT_EQ(QCoro::waitFor(store.remove(service, account)), SecretStatus::notFound);
    QCoro::waitFor(keychain.deleteItem(service, account));
    EXPECT_FALSE(QCoro::waitFor(keychain.read(service, account)));
    EXPECT_TRUE(itemsInKeyring(account).isEmpty());
}

TEST_F(SecretServiceStoreTest, BytesThatAreNotUTF8SurviveAndReadAsNoText)
{
    // The explicit length of 8 keeps the embedded zero byte and everything after it.
    const QByteArray bytes("\xff\x00\xc3\x28 raw", 8);
    ASSERT_EQ(QCoro::waitFor(store.add(service, account, bytes)), SecretStatus::success);
    const SecretRead found = QCoro::waitFor(store.find(service, account));
    EXPECT_EQ(found.status, SecretStatus::success);
    EXPECT_EQ(found.data, bytes);
    // The store hands back the raw bytes, but keychain.read yields no text for them.
    EXPECT_FALSE(QCoro::waitFor(keychain.read(service, account)));
}

} // namespace
} // namespace qm
