// Outside a desktop session there is no Secret Service: the store fails and falls back to nothing.
#include "linux_platform/SecretServiceStore.h"

#include "backend/KeychainStore.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(SecretServiceAbsent, EveryOperationFailsAndNothingIsWrittenElsewhere)
{
    if (SecretServiceStore::isServiceAvailable()) GTEST_SKIP() << "this session has a Secret Service";
    const QString configDirectory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QStringList before = QDir(configDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    SecretServiceStore store;
    KeychainStore keychain(store);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(QCoro::waitFor(store.find(u"org.quillmate.Quillmate"_s, u"account_session"_s)).status, SecretStatus::failure);
    EXPECT_EQ(QCoro::waitFor(store.replace(u"org.quillmate.Quillmate"_s, u"account_session"_s, "x")), SecretStatus::failure);
    EXPECT_EQ(QCoro::waitFor(store.add(u"org.quillmate.Quillmate"_s, u"account_session"_s, "x")), SecretStatus::failure);
    EXPECT_EQ(QCoro::waitFor(store.remove(u"org.quillmate.Quillmate"_s, u"account_session"_s)), SecretStatus::failure);
    EXPECT_FALSE(QCoro::waitFor(keychain.save(u"{}"_s, u"org.quillmate.Quillmate"_s, u"account_session"_s)));
    EXPECT_LT(timer.elapsed(), 5000); // no waiting on a service that is not there

    // No plain-text fallback file appeared.
    EXPECT_EQ(QDir(configDirectory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

} // namespace
} // namespace qm
