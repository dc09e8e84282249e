/*
 * Runs the settings window's account buttons: linking this computer through a device code,
 * refreshing the account, syncing the style prompt, signing out and picking a billing page. Every
 * operation reports through setState, which replaces the status text, the error text and the
 * working flag together and emits changed once. A device link starts a backend request, opens the
 * verification page, then polls until approval, refusal, expiry or cancellation. m_linkRun is a
 * run counter: starting or cancelling a link bumps it, and every await in an older run compares
 * its saved copy and quietly stops, so a stale response never overwrites newer state.
 */
#include "settings/AccountActions.h"

#include "backend/BackendConfiguration.h"
#include "backend/QuillmateAPIClient.h"
#include "backend/QuillmateAPIError.h"
#include "core/AppIdentity.h"

#include <QSysInfo>

#include <algorithm>
#include <utility>

namespace qm {

namespace {

QString text(const char* s) { return QString::fromUtf8(s); }

} // namespace

AccountActions::AccountActions(Settings& settings, Clock& clock, Workspace& workspace,
                               QNetworkAccessManager& urlSession, QString deviceName, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_clock(clock),
      m_workspace(workspace),
      m_urlSession(urlSession),
      m_deviceName(std::move(deviceName))
{
}

// Callers that want to keep the current status or error pass m_statusMessage or m_errorMessage
// back in, since all three values are always overwritten.
void AccountActions::setState(std::optional<QString> status, std::optional<QString> error, bool working)
{
    m_statusMessage = std::move(status);
    m_errorMessage = std::move(error);
    m_isWorking = working;
    emit changed();
}

// One button serves both cases: with a saved session it refreshes the account, otherwise it starts
// linking.
QCoro::Task<> AccountActions::primaryAction()
{
    if (m_settings.hasActiveSession()) return refreshAccount();
    return startDeviceLink();
}

QCoro::Task<> AccountActions::startDeviceLink()
{
    // This run's number; a later start or a cancel makes it stale. For example, start (run 1) and
    // then cancel (run 2): the poll loop sees 1 != 2 after its next await and returns without
    // touching any state.
    const quint64 link = ++m_linkRun;
    setState(std::nullopt, std::nullopt, true);
    // Held in an optional because construction throws on an unusable base URL, and the client must
    // outlive the try block for the polling below.
    std::optional<QuillmateAPIClient> client;
    try {
        client.emplace(BackendConfiguration::fromBaseURLString(m_settings.backendBaseURL()), m_urlSession);
    } catch (const QuillmateAPIError& error) {
        // A bad base URL ends the run at once with the error shown and the working flag off.
        setState(m_statusMessage, error.errorDescription(), false);
        co_return;
    }

    DeviceLinkStartResponse response;
    try {
        response = co_await client->startDeviceLink(m_deviceName);
    } catch (const std::exception& error) {
        if (link == m_linkRun) setState(m_statusMessage, backendFailureDescription(error), false);
        co_return;
    }
    // A cancel that arrived during the start request drops its response.
    if (link != m_linkRun) co_return;
    m_linkSession = response;
    setState(text(waitingStatus), m_errorMessage, true);

    // A verification address that is not a web page opens nothing; the user can still type the code.
    if (std::optional<QUrl> url = openableURL(response.verificationURL)) m_workspace.openURL(*url);

    try {
        // Errors here come from the poll requests or from an approval with no data, and leave
        // m_linkSession set.
        co_await pollDeviceLink(response, *client, link);
    } catch (const std::exception& error) {
        // Stalled: the waiting box and status stay next to the error (Cancel clears them).
        if (link == m_linkRun) setState(m_statusMessage, backendFailureDescription(error), false);
    }
}

// Loops sleep, check, poll; any status other than approved, expired or denied simply loops again.
// The client is borrowed from startDeviceLink, which awaits this task and so keeps it alive.
QCoro::Task<> AccountActions::pollDeviceLink(DeviceLinkStartResponse response, const QuillmateAPIClient& client,
                                             quint64 link)
{
    // The deadline is set once, on the injected clock, so a test clock can advance past it.
    const Milliseconds interval = pollInterval(response.pollIntervalSeconds);
    // A backend that answers "pending" for ever must not keep every account button off for good.
    const Milliseconds deadline = m_clock.now() + linkLifetime(response.expiresAt, QDateTime::currentDateTimeUtc());
    for (;;) {
        co_await m_clock.sleep(interval);
        if (link != m_linkRun) co_return;
        // Checked after each sleep and before each poll, so the last poll happens no later than
        // one interval past the deadline.
        if (m_clock.now() >= deadline) {
            m_linkSession.reset();
            setState(std::nullopt, text(expiredError), false);
            co_return;
        }
        const DeviceLinkPollResponse poll = co_await client.perform<DeviceLinkPollResponse>(
            client.makeDeviceLinkPollRequest(response.deviceSessionID, response.pollToken));
        if (link != m_linkRun) co_return; // cancelled meanwhile: not even an approval counts
        if (poll.status == QLatin1StringView("approved")) {
            // An approval without its data is a malformed answer; the throw reaches
            // startDeviceLink's catch.
            if (!poll.approval) throw QuillmateAPIError(QuillmateAPIError::Kind::invalidResponse);
            m_settings.applyApprovedLink(*poll.approval);
            m_linkSession.reset();
            setState(text(linkedStatus), std::nullopt, false);
            co_return;
        }
        // Expired and denied both show the same expiry error and leave the account unlinked.
        if (poll.status == QLatin1StringView("expired") || poll.status == QLatin1StringView("denied")) {
            m_linkSession.reset();
            setState(std::nullopt, text(expiredError), false);
            co_return;
        }
    }
}

// Shares updateFromProfile with syncStylePrompt; this call ignores the style prompt argument.
QCoro::Task<> AccountActions::refreshAccount()
{
    return updateFromProfile(
        [](const QuillmateAPIClient& client, const AccountSession& session, const QString&) {
            return client.fetchAccount(session);
        },
        refreshedStatus);
}

QCoro::Task<> AccountActions::syncStylePrompt()
{
    return updateFromProfile(
        [](const QuillmateAPIClient& client, const AccountSession& session, const QString& stylePrompt) {
            return client.updateProfile(stylePrompt, session);
        },
        syncedStatus);
}

// Does nothing and changes no state when there is no saved session. The client is built inside the
// try, so a bad base URL is reported like a backend failure. Unlike the link flow there is no run
// check: the last operation to finish sets the state.
QCoro::Task<> AccountActions::updateFromProfile(ProfileCall call, const char* doneStatus)
{
    const std::optional<AccountSession> session = m_settings.accountSession();
    if (!session) co_return;
    setState(std::nullopt, std::nullopt, true);
    try {
        const QuillmateAPIClient client(BackendConfiguration::fromBaseURLString(m_settings.backendBaseURL()),
                                        m_urlSession);
        const AccountProfileResponse profile = co_await call(client, *session, m_settings.baseStylePrompt());
        applyProfile(profile);
        setState(text(doneStatus), std::nullopt, false);
    } catch (const std::exception& error) {
        setState(m_statusMessage, backendFailureDescription(error), false);
    }
}

QCoro::Task<> AccountActions::signOut()
{
    const std::optional<AccountSession> session = m_settings.accountSession();
    if (!session) co_return;
    setState(std::nullopt, std::nullopt, true);
    try {
        const QuillmateAPIClient client(BackendConfiguration::fromBaseURLString(m_settings.backendBaseURL()),
                                        m_urlSession);
        co_await client.revokeDeviceSession(*session);
    } catch (const std::exception& error) {
        // Stored directly rather than through setState, so finishLocalSignOut shows it next to the
        // signed-out status.
        m_errorMessage = backendFailureDescription(error);
    }
    // Forgotten here in every case: the user asked to be signed out of this computer.
    finishLocalSignOut();
}

// Clears the session, resets the subscription to its default raw value and drops any pending link;
// the current error is kept.
void AccountActions::finishLocalSignOut()
{
    m_settings.setAccountSession(std::nullopt);
    m_settings.setSubscriptionStatusRaw(QString::fromLatin1(Settings::defaultSubscriptionStatus));
    m_linkSession.reset();
    setState(text(signedOutStatus), m_errorMessage, false);
}

void AccountActions::applyProfile(const AccountProfileResponse& profile)
{
    m_settings.setSubscriptionStatusRaw(profile.subscriptionStatus);
    m_settings.setBaseStylePrompt(profile.baseStylePrompt);
}

void AccountActions::openBillingPage(SubscriptionStatus status)
{
    m_workspace.openURL(billingPageURL(m_settings.backendBaseURL(), status));
}

// A no-op when no link is pending. Bumping the run stops the in-flight start or poll at its next
// await.
void AccountActions::cancelDeviceLink()
{
    if (!m_linkSession) return;
    ++m_linkRun;
    m_linkSession.reset();
    setState(text(cancelledStatus), std::nullopt, false);
}

// Falls back to the public web site plus the same path when the base URL cannot be parsed or the
// resulting page is not http or https.
QUrl AccountActions::billingPageURL(const QString& backendBaseURL, SubscriptionStatus status)
{
    const QString path = billingPath(status);
    const QString fallback = QString::fromLatin1(AppIdentity::webSiteURL) + path;
    try {
        const QUrl page = BackendConfiguration::fromBaseURLString(backendBaseURL).webURL(path, fallback);
        // The address is the user's setting: only a web page is ever handed to the desktop to open.
        return openableURL(page.toString()).value_or(QUrl(fallback));
    } catch (const QuillmateAPIError&) {
        return QUrl(fallback);
    }
}

// The server's interval is clamped to at least one second and at most longestPollInterval. For
// example, 0 or -3 both give 1000 ms.
Milliseconds AccountActions::pollInterval(qint64 seconds)
{
    const qint64 clamped = std::clamp<qint64>(seconds, 1, longestPollInterval.count());
    return std::chrono::duration_cast<Milliseconds>(std::chrono::seconds(clamped));
}

// An expiry that is missing or does not parse as ISO time gives defaultLinkLifetime. One already
// in the past gives a negative remainder, which the clamp raises to shortestLinkLifetime.
Milliseconds AccountActions::linkLifetime(const std::optional<QString>& expiresAt, const QDateTime& now)
{
    const QDateTime expiry = expiresAt ? QDateTime::fromString(expiresAt->trimmed(), Qt::ISODateWithMs) : QDateTime();
    if (!expiry.isValid()) return defaultLinkLifetime;
    const Milliseconds left{now.msecsTo(expiry)};
    return std::clamp<Milliseconds>(left, shortestLinkLifetime, longestLinkLifetime);
}

// Accounts with a payment problem go to the account page; every other status goes to pricing.
QString AccountActions::billingPath(SubscriptionStatus status)
{
    switch (status) {
    case SubscriptionStatus::pastDue:
    case SubscriptionStatus::unpaid:
        return QStringLiteral("/account");
    default:
        return QStringLiteral("/pricing");
    }
}

// No billing button for active, grace or unknown accounts. The return after the switch covers
// values outside the listed enumerators.
std::optional<QString> AccountActions::billingButtonTitle(SubscriptionStatus status)
{
    switch (status) {
    case SubscriptionStatus::pastDue:
    case SubscriptionStatus::unpaid:
        return QStringLiteral("Manage Billing");
    case SubscriptionStatus::expired:
    case SubscriptionStatus::inactive:
        return QStringLiteral("Subscribe");
    case SubscriptionStatus::active:
    case SubscriptionStatus::grace:
    case SubscriptionStatus::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

// An unrecognised raw value counts as unknown.
SubscriptionStatus AccountActions::subscriptionStatus(const QString& raw)
{
    return SubscriptionStatuses::fromRawValue(raw).value_or(SubscriptionStatus::unknown);
}

std::optional<QUrl> AccountActions::openableURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) return std::nullopt;
    return url;
}

// A blank host name falls back to fallbackDeviceName.
QString AccountActions::computerName()
{
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QString::fromLatin1(fallbackDeviceName) : host;
}

} // namespace qm
