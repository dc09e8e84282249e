/*
 * Runs update sessions from start to finish. A session fetches the feed, decides whether to offer
 * the new version, downloads the archive while hashing it, then verifies the signature and
 * installs on a worker thread, and finally relaunches or tells the user. m_canCheck stays false
 * for the whole session, so sessions do not overlap; errors go through fail into finish, which
 * drops the download state, removes the staging folder and allows checks again. Network and window
 * steps run on the main thread through signal callbacks. The worker shares only the cancel flag
 * with this object.
 */
#include "update/Updater.h"

#include "update/Molt.h"
#include "update/Signature.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace qm::molt {

using namespace Qt::Literals::StringLiterals;

namespace {
// This is the idle timeout for each transfer: a request that receives no data for 30 seconds is
// aborted, while a long download that keeps receiving data is not.
constexpr int transferIdleTimeoutMs = 30'000;
// Room for the archive and for what it unpacks to.
constexpr qint64 spaceFactor = 4;
} // namespace

Updater::Updater(UpdaterSettings settings, Clock& clock, DefaultsStore& defaults, Diagnostics* diagnostics,
                 UserDriver& driver, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_clock(clock), m_defaults(defaults),
      m_diagnostics(diagnostics), m_driver(driver)
{
    // With this policy, each redirect waits until redirectAllowed is emitted, and get() emits it
    // only for allowed URLs.
    m_network.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

Updater::~Updater()
{
    // Setting the flag tells a running worker to stop at its next cancel check. waitForFinished
    // then blocks until the worker returns, so the staging folder is not deleted underneath it.
    if (m_cancel) m_cancel->store(true);
    if (m_reply) m_reply->abort();
    // The worker writes into the staging folder, which goes with this object.
    m_work.waitForFinished();
}

QString Updater::failureMessage(UpdateFailure failure, const QString& appName, const QString& newVersion,
                                const QString& minimumVersion)
{
    switch (failure) {
    case UpdateFailure::offline:
        return u"The update server can’t be reached. Check your internet connection and try again."_s;
    case UpdateFailure::serverError:
        return u"The update server had a problem. Try again later."_s;
    case UpdateFailure::badFeed:
        return u"The update information from the server can’t be read. Try again later."_s;
    case UpdateFailure::damagedDownload:
        return u"The downloaded update is incomplete or damaged, so it was not installed. Try again later."_s;
    case UpdateFailure::badSignature:
        return u"The downloaded update is not signed by the makers of %1, so it was not installed."_s.arg(appName);
    case UpdateFailure::badArchive:
        return u"The downloaded update is not a valid %1 release, so it was not installed."_s.arg(appName);
    case UpdateFailure::noSpace:
        return u"There isn’t enough free disk space to install the update. Free some space and try again."_s;
    case UpdateFailure::tooOld:
        return u"%1 %2 can’t be installed over this version (it needs %3 or later). Download it from the %1 web site."_s
            .arg(appName, newVersion, minimumVersion);
    case UpdateFailure::distributionPackage:
        return u"%1 was installed by your system’s package manager. Update it there, for example with "
               u"“sudo apt update && sudo apt upgrade”."_s
            .arg(appName);
    case UpdateFailure::unmanaged:
        return u"This copy of %1 was not installed from a release archive, so it can’t replace itself. Download "
               u"%1 %2 from the %1 web site."_s
            .arg(appName, newVersion);
    case UpdateFailure::installFailed:
        return u"The update could not be installed. %1 was left as it was."_s.arg(appName);
    case UpdateFailure::notRestarted:
        return u"%1 %2 is installed. Quit %1 and open it again to start using it."_s.arg(appName, newVersion);
    }
    // Reached only for a value outside the enum.
    return {};
}

void Updater::start()
{
    // start runs once. Cleanup of a pending update runs before the first check is scheduled.
    if (m_started) return;
    m_started = true;
    finishPendingUpdate(m_settings.installation);
    scheduleCheck(firstCheckDelay);
}

void Updater::scheduleCheck(Milliseconds delay)
{
    // The clock's callback may outlive this object; the QPointer turns it into a no-op in that
    // case.
    QPointer<Updater> self(this);
    m_clock.after(delay, [self] {
        if (!self) return;
        // Rescheduling comes first, so the periodic checks continue even when this check is
        // skipped because a session is running.
        self->scheduleCheck(checkInterval);
        self->checkForUpdatesInBackground();
    });
}

void Updater::checkForUpdates()
{
    // A request by hand during a running session takes over that session instead of starting a
    // second one.
    if (!m_canCheck) {
        // The check under way becomes the user's: what it finds is shown, "up to date" too.
        m_userInitiated = true;
        m_driver.bringToFront();
        return;
    }
    beginSession(true);
}

void Updater::checkForUpdatesInBackground()
{
    if (m_canCheck) beginSession(false);
}

void Updater::setCanCheck(bool canCheck)
{
    if (m_canCheck == canCheck) return;
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

void Updater::log(const QString& text)
{
    if (m_diagnostics) m_diagnostics->line(m_settings.appName + u": "_s + text);
}

QNetworkReply* Updater::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(transferIdleTimeoutMs);
    request.setMaximumRedirectsAllowed(5);
    // Manual means cookies are neither loaded from nor saved to the cookie jar automatically.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("User-Agent", (m_settings.appName + u'/' + m_settings.currentVersion.toString()).toUtf8());
    QNetworkReply* reply = m_network.get(request);
    // A redirect is followed only where the first request could have gone.
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isAllowedUpdateURL(to)) emit reply->redirectAllowed();
        else reply->abort();
    });
    return reply;
}

void Updater::beginSession(bool userInitiated)
{
    // Resetting the item keeps fail() from naming a version found by an earlier session.
    m_userInitiated = userInitiated;
    m_item.reset();
    setCanCheck(false);
    if (!isAllowedUpdateURL(m_settings.feedURL)) {
        fail(UpdateFailure::badFeed, u"the feed URL is neither https nor on this computer"_s);
        return;
    }
    m_feedBytes.clear();
    m_overlong = false;
    QNetworkReply* reply = get(m_settings.feedURL);
    m_reply = reply;
    // Chunks are appended as they arrive. Past maximumFeedBytes the reply is aborted at once, and
    // the flag lets finished report "too large" instead of a network error.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        m_feedBytes += reply->readAll();
        if (m_feedBytes.size() > maximumFeedBytes) {
            m_overlong = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // deleteLater is used, not delete, because this runs inside the reply's own signal.
        reply->deleteLater();
        if (m_overlong) return fail(UpdateFailure::badFeed, u"the feed is too large"_s);
        // Any status other than 200 is a failure, even without a network error.
        if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return failTransfer(reply, true);
        // Reads whatever was still unread when finished arrived.
        m_feedBytes += reply->readAll();
        onFeed(m_feedBytes);
    });
}

void Updater::failTransfer(QNetworkReply* reply, bool feed)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The order of checks matters. A cancellation the user asked for ends the session quietly.
    // Next, an HTTP status such as 404 becomes "the server answered HTTP 404". Only then is a
    // remaining cancellation treated as a redirect refused by get().
    if (reply->error() == QNetworkReply::OperationCanceledError && m_cancel && m_cancel->load())
        return finish(SessionEnd::cancelled);
    if (status != 0 && status != 200)
        return fail(UpdateFailure::serverError, u"the server answered HTTP "_s + QString::number(status));
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return fail(feed ? UpdateFailure::badFeed : UpdateFailure::damagedDownload, u"a redirect left https"_s);
    return fail(UpdateFailure::offline, reply->errorString());
}

void Updater::onFeed(const QByteArray& document)
{
    // A relative archive URL resolves against the reply's final URL, so after a redirect it points
    // where the feed was actually fetched from.
    FeedParseResult parsed = parseFeed(document, m_reply ? m_reply->url() : m_settings.feedURL);
    if (!parsed.item) return fail(UpdateFailure::badFeed, parsed.error);
    m_item = std::move(parsed.item);
    const Version& current = m_settings.currentVersion;
    // Only a strictly newer version is offered; an equal or older version ends the session as up
    // to date.
    if (!(m_item->version > current)) {
        log(u"up to date ("_s + current.toString() + u')');
        if (m_userInitiated) m_driver.showUpToDate(m_settings.appName, current);
        return finish(SessionEnd::upToDate);
    }
    // A skipped version is passed over only on scheduled checks; checking by hand offers it again.
    if (!m_userInitiated && m_defaults.string(QLatin1StringView(skippedVersionKey)) == m_item->version.toString()) {
        log(u"version "_s + m_item->version.toString() + u" was skipped"_s);
        return finish(SessionEnd::skipped);
    }
    // "Too old" is shown only when the check was started by hand, but it ends the session as a
    // failure either way.
    if (m_item->minimumVersion && current < *m_item->minimumVersion) {
        const QString message = failureMessage(UpdateFailure::tooOld, m_settings.appName, m_item->version.toString(),
                                               m_item->minimumVersion->toString());
        log(u"version "_s + m_item->version.toString() + u" needs "_s + m_item->minimumVersion->toString());
        if (m_userInitiated) m_driver.showFailure(UpdateFailure::tooOld, message);
        return finish(SessionEnd::failed, UpdateFailure::tooOld);
    }
    log(u"version "_s + m_item->version.toString() + u" is available"_s);
    QPointer<Updater> self(this);
    // The flag makes onChoice run at most once even if the driver calls the reply twice; self
    // guards against a reply arriving after this Updater is gone.
    auto answered = std::make_shared<bool>(false);
    m_driver.showUpdateFound(m_settings.appName, *m_item, current, m_userInitiated, [self, answered](UpdateChoice choice) {
        if (!self || *answered) return;
        *answered = true;
        self->onChoice(choice);
    });
}

void Updater::onChoice(UpdateChoice choice)
{
    switch (choice) {
    case UpdateChoice::remindLater: return finish(SessionEnd::remindLater);
    case UpdateChoice::skipThisVersion:
        // Scheduled checks compare this stored string for equality with the feed's version, so a
        // newer release is offered again.
        m_defaults.setObject(QLatin1StringView(skippedVersionKey), m_item->version.toString());
        return finish(SessionEnd::skipThisVersion);
    case UpdateChoice::install: break;
    }
    switch (m_settings.installation.kind) {
    case InstallationKind::distributionPackage: return fail(UpdateFailure::distributionPackage, {});
    case InstallationKind::unmanaged: return fail(UpdateFailure::unmanaged, {});
    case InstallationKind::selfContained: break;
    }
    beginDownload();
}

void Updater::beginDownload()
{
    const QString root = m_settings.installation.root;
    const QStorageInfo storage(root);
    // Four times the archive size must be free; for example, a 100 MB archive needs 400 MB. An
    // invalid or negative reading skips this check.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() / spaceFactor < m_item->size)
        return fail(UpdateFailure::noSpace, u"not enough room in "_s + root);
    // Beside the install, so the finished version moves into place with a rename.
    m_staging = std::make_unique<QTemporaryDir>(root + u'/' + QLatin1StringView(stagingPrefix) + u"XXXXXX"_s);
    if (!m_staging->isValid()) return fail(UpdateFailure::installFailed, m_staging->errorString());
    m_archive = std::make_unique<QFile>(m_staging->filePath(u"archive"_s));
    if (!m_archive->open(QIODevice::WriteOnly)) return fail(UpdateFailure::installFailed, m_archive->errorString());
    // The hash is fed chunk by chunk as data arrives, so the digest is ready without rereading the
    // file.
    m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    m_received = 0;
    m_overlong = false;
    m_writeFailure.reset();
    // Each download gets a fresh flag. The worker holds its own copy of the shared pointer, so the
    // flag outlives finish() resetting it here.
    m_cancel = std::make_shared<std::atomic<bool>>(false);

    QPointer<Updater> self(this);
    auto cancel = [self] {
        if (self) self->cancel();
    };
    m_driver.showProgress(UpdatePhase::downloading, 0, m_item->size, cancel);
    log(u"downloading "_s + m_item->archiveURL.toDisplayString());

    QNetworkReply* reply = get(m_item->archiveURL);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, cancel] {
        const QByteArray chunk = reply->readAll();
        // A server that sends more than the feed announced is cut off at once.
        if (chunk.size() > m_item->size - m_received) {
            m_overlong = true;
            reply->abort();
            return;
        }
        if (m_archive->write(chunk) != chunk.size()) {
            // A ResourceError becomes noSpace; any other write error becomes installFailed.
            m_writeFailure = m_archive->error() == QFileDevice::ResourceError ? UpdateFailure::noSpace
                                                                              : UpdateFailure::installFailed;
            m_writeError = m_archive->errorString();
            reply->abort();
            return;
        }
        m_hash->addData(chunk);
        m_received += chunk.size();
        m_driver.showProgress(UpdatePhase::downloading, m_received, m_item->size, cancel);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // The flags set before an abort are checked first, so they take precedence over the
        // cancelled error that the abort produces.
        if (m_overlong) return fail(UpdateFailure::damagedDownload, u"the server sent more than the feed announced"_s);
        if (m_writeFailure) return fail(*m_writeFailure, m_writeError);
        if (reply->error() != QNetworkReply::NoError || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            return failTransfer(reply, false);
        onDownloadDone();
    });
}

void Updater::onDownloadDone()
{
    // A flush failure is reported as out of space.
    if (!m_archive->flush()) return fail(UpdateFailure::noSpace, m_archive->errorString());
    m_archive->close();
    // Both the byte count and the SHA-256 must match the feed before the file goes to the worker.
    if (m_received != m_item->size)
        return fail(UpdateFailure::damagedDownload, u"received "_s + QString::number(m_received) + u" of "_s
                        + QString::number(m_item->size) + u" bytes"_s);
    if (m_hash->result() != m_item->sha256) return fail(UpdateFailure::damagedDownload, u"the SHA-256 differs"_s);

    QPointer<Updater> self(this);
    auto cancel = [self] {
        if (self) self->cancel();
    };
    m_driver.showProgress(UpdatePhase::verifying, 0, 0, cancel);
    // Verifying and unpacking take seconds for a large archive: off the main thread. Nothing is unpacked
    // before the signature has checked out.
    auto future = QtConcurrent::run([archive = m_archive->fileName(), staging = m_staging->path(),
                                     installation = m_settings.installation, item = *m_item,
                                     key = m_settings.publicKey, flag = m_cancel] {
        // The worker captures copies of everything it uses and does not touch this object; only
        // the cancel flag is shared.
        WorkResult result;
        result.signatureValid = Signature::verifyFile(archive, item.signature, key);
        // When the signature fails, nothing is unpacked and outcome stays at its default.
        if (!result.signatureValid) return result;
        result.outcome = installArchive(installation, archive, item.version, staging, *flag);
        return result;
    });
    // The watcher is parented to this object, and its finished handler runs on the main thread.
    auto* watcher = new QFutureWatcher<WorkResult>(this);
    connect(watcher, &QFutureWatcher<WorkResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const WorkResult result = watcher->result();
        onWorkDone(result.outcome, result.signatureValid);
    });
    watcher->setFuture(future);
    // Kept so the destructor can wait for the worker to finish.
    m_work = future;
}

void Updater::onWorkDone(InstallOutcome outcome, bool signatureValid)
{
    // The signature is checked first because outcome was never filled in when the signature
    // failed.
    if (!signatureValid) return fail(UpdateFailure::badSignature, u"the Ed25519 signature does not verify"_s);
    switch (outcome.status) {
    case InstallOutcome::Status::installed: break;
    case InstallOutcome::Status::cancelled: return finish(SessionEnd::cancelled);
    case InstallOutcome::Status::refused: return fail(UpdateFailure::badArchive, outcome.detail);
    case InstallOutcome::Status::noSpace: return fail(UpdateFailure::noSpace, outcome.detail);
    case InstallOutcome::Status::failed: return fail(UpdateFailure::installFailed, outcome.detail);
    }
    log(u"installed version "_s + m_item->version.toString());
    m_driver.showProgress(UpdatePhase::restarting, 0, 0, {});
    // If relaunch is empty or returns false, the new version is installed but not running, so the
    // user is told to restart.
    const bool restarting = m_settings.relaunch && m_settings.relaunch(outcome.newExecutable);
    if (!restarting) {
        m_driver.dismissProgress();
        const QString message = failureMessage(UpdateFailure::notRestarted, m_settings.appName, m_item->version.toString());
        m_driver.showFailure(UpdateFailure::notRestarted, message);
    }
    // A successful install ends the session even without a relaunch; finish then leaves the
    // progress window as it is.
    finish(SessionEnd::installed);
}

void Updater::cancel()
{
    // Outside a download there is no flag, so cancel does nothing.
    if (!m_cancel) return;
    m_cancel->store(true);
    if (m_reply) m_reply->abort();
}

void Updater::fail(UpdateFailure failure, const QString& detail)
{
    // With an empty detail, the failure's number is logged.
    log(u"update failed: "_s + (detail.isEmpty() ? QString::number(int(failure)) : detail));
    m_driver.dismissProgress();
    // A scheduled check stays quiet about a server that cannot be reached or read; the next one retries.
    const bool quiet = !m_userInitiated
        && (failure == UpdateFailure::offline || failure == UpdateFailure::serverError || failure == UpdateFailure::badFeed);
    // Failures during download and install follow the user's choice to install, so they are shown
    // even when the session began as a scheduled check.
    if (!quiet)
        m_driver.showFailure(failure, failureMessage(failure, m_settings.appName,
                                                     m_item ? m_item->version.toString() : QString(),
                                                     m_item && m_item->minimumVersion ? m_item->minimumVersion->toString()
                                                                                      : QString()));
    finish(SessionEnd::failed, failure);
}

void Updater::finish(SessionEnd end, std::optional<UpdateFailure> failure)
{
    // An installed session keeps the progress window, which onWorkDone has either left on
    // "Restarting…" or already dismissed.
    if (end != SessionEnd::installed) m_driver.dismissProgress();
    m_archive.reset();
    m_staging.reset(); // removes the download and anything unpacked that did not move into place
    m_hash.reset();
    // Releasing the flag makes cancel() do nothing until the next download.
    m_cancel.reset();
    // Checks are allowed again before the signal, so a listener can start a new check right away.
    setCanCheck(true);
    emit sessionFinished(end, failure);
}

} // namespace qm::molt
