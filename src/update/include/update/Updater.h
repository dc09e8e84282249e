#pragma once

#include "update/Feed.h"
#include "update/Installation.h"
#include "update/Version.h"

#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/Diagnostics.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace qm::molt {

// What went wrong, in the words the user reads.
enum class UpdateFailure {
    offline,             // the server cannot be reached
    serverError,         // it answered with an HTTP error
    badFeed,             // the feed is not a feed we accept
    damagedDownload,     // wrong size or SHA-256
    badSignature,        // not signed by the release key
    badArchive,          // the archive is malformed or would write outside its folder
    noSpace,             // the disk is full
    tooOld,              // this version is older than the newest one's minimum
    distributionPackage, // the package manager updates this copy
    unmanaged,           // this copy was not installed from a release archive
    installFailed,       // anything else while installing
    notRestarted,        // installed, but the new version could not be started
};

enum class UpdateChoice { install, remindLater, skipThisVersion };
enum class UpdatePhase { downloading, verifying, installing, restarting };

// How one check ended (for the program's log and for tests).
enum class SessionEnd { upToDate, skipped, remindLater, skipThisVersion, installed, failed, cancelled };

// The windows of an update: the controller decides, the driver shows. Replies come back through the
// callbacks, on the main thread, at most once each.
class UserDriver {
public:
    virtual ~UserDriver() = default;
    virtual void showUpToDate(const QString& appName, const Version& current) = 0;
    // `userInitiated` false: found by a scheduled check, so the window must not take the keyboard from
    // whatever the user is typing into.
    virtual void showUpdateFound(const QString& appName, const FeedItem& item, const Version& current,
                                 bool userInitiated, std::function<void(UpdateChoice)> reply) = 0;
    // Called again as the work advances; `cancel` stays valid until dismissProgress().
    virtual void showProgress(UpdatePhase phase, qint64 done, qint64 total, std::function<void()> cancel) = 0;
    virtual void dismissProgress() = 0;
    virtual void showFailure(UpdateFailure failure, const QString& message) = 0;
    // A check was asked for while one runs: show what is open now.
    virtual void bringToFront() = 0;
};

struct UpdaterSettings {
    QString appName;
    Version currentVersion;
    QUrl feedURL;
    QByteArray publicKey; // raw Ed25519 key, 32 bytes
    Installation installation;
    // Starts the new version once this process has ended and asks this one to quit; false when it
    // could not be started.
    std::function<bool(const QString& newExecutable)> relaunch;
};

// What the worker thread hands back: the signature's verdict, then the install's.
struct WorkResult {
    InstallOutcome outcome;
    bool signatureValid = false;
};

// The controller: scheduled and on-demand checks, the user's choice, download, verification, install.
class Updater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    Updater(UpdaterSettings settings, Clock& clock, DefaultsStore& defaults, Diagnostics* diagnostics,
            UserDriver& driver, QObject* parent = nullptr);
    ~Updater() override;

    // Tidies up after an earlier update and schedules the checks: the first after a short delay,
    // then one every 24 hours while the program runs.
    void start();
    // A check the user asked for: every outcome is shown, also "up to date" and a skipped version.
    // Asked while a check runs, it starts none: that check's windows come forward and its outcome is shown.
    void checkForUpdates();
    // A scheduled check: only a new version that was not skipped is shown.
    void checkForUpdatesInBackground();
    // False while a check, the user's choice, a download or an install is under way.
    bool canCheckForUpdates() const { return m_canCheck; }
    // Stops the download or install under way (the progress window's Cancel).
    void cancel();

    static QString failureMessage(UpdateFailure failure, const QString& appName, const QString& newVersion = {},
                                  const QString& minimumVersion = {});

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void sessionFinished(qm::molt::SessionEnd end, std::optional<qm::molt::UpdateFailure> failure);

private:
    void beginSession(bool userInitiated);
    void onFeed(const QByteArray& document);
    void onChoice(UpdateChoice choice);
    void beginDownload();
    void onDownloadDone();
    void onWorkDone(InstallOutcome outcome, bool signatureValid);
    void fail(UpdateFailure failure, const QString& detail);
    void finish(SessionEnd end, std::optional<UpdateFailure> failure = std::nullopt);
    void setCanCheck(bool canCheck);
    void scheduleCheck(Milliseconds delay);
    void log(const QString& text);
    QNetworkReply* get(const QUrl& url);
    void failTransfer(QNetworkReply* reply, bool feed);

    UpdaterSettings m_settings;
    Clock& m_clock;
    DefaultsStore& m_defaults;
    Diagnostics* m_diagnostics;
    UserDriver& m_driver;
    QNetworkAccessManager m_network;
    bool m_started = false;
    bool m_canCheck = true;
    bool m_userInitiated = false;
    std::optional<FeedItem> m_item;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_feedBytes;
    std::unique_ptr<QTemporaryDir> m_staging;
    std::unique_ptr<QFile> m_archive;
    std::unique_ptr<QCryptographicHash> m_hash;
    qint64 m_received = 0;
    bool m_overlong = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::optional<UpdateFailure> m_writeFailure;
    QString m_writeError;
    QFuture<WorkResult> m_work;
};

} // namespace qm::molt
