/*
 * Holds the program's settings in memory, seeded at construction from a DefaultsStore after
 * migration, together with the account session kept in a secret store through KeychainStore. Each
 * setter updates its field, writes to the defaults store, and emits its signal only when the value
 * differed. The session arrives asynchronously: load() raises the loading flag while
 * readStoredSession awaits the keychain. A session assigned through setAccountSession in the
 * meantime sets m_sessionAssigned and wins over the stored one. shared() builds the single
 * instance lazily from the stores registered earlier with setSharedStores.
 */
#include "settings/Settings.h"

#include "backend/KeychainStore.h"
#include "core/AppIdentity.h"
#include "core/InformationDictionary.h"
#include "core/TextTrim.h"
#include "core/TranslationLanguage.h"
#include "core/Utf8.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsMigration.h"

namespace qm {

using namespace Qt::Literals::StringLiterals;

namespace {

struct SharedStores {
    DefaultsStore* defaults = nullptr;
    SecretStore* secrets = nullptr;
};

// A function-local static, so the pointers are null until setSharedStores regardless of static
// initialisation order.
SharedStores& sharedStores()
{
    static SharedStores stores;
    return stores;
}

// An empty or non-string bundle identifier falls back to the compiled-in one.
QString serviceFrom(const QJsonObject& info)
{
    const QJsonValue v = info.value(QLatin1StringView(InformationDictionary::bundleIdentifierKey));
    if (v.isString() && !v.toString().isEmpty()) return v.toString();
    return QString::fromLatin1(AppIdentity::bundleIdentifier);
}

} // namespace

Settings::Settings(DefaultsStore& userDefaults, SecretStore& secrets, const QJsonObject& infoDictionary,
                   QObject* parent)
    : QObject(parent),
      m_defaults(userDefaults),
      m_keychain(std::make_unique<KeychainStore>(secrets)),
      m_service(serviceFrom(infoDictionary)),
      m_runtimeConfiguration(AppRuntimeConfiguration::fromInfoDictionary(infoDictionary))
{
    // Runs before the reads below, so the backend URL read next already reflects any migration.
    SettingsMigration::migrate(m_defaults, m_runtimeConfiguration);

    // Initial values only; a default reaches the store when the property is assigned.
    m_baseStylePrompt = m_defaults.string(SettingsKeys::baseStylePrompt()).value_or(QString());
    // With no stored string, the build's default backend is used.
    m_backendBaseURL = m_defaults.string(SettingsKeys::backendBaseURL()).value_or(m_runtimeConfiguration.defaultBackendURL);
    m_showChanges = m_defaults.boolean(SettingsKeys::showChanges()).value_or(false);
    m_translationTargetLanguage = m_defaults.string(SettingsKeys::translationTargetLanguage())
                                      .value_or(QString::fromLatin1(preserveOriginalLanguage));
    m_subscriptionStatusRaw = m_defaults.string(SettingsKeys::subscriptionStatus())
                                  .value_or(QString::fromLatin1(defaultSubscriptionStatus));
}

Settings::~Settings() = default;

QCoro::Task<void> Settings::load()
{
    m_loadingSession = true;
    co_await readStoredSession();
    // Cleared and signalled even when the stored session changed nothing.
    m_loadingSession = false;
    emit sessionLoaded();
}

QCoro::Task<void> Settings::readStoredSession()
{
    // A copy taken before the first suspension.
    const QString service = m_service;
    // The retired item is deleted first, and only then is the session read.
    co_await m_keychain->deleteItem(service, QString::fromLatin1(KeychainStore::legacyAPIKeyAccount));
    const std::optional<QString> stored =
        co_await m_keychain->read(service, QString::fromLatin1(KeychainStore::accountSessionAccount));
    // A session set while the read was pending is newer, so the stored value is dropped.
    if (m_sessionAssigned) co_return;
    // An undecodable stored session counts as none and is left in place.
    std::optional<AccountSession> session;
    if (stored) session = decodeJSON<AccountSession>(stored->toUtf8());
    // Two equal values, including two nullopts, emit nothing.
    if (session == m_accountSession) co_return;
    m_accountSession = std::move(session);
    emit accountSessionChanged();
}

QCoro::Task<void> Settings::settled() { return m_keychain->settled(); }

Settings& Settings::shared()
{
    // Runs once. With no stores registered the program aborts. The instance is never deleted.
    static Settings* instance = [] {
        const SharedStores& stores = sharedStores();
        if (!stores.defaults || !stores.secrets) qFatal("Quillmate: settings used before their stores were set");
        return new Settings(*stores.defaults, *stores.secrets, InformationDictionary::main());
    }();
    return *instance;
}

void Settings::setSharedStores(DefaultsStore& userDefaults, SecretStore& secrets)
{
    sharedStores() = SharedStores{&userDefaults, &secrets};
}

void Settings::setAccountSession(const std::optional<AccountSession>& session)
{
    const bool changed = m_accountSession != session;
    m_accountSession = session;
    // Set even when the value is unchanged, so a pending load() will not overwrite it.
    m_sessionAssigned = true;
    const QString account = QString::fromLatin1(KeychainStore::accountSessionAccount);
    std::optional<QString> text;
    // When the session is nullopt, or its encoding is not strict UTF-8, `text` stays empty and the
    // item is deleted instead of saved.
    if (session) text = decodeUTF8Strictly(encodeJSON(*session));
    // Started now and queued behind any write still under way; a failed save leaves the session for
    // this run only.
    if (text)
        m_keychain->save(*text, m_service, account);
    else
        m_keychain->deleteItem(m_service, account);
    if (changed) emit accountSessionChanged();
}

void Settings::setString(QString& field, const QString& value, const QString& key, void (Settings::*changed)())
{
    // The comparison precedes the assignment. The store is written even when the value is
    // unchanged.
    const bool isChange = field != value;
    field = value;
    m_defaults.setObject(key, value);
    // Emits the signal through its member pointer.
    if (isChange) emit(this->*changed)();
}

void Settings::setBaseStylePrompt(const QString& value)
{
    setString(m_baseStylePrompt, value, SettingsKeys::baseStylePrompt(), &Settings::baseStylePromptChanged);
}

void Settings::setBackendBaseURL(const QString& value)
{
    setString(m_backendBaseURL, value, SettingsKeys::backendBaseURL(), &Settings::backendBaseURLChanged);
}

void Settings::setTranslationTargetLanguage(const QString& value)
{
    setString(m_translationTargetLanguage, value, SettingsKeys::translationTargetLanguage(),
              &Settings::translationTargetLanguageChanged);
}

void Settings::setSubscriptionStatusRaw(const QString& value)
{
    setString(m_subscriptionStatusRaw, value, SettingsKeys::subscriptionStatus(),
              &Settings::subscriptionStatusRawChanged);
}

void Settings::setShowChanges(bool value)
{
    const bool isChange = m_showChanges != value;
    m_showChanges = value;
    m_defaults.setObject(SettingsKeys::showChanges(), value);
    if (isChange) emit showChangesChanged();
}

bool Settings::hasActiveSession() const
{
    // A token of only spaces or newlines counts as no session.
    return m_accountSession && !trimmedWhitespaceAndNewlines(m_accountSession->bearerToken).isEmpty();
}

void Settings::applyApprovedLink(const DeviceLinkApproval& approval)
{
    // Each call emits its own signal, so one approval can fire up to three.
    setAccountSession(AccountSession{approval.email, approval.bearerToken, approval.deviceSessionID});
    setSubscriptionStatusRaw(approval.subscriptionStatus);
    setBaseStylePrompt(approval.baseStylePrompt);
}

} // namespace qm
