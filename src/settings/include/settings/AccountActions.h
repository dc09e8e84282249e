#pragma once

#include "backend/WireRecords.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"
#include "settings/Settings.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace qm {

class QuillmateAPIClient;

// The account operations of the settings window: linking this computer through the browser, refresh,
// style sync, sign-out and the billing pages. Each one changes the view state at once and does its
// network work in a coroutine on the main thread; waits go through the clock. Results are written to
// the settings store, progress to the status and error messages. Operations are not tied to a window:
// a link approved after the window closed still reaches the store.
class AccountActions final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* waitingStatus = "Waiting for browser confirmation...";
    static constexpr const char* linkedStatus = "Account linked successfully.";
    static constexpr const char* expiredError = "Account linking expired. Start the link flow again.";
    static constexpr const char* refreshedStatus = "Account state refreshed.";
    static constexpr const char* syncedStatus = "Writing style synced.";
    static constexpr const char* signedOutStatus = "Signed out on this computer.";
    static constexpr const char* cancelledStatus = "Linking cancelled.";
    static constexpr const char* fallbackDeviceName = "Quillmate for Linux";
    // The longest wait between polls: an interval beyond the timer's range would never fire.
    static constexpr std::chrono::seconds longestPollInterval{3600};
    // How long a link code is polled for when the start answer gives no usable expiry, and the bounds
    // of a given one (a computer's clock may run ahead of or behind the server's).
    static constexpr std::chrono::minutes defaultLinkLifetime{15};
    static constexpr std::chrono::minutes shortestLinkLifetime{1};
    static constexpr std::chrono::minutes longestLinkLifetime{60};

    AccountActions(Settings& settings, Clock& clock, Workspace& workspace, QNetworkAccessManager& urlSession,
                   QString deviceName, QObject* parent = nullptr);

    const std::optional<DeviceLinkStartResponse>& linkSession() const { return m_linkSession; }
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isWorking() const { return m_isWorking; }

    // The button actions. The returned task may be dropped; it runs to its end regardless.
    QCoro::Task<> startDeviceLink();
    QCoro::Task<> refreshAccount();
    QCoro::Task<> syncStylePrompt();
    QCoro::Task<> signOut();
    void openBillingPage(SubscriptionStatus status);
    // Stops waiting for the browser: the link under way ends at once and a late answer is dropped.
    void cancelDeviceLink();
    // The primary account button: refresh while a session is active, link otherwise.
    QCoro::Task<> primaryAction();

    // ---- rules
    // max(seconds, 1), and at most longestPollInterval.
    static Milliseconds pollInterval(qint64 seconds);
    // How long to poll a code that expires at `expiresAt` (ISO 8601), seen at `now`: the time left,
    // within the shortest and longest lifetimes; the default when absent or unreadable.
    static Milliseconds linkLifetime(const std::optional<QString>& expiresAt, const QDateTime& now);
    // "/account" for past_due and unpaid, "/pricing" otherwise.
    static QString billingPath(SubscriptionStatus status);
    // The billing page of the web site that belongs to the backend: the fixed site's when the address
    // is unusable or would not open as an http(s) page.
    static QUrl billingPageURL(const QString& backendBaseURL, SubscriptionStatus status);
    // The billing button's title while a session is active: "Manage Billing", "Subscribe" or none.
    static std::optional<QString> billingButtonTitle(SubscriptionStatus status);
    // The status of a raw string; unknown for anything that is not a raw value.
    static SubscriptionStatus subscriptionStatus(const QString& raw);
    // Only an absolute http or https URL is opened in the browser; anything else is nothing.
    static std::optional<QUrl> openableURL(const QString& text);
    // The computer's host name, or the fallback name when it has none.
    static QString computerName();

signals:
    // Any of the view state changed.
    void changed();

private:
    QCoro::Task<> pollDeviceLink(DeviceLinkStartResponse response, const QuillmateAPIClient& client, quint64 link);
    // Refresh and style sync differ only in the call that returns the profile (given the style prompt).
    using ProfileCall = std::function<QCoro::Task<AccountProfileResponse>(
        const QuillmateAPIClient&, const AccountSession&, const QString& stylePrompt)>;
    QCoro::Task<> updateFromProfile(ProfileCall call, const char* doneStatus);
    // Applies a profile the backend returned: status, then style prompt.
    void applyProfile(const AccountProfileResponse& profile);
    void finishLocalSignOut();
    void setState(std::optional<QString> status, std::optional<QString> error, bool working);

    Settings& m_settings;
    Clock& m_clock;
    Workspace& m_workspace;
    QNetworkAccessManager& m_urlSession;
    QString m_deviceName;

    std::optional<DeviceLinkStartResponse> m_linkSession;
    quint64 m_linkRun = 0; // the link flow in charge; a cancelled or replaced one stops at its next step
    std::optional<QString> m_statusMessage;
    std::optional<QString> m_errorMessage;
    bool m_isWorking = false;
};

} // namespace qm
