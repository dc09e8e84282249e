#pragma once

#include "backend/WireRecords.h"
#include "platform/DefaultsStore.h"
#include "settings/AppRuntimeConfiguration.h"

#include <QCoroFwd> // moc cannot read the coroutine headers
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace qm {

class KeychainStore;
class SecretStore;

// The program's user settings and linked account. Every assignment is written through at once (the
// defaults store, or the secret store for the account); after start-up the in-memory values are the
// truth for the rest of the run. Change signals fire after a value has changed.
// The account session lives in the secret store, which answers asynchronously: construction reads the
// defaults, and load() then reads the session; the program awaits it before it registers its shortcut.
// Writes of the session go out in the order of the assignments, each after the one before has ended.
class Settings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString baseStylePrompt READ baseStylePrompt WRITE setBaseStylePrompt NOTIFY baseStylePromptChanged)
    Q_PROPERTY(QString backendBaseURL READ backendBaseURL WRITE setBackendBaseURL NOTIFY backendBaseURLChanged)
    Q_PROPERTY(bool showChanges READ showChanges WRITE setShowChanges NOTIFY showChangesChanged)
    Q_PROPERTY(QString translationTargetLanguage READ translationTargetLanguage WRITE setTranslationTargetLanguage
                   NOTIFY translationTargetLanguageChanged)
    Q_PROPERTY(QString subscriptionStatusRaw READ subscriptionStatusRaw WRITE setSubscriptionStatusRaw
                   NOTIFY subscriptionStatusRawChanged)
    Q_PROPERTY(bool hasActiveSession READ hasActiveSession NOTIFY accountSessionChanged)

public:
    static constexpr const char* defaultSubscriptionStatus = "inactive";

    // Migrates and reads the defaults; the session follows with load().
    Settings(DefaultsStore& userDefaults, SecretStore& secrets, const QJsonObject& infoDictionary,
             QObject* parent = nullptr);
    ~Settings() override;

    // The one instance of the program, created on first use from the stores given to
    // setSharedStores (which the application calls once, before anything reads a setting).
    static Settings& shared();
    static void setSharedStores(DefaultsStore& userDefaults, SecretStore& secrets);

    // Deletes the retired secret and reads the stored session. A session assigned meanwhile wins.
    QCoro::Task<void> load();
    // While load() waits for the secret store (which may hold an unlock prompt for as long as the
    // user ignores it), the session is not known yet; sessionLoaded() follows.
    bool isLoadingSession() const { return m_loadingSession; }
    // Ends when every secret-store write started before it has ended (at quit, and for tests).
    QCoro::Task<void> settled();

    const std::optional<AccountSession>& accountSession() const { return m_accountSession; }
    void setAccountSession(const std::optional<AccountSession>& session);

    QString baseStylePrompt() const { return m_baseStylePrompt; }
    void setBaseStylePrompt(const QString& value);
    QString backendBaseURL() const { return m_backendBaseURL; }
    void setBackendBaseURL(const QString& value);
    bool showChanges() const { return m_showChanges; }
    void setShowChanges(bool value);
    QString translationTargetLanguage() const { return m_translationTargetLanguage; }
    void setTranslationTargetLanguage(const QString& value);
    QString subscriptionStatusRaw() const { return m_subscriptionStatusRaw; }
    void setSubscriptionStatusRaw(const QString& value);

    // A session whose bearer token is not blank.
    bool hasActiveSession() const;

    // Stores what an approved device link delivers: the session, then status, then style prompt.
    void applyApprovedLink(const DeviceLinkApproval& approval);

    // The secret-store service of our items: the bundle identifier.
    const QString& keychainService() const { return m_service; }
    const AppRuntimeConfiguration& runtimeConfiguration() const { return m_runtimeConfiguration; }

signals:
    void accountSessionChanged();
    void sessionLoaded();
    void baseStylePromptChanged();
    void backendBaseURLChanged();
    void showChangesChanged();
    void translationTargetLanguageChanged();
    void subscriptionStatusRawChanged();

private:
    QCoro::Task<void> readStoredSession();
    void setString(QString& field, const QString& value, const QString& key, void (Settings::*changed)());

    DefaultsStore& m_defaults;
    std::unique_ptr<KeychainStore> m_keychain;
    QString m_service;
    AppRuntimeConfiguration m_runtimeConfiguration;

    std::optional<AccountSession> m_accountSession;
    bool m_sessionAssigned = false; // since construction: then the stored one is stale
    bool m_loadingSession = false;
    QString m_baseStylePrompt;
    QString m_backendBaseURL;
    bool m_showChanges = false;
    QString m_translationTargetLanguage;
    QString m_subscriptionStatusRaw;
};

} // namespace qm
