/*
 * Tests the settings object over a real defaults file in a temporary directory and a simulated
 * desktop whose secret store has settable latency and availability. launch builds a fresh defaults
 * store and Settings, then runs load to completion on the simulated clock, so each call models an
 * app start reading what earlier runs left. Plain preferences persist in the JSON file, while the
 * account session lives only in the secret store. The tests cover first launch, typed reads, URL
 * migration, retired-key cleanup, session saves and failures, and the ordering of overlapping
 * asynchronous secret writes.
 */
#include "settings/Settings.h"

#include "core/AppIdentity.h"
#include "settings/JsonDefaultsStore.h"
#include "sim/SimDesktop.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// Secret items are keyed by this service together with an account name, and keychainService must
// report the same service.
const QString service = QString::fromLatin1(AppIdentity::bundleIdentifier);
// A production build whose default backend URL is the first-party URL used in the migration cases.
const QJsonObject productionInfo{{"CFBundleShortVersionString", "1.0"},
                                 {"QLTEBuildChannel", "prod"},
                                 {"QLTEDefaultBackendURL", "https://api.quillmate.example"}};

// A temporary config directory with the real defaults file, and the simulated secret store.
class SettingsTest : public ::testing::Test {
protected:
    std::unique_ptr<Settings> launch(const QJsonObject& info = productionInfo)
    {
        // A new store each launch rereads the file, so values written by a previous Settings are
        // seen as on a real restart.
        defaults = std::make_unique<JsonDefaultsStore>(path);
        auto settings = std::make_unique<Settings>(*defaults, desktop.platform().secrets, info);
        // run drives the simulated clock until load's future completes, so the returned settings
        // are fully loaded.
        desktop.clock().run(settings->load());
        return settings;
    }
    void storeDefaults(const QJsonObject& values)
    {
        JsonDefaultsStore store(path);
        // Each key goes through its own store write, putting exactly these values in the file
        // before launch.
        for (auto it = values.begin(); it != values.end(); ++it) store.setObject(it.key(), it.value());
    }
    QJsonObject fileContents() const
    {
        QFile file(path);
        // A missing file reads as an empty object, letting tests assert that nothing was written.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    std::optional<QByteArray> secret(const QString& account)
    {
        // Looks the item up directly in the simulated store's map by service and account,
        // bypassing Settings.
        auto it = desktop.secrets().find({service, account});
        if (it == desktop.secrets().end()) return std::nullopt;
        return it->second;
    }

    QTemporaryDir dir;
    const QString path = dir.path() + u"/quillmate/defaults.json"_s;
    sim::SimDesktop desktop;
    std::unique_ptr<JsonDefaultsStore> defaults;
};

TEST_F(SettingsTest, FirstLaunchUsesDefaultsAndWritesNothing)
{
    auto settings = launch();
    EXPECT_FALSE(settings->accountSession());
    EXPECT_FALSE(settings->hasActiveSession());
    EXPECT_EQ(settings->baseStylePrompt(), u""_s);
    EXPECT_EQ(settings->backendBaseURL(), u"https://api.quillmate.example"_s);
    EXPECT_FALSE(settings->showChanges());
    EXPECT_EQ(settings->translationTargetLanguage(), u"Preserve original language"_s);
    EXPECT_EQ(settings->subscriptionStatusRaw(), u"inactive"_s);
    // Reading defaults alone creates neither the file nor any secret item.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(desktop.secrets().empty());
    EXPECT_EQ(settings->keychainService(), service);
}

TEST_F(SettingsTest, StoredValuesAreReadWithTheirTypes)
{
    // Reads are typed: a value of the wrong JSON type gives the default rather than being
    // converted.
    storeDefaults({{"base_style_prompt", "Formal."},
                   {"backend_base_url", "http://localhost:9000"},
                   {"show_changes", "true"}, // a string, not a Boolean: off
                   {"translation_target_language", "French"},
                   {"subscription_status", "past_due"}});
    auto settings = launch();
    EXPECT_EQ(settings->baseStylePrompt(), u"Formal."_s);
    EXPECT_EQ(settings->backendBaseURL(), u"http://localhost:9000"_s);
    EXPECT_FALSE(settings->showChanges());
    EXPECT_EQ(settings->translationTargetLanguage(), u"French"_s);
    EXPECT_EQ(settings->subscriptionStatusRaw(), u"past_due"_s);

    // storeDefaults overwrites only this key and keeps the others from the first write.
    storeDefaults({{"show_changes", true}});
    EXPECT_TRUE(launch()->showChanges());
}

TEST_F(SettingsTest, MigrationFollowsTheBuildDefaultOnlyForFirstPartyURLs)
{
    struct Case {
        QJsonValue stored;
        QJsonValue expected;
    };
    // Only a stored URL that, after trimming and dropping one trailing slash, exactly equals a
    // first-party host is rewritten to the build's default. A path, a doubled slash, different
    // case, a third-party host or a non-string value stays as stored.
    const Case cases[] = {
        {u"  https://api-dev.quillmate.example/ \n"_s, u"https://api.quillmate.example"_s},
        {u"https://api.quillmate.example"_s, u"https://api.quillmate.example"_s},
        {u"https://api-dev.quillmate.example/v2"_s, u"https://api-dev.quillmate.example/v2"_s},
        {u"https://api-dev.quillmate.example//"_s, u"https://api-dev.quillmate.example//"_s},
        {u"HTTPS://API-DEV.QUILLMATE.EXAMPLE"_s, u"HTTPS://API-DEV.QUILLMATE.EXAMPLE"_s},
        {u"https://my.backend.example"_s, u"https://my.backend.example"_s},
        {42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonObject{{"v", c.stored}}).toJson().toStdString());
        // Removing the file makes each round start with only its one stored key.
        QFile::remove(path);
        storeDefaults({{"backend_base_url", c.stored}});
        auto settings = launch();
        // The file itself is compared, so migration must write back; for a non-string value only
        // the file is checked, since the getter has no string to report.
        EXPECT_EQ(fileContents().value("backend_base_url"_L1), c.expected);
        if (c.expected.isString()) {
            EXPECT_EQ(settings->backendBaseURL(), c.expected.toString());
        }
    }

    // A development build points the same stored URL at its own default.
    QFile::remove(path);
    storeDefaults({{"backend_base_url", "https://api.quillmate.example/"}});
    // This dictionary holds only the backend key; the stored first-party URL with a trailing slash
    // now follows this build's default, trimmed.
    auto dev = launch({{"QLTEDefaultBackendURL", " http://127.0.0.1:8787 "}});
    EXPECT_EQ(dev->backendBaseURL(), u"http://127.0.0.1:8787"_s);
}

TEST_F(SettingsTest, RetiredKeysAndTheRetiredSecretAreRemovedAtStart)
{
    // Retired keys sit beside a live one, so the test shows that only they are deleted.
    storeDefaults({{"keep_new_text_in_clipboard", true}, {"openai_api_key", "sk-old"}, {"show_changes", true}});
    desktop.secrets()[{service, u"openai_api_key"_s}] = "sk-old";
    auto settings = launch();
    EXPECT_EQ(fileContents(), (QJsonObject{{"show_changes", true}}));
    EXPECT_FALSE(secret(u"openai_api_key"_s));
}

TEST_F(SettingsTest, TheStoredSessionIsLoadedAndAnUndecodableOneIsLeftAlone)
{
    desktop.secrets()[{service, u"account_session"_s}] = R"({"email":"a@b.c","bearerToken":"t","deviceSessionId":"d"})";
    auto linked = launch();
    ASSERT_TRUE(linked->accountSession());
    EXPECT_EQ(*linked->accountSession(), (AccountSession{u"a@b.c"_s, u"t"_s, u"d"_s}));
    EXPECT_TRUE(linked->hasActiveSession());
    linked.reset();

    // Only the letter case of the last field name differs, so decoding fails; the item must then
    // stay untouched rather than be deleted.
    const QByteArray undecodable = R"({"email":"a@b.c","bearerToken":"t","deviceSessionID":"d"})";
    desktop.secrets()[{service, u"account_session"_s}] = undecodable;
    EXPECT_FALSE(launch()->accountSession());
    EXPECT_EQ(secret(u"account_session"_s), undecodable);

    // A whitespace-only token still decodes into a session, but that session does not count as
    // active.
    desktop.secrets()[{service, u"account_session"_s}] = R"({"email":"a","bearerToken":" \n\t","deviceSessionId":"d"})";
    auto blank = launch();
    EXPECT_TRUE(blank->accountSession());
    EXPECT_FALSE(blank->hasActiveSession());
}

TEST_F(SettingsTest, AssigningTheSessionSavesUpdatesAndDeletesTheItem)
{
    auto settings = launch();
    QSignalSpy changed(settings.get(), &Settings::accountSessionChanged);
    const AccountSession first{u"a@b.c"_s, u"t1"_s, u"d1"_s};
    settings->setAccountSession(first);
    EXPECT_EQ(decodeJSON<AccountSession>(*secret(u"account_session"_s)), first);
    settings->setAccountSession(AccountSession{u"a@b.c"_s, u"t2"_s, u"d2"_s});
    EXPECT_EQ(decodeJSON<AccountSession>(*secret(u"account_session"_s))->bearerToken, u"t2"_s);
    // Updating replaces the one item instead of adding a second.
    EXPECT_EQ(desktop.secrets().size(), 1u);
    settings->setAccountSession(std::nullopt);
    EXPECT_FALSE(secret(u"account_session"_s));
    EXPECT_FALSE(settings->hasActiveSession());
    // Three assignments give three signals: save, update and clear.
    EXPECT_EQ(changed.count(), 3);
    // The token never reaches the defaults file.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SettingsTest, AFailedSaveKeepsTheSessionForThisRunOnly)
{
    auto settings = launch();
    settings->setAccountSession(AccountSession{u"a@b.c"_s, u"old"_s, u"d"_s});
    // With the store unavailable the save fails, yet memory keeps the new session; the next launch
    // shows the store still holds the older token.
    desktop.secretStoreAvailable = false;
    settings->setAccountSession(AccountSession{u"a@b.c"_s, u"new"_s, u"d"_s});
    EXPECT_EQ(settings->accountSession()->bearerToken, u"new"_s);
    EXPECT_TRUE(settings->hasActiveSession());
    desktop.secretStoreAvailable = true;
    EXPECT_EQ(launch()->accountSession()->bearerToken, u"old"_s);
}

TEST_F(SettingsTest, AnApprovedLinkIsStoredAsReceived)
{
    auto settings = launch();
    // The first three fields become the session in the secret store; the last two are written to
    // the defaults file as received.
    settings->applyApprovedLink({u"a@b.c"_s, u"tok"_s, u"dev-9"_s, u"trialing"_s, u"Warm."_s});
    EXPECT_EQ(*settings->accountSession(), (AccountSession{u"a@b.c"_s, u"tok"_s, u"dev-9"_s}));
    // Exactly these two keys are written: the session stays out of the file.
    EXPECT_EQ(fileContents(), (QJsonObject{{"subscription_status", "trialing"}, {"base_style_prompt", "Warm."}}));

    auto relaunched = launch();
    EXPECT_EQ(relaunched->subscriptionStatusRaw(), u"trialing"_s);
    EXPECT_EQ(relaunched->baseStylePrompt(), u"Warm."_s);
    EXPECT_TRUE(relaunched->hasActiveSession());
}

TEST_F(SettingsTest, EveryAssignmentPersistsAndOnlyChangesSignal)
{
    auto settings = launch();
    QSignalSpy prompt(settings.get(), &Settings::baseStylePromptChanged);
    QSignalSpy changes(settings.get(), &Settings::showChangesChanged);
    // A value equal to the default is still written to the file when assigned.
    settings->setTranslationTargetLanguage(u"Preserve original language"_s); // the default, assigned
    // show_changes is already false, so no signal fires, though the value is still persisted.
    settings->setShowChanges(false);
    EXPECT_EQ(fileContents(), (QJsonObject{{"translation_target_language", "Preserve original language"},
                                           {"show_changes", false}}));
    EXPECT_EQ(changes.count(), 0);
    settings->setShowChanges(true);
    settings->setBaseStylePrompt(u"Short."_s);
    // The second identical assignment fires no signal, leaving the count at one.
    settings->setBaseStylePrompt(u"Short."_s);
    settings->setBackendBaseURL(u" http://127.0.0.1:8787/ "_s); // kept as entered
    settings->setSubscriptionStatusRaw(u"active"_s);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(prompt.count(), 1);
    EXPECT_EQ(fileContents().value("backend_base_url"_L1), u" http://127.0.0.1:8787/ "_s);
    EXPECT_EQ(fileContents().value("show_changes"_L1), true);

    auto relaunched = launch();
    EXPECT_TRUE(relaunched->showChanges());
    EXPECT_EQ(relaunched->baseStylePrompt(), u"Short."_s);
    EXPECT_EQ(relaunched->subscriptionStatusRaw(), u"active"_s);
}

TEST_F(SettingsTest, TheSessionArrivesWithLoadAndAnAssignmentMadeMeanwhileWins)
{
    desktop.secrets()[{service, u"account_session"_s}] = R"({"email":"a@b.c","bearerToken":"stored","deviceSessionId":"d"})";
    desktop.secrets()[{service, u"openai_api_key"_s}] = "sk-old";
    // Each secret-store call now takes one simulated second, so load's steps can be seen in
    // progress.
    desktop.secretStoreLatency = 1s;
    defaults = std::make_unique<JsonDefaultsStore>(path);
    Settings settings(*defaults, desktop.platform().secrets, productionInfo);
    QSignalSpy changed(&settings, &Settings::accountSessionChanged);

    // load returns a future that completes only after the store's calls finish, and the clock must
    // advance for them.
    auto loading = settings.load();
    EXPECT_FALSE(settings.accountSession()); // nothing until the store answers
    desktop.clock().advanceBy(2s);           // the retired item's removal, then the session's read
    ASSERT_TRUE(loading.isReady());
    EXPECT_EQ(settings.accountSession()->bearerToken, u"stored"_s);
    EXPECT_FALSE(secret(u"openai_api_key"_s));
    EXPECT_EQ(changed.count(), 1);

    // A second load that a link overtakes: the link's session stays, and is what the store keeps.
    auto again = settings.load();
    // Assigned while the second load's read is pending, so that read's result must not overwrite
    // it.
    settings.setAccountSession(AccountSession{u"a@b.c"_s, u"linked"_s, u"d2"_s});
    desktop.clock().run(std::move(again));
    // settled waits for pending secret writes, so the store check below sees the final one.
    desktop.clock().run(settings.settled());
    EXPECT_EQ(settings.accountSession()->bearerToken, u"linked"_s);
    EXPECT_EQ(decodeJSON<AccountSession>(*secret(u"account_session"_s))->bearerToken, u"linked"_s);
}

TEST_F(SettingsTest, OverlappingSessionWritesLandInTheOrderAssigned)
{
    auto settings = launch();
    desktop.secretStoreLatency = 1s;
    // The three assignments queue store operations that run one after another in the order
    // assigned, at one second per call.
    settings->setAccountSession(AccountSession{u"a@b.c"_s, u"t1"_s, u"d"_s});
    settings->setAccountSession(std::nullopt);
    settings->setAccountSession(AccountSession{u"a@b.c"_s, u"t3"_s, u"d"_s});
    EXPECT_EQ(settings->accountSession()->bearerToken, u"t3"_s); // in memory at once
    EXPECT_TRUE(desktop.secrets().empty());

    // Two one-second calls finish the first save while the later two wait.
    desktop.clock().advanceBy(2s); // the first save: replace (not found), add
    EXPECT_EQ(decodeJSON<AccountSession>(*secret(u"account_session"_s))->bearerToken, u"t1"_s);
    desktop.clock().advanceBy(1s); // the removal
    EXPECT_FALSE(secret(u"account_session"_s));
    desktop.clock().run(settings->settled());
    EXPECT_EQ(decodeJSON<AccountSession>(*secret(u"account_session"_s))->bearerToken, u"t3"_s);
    // A fresh launch confirms that the last assigned session is the one that persisted.
    EXPECT_EQ(launch()->accountSession()->bearerToken, u"t3"_s);
}

} // namespace
} // namespace qm
