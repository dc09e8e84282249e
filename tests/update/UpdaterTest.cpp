// The controller against a real HTTP server on loopback, installing into a temporary self-contained
// install: what installs, what is refused (with the install untouched), and when checks run.
#include "UpdateFixture.h"

#include "update/Molt.h"
#include "update/Signature.h"

#include <QProcess>

namespace qm::molt {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::AnsweringDriver;
using test::Entry;
using test::InstalledCopy;
using test::ReleaseKey;
using test::UpdateServer;

// The last sessionFinished arguments. end stays empty until a session finishes, and that is what
// the waits look for.
struct Ended {
    std::optional<SessionEnd> end;
    std::optional<UpdateFailure> failure;
};

// Members are built in order, so the key, install, server and simulated desktop exist before
// makeUpdater uses them. updater is declared last, so it is destroyed first.
class UpdaterTest : public ::testing::Test {
protected:
    ReleaseKey key;
    InstalledCopy copy;
    UpdateServer server;
    sim::SimDesktop sim;
    AnsweringDriver driver;
    std::vector<QString> relaunched;
    Ended ended;
    std::unique_ptr<Updater> updater;

    // Builds a fresh Updater pointed at this test's server, key and install, unless another
    // installation or version is passed. version must be text that Version::parse accepts.
    void makeUpdater(std::optional<Installation> installation = std::nullopt, const QString& version = u"0.1.0"_s)
    {
        UpdaterSettings settings;
        settings.appName = u"Quillmate"_s;
        settings.currentVersion = *Version::parse(version);
        settings.feedURL = server.feedURL();
        settings.publicKey = key.publicKey;
        settings.installation = installation ? *installation : copy.installation();
        settings.relaunch = [this](const QString& exe) {
            relaunched.push_back(exe);
            return true;
        };
        // Clock, defaults and diagnostics come from the simulated desktop, so a test can move time
        // with sim.clock() and read stored values through sim.defaults().
        updater = std::make_unique<Updater>(settings, sim.platform().clock, sim.platform().defaults,
                                            &sim.platform().diagnostics, driver);
        // The updater is the connection's context, so replacing updater drops the old one's slot
        // with it.
        QObject::connect(updater.get(), &Updater::sessionFinished, updater.get(),
                         [this](SessionEnd end, std::optional<UpdateFailure> failure) { ended = {end, failure}; });
    }

    // Clears ended, starts a user or background check, and runs the event loop until a session
    // ends or five seconds pass. On a timeout the test fails and an empty end comes back.
    Ended check(bool userInitiated = true)
    {
        if (!updater) makeUpdater();
        ended = {};
        if (userInitiated) updater->checkForUpdates();
        else updater->checkForUpdatesInBackground();
        EXPECT_TRUE(test::waitUntil([this] { return ended.end.has_value(); }));
        return ended;
    }
};

// Versions at or below 0.1.0 end as up to date, including 0.1, which equals 0.1.0. The sandbox
// must be identical before and after each check.
TEST_F(UpdaterTest, SameOrOlderVersionIsUpToDate)
{
    for (const QString& version : {u"0.1.0"_s, u"0.0.9"_s, u"0.1"_s}) {
        const QByteArray archive = test::tarArchive(test::releaseEntries(version.toStdString()));
        server.serve(test::feedFor(version, archive, key), archive);
        const auto before = test::snapshot(copy.sandbox.path());
        EXPECT_EQ(check().end, SessionEnd::upToDate) << version.toStdString();
        EXPECT_EQ(test::snapshot(copy.sandbox.path()), before);
    }
    // Each user check shows the up-to-date window once, and the archive is never fetched.
    EXPECT_EQ(driver.upToDate, 3);
    EXPECT_EQ(server.requestsFor("/archive.tar.gz"), 0);
}

TEST_F(UpdaterTest, NewerVersionInstallsBesideTheOldOneAndSwapsIn)
{
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    makeUpdater();
    std::vector<bool> canCheck;
    QObject::connect(updater.get(), &Updater::canCheckForUpdatesChanged, [&](bool can) { canCheck.push_back(can); });

    const Ended result = check();
    EXPECT_EQ(result.end, SessionEnd::installed);
    EXPECT_EQ(result.failure, std::nullopt);
    EXPECT_EQ(canCheck, (std::vector<bool>{false, true}));
    EXPECT_EQ(copy.current(), u"0.2.0"_s);
    EXPECT_EQ(relaunched, std::vector<QString>{copy.executable(u"0.2.0"_s)});
    EXPECT_TRUE(QFileInfo(copy.executable(u"0.2.0"_s)).isExecutable());
    // The library link keeps its relative target, which resolves inside the new version folder.
    EXPECT_EQ(QFileInfo(copy.root + u"/0.2.0/lib/libquill.so"_s).symLinkTarget(), copy.root + u"/0.2.0/lib/libquill.so.1"_s);
    // The old version stays until the new one has started; nothing is left of the download.
    EXPECT_TRUE(QFileInfo::exists(copy.executable()));
    // No staging folder may remain in root once the session has ended.
    EXPECT_TRUE(QDir(copy.root).entryList({u".molt-staging-*"_s}, QDir::AllEntries | QDir::Hidden).isEmpty());
    EXPECT_EQ(QDir(copy.sandbox.filePath(u"outside"_s)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    EXPECT_EQ(driver.phases.front(), UpdatePhase::downloading);
    EXPECT_EQ(driver.phases.back(), UpdatePhase::restarting);

    // The old version starting again (the new one has not run yet) keeps everything.
    finishPendingUpdate(Installation::detect(copy.executable()));
    // Detection from the 0.1.0 path no longer reports a self-contained install, and the old
    // executable is still there.
    EXPECT_FALSE(Installation::detect(copy.executable()).kind == InstallationKind::selfContained);
    EXPECT_TRUE(QFileInfo::exists(copy.executable()));
    // The new one's first start removes the old one.
    const Installation started = Installation::detect(copy.executable(u"0.2.0"_s));
    ASSERT_EQ(started.kind, InstallationKind::selfContained);
    EXPECT_EQ(started.versionFolder, u"0.2.0"_s);
    finishPendingUpdate(started);
    EXPECT_FALSE(QFileInfo::exists(copy.root + u"/0.1.0"_s));
    EXPECT_TRUE(QFileInfo::exists(copy.executable(u"0.2.0"_s)));
    EXPECT_FALSE(QFileInfo::exists(copy.root + u"/.molt-state.json"_s));
}

// Each case serves a feed and a body that disagree in one way. Each must end as failed with the
// expected reason, leave the sandbox snapshot identical, and never relaunch.
TEST_F(UpdaterTest, TamperedOrMisleadingUpdatesAreRefusedAndTheInstallIsUntouched)
{
    const QByteArray good = test::tarArchive(test::releaseEntries("0.2.0"));
    // The folder is 0.2.0 but the marker file says 0.0.9, so only the unpacked marker reveals that
    // it is older.
    const QByteArray older = test::tarArchive(test::releaseEntries("0.2.0", "0.0.9"));
    auto traversal = test::releaseEntries("0.2.0");
    // The extra entry climbs from the top folder into the sibling outside folder.
    traversal.push_back({"quillmate/../outside/evil", Entry::file, "gotcha"});
    const QByteArray escaping = test::tarArchive(traversal);
    auto linkOut = test::releaseEntries("0.2.0");
    // A symlink whose target climbs out of the version folder it sits in.
    linkOut.push_back({"quillmate/0.2.0/share/escape", Entry::symlink, "../../../outside"});
    const QByteArray linkingOut = test::tarArchive(linkOut);
    // A second key pair, whose signatures the configured public key must reject.
    ReleaseKey otherKey;

    struct Case {
        const char* name;
        QJsonObject feed;
        QByteArray served;
        UpdateFailure failure;
    };
    QJsonObject lyingSize = test::feedFor(u"0.2.0"_s, good, key);
    // The announced size is 10 bytes less than the body; for example, a 1000-byte archive
    // announced as 990.
    lyingSize[u"size"_s] = good.size() - 10; // the server then sends more than announced
    // This feed describes the whole archive while the server sends it 100 bytes short.
    QJsonObject truncatedFeed = test::feedFor(u"0.2.0"_s, good, key);
    QJsonObject tooOld = test::feedFor(u"0.2.0"_s, good, key);
    tooOld[u"minimumVersion"_s] = u"0.1.5"_s;
    QJsonObject badHash = test::feedFor(u"0.2.0"_s, good, key);
    // Sixty-four zero hex digits are well formed, so the feed parses, but they are not the
    // archive's hash.
    badHash[u"sha256"_s] = QString(64, u'0');
    const Case cases[] = {
        {"signed by another key", test::feedFor(u"0.2.0"_s, good, otherKey), good, UpdateFailure::badSignature},
        {"wrong hash", badHash, good, UpdateFailure::damagedDownload},
        {"truncated download", truncatedFeed, good.left(good.size() - 100), UpdateFailure::damagedDownload},
        {"feed lies about the size", lyingSize, good, UpdateFailure::damagedDownload},
        {"path traversal", test::feedFor(u"0.2.0"_s, escaping, key), escaping, UpdateFailure::badArchive},
        {"link pointing out", test::feedFor(u"0.2.0"_s, linkingOut, key), linkingOut, UpdateFailure::badArchive},
        {"older archive announced as newer", test::feedFor(u"0.2.0"_s, older, key), older, UpdateFailure::badArchive},
        {"older than the minimum", tooOld, good, UpdateFailure::tooOld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve(c.feed, c.served);
        const auto before = test::snapshot(copy.sandbox.path());
        const Ended result = check();
        EXPECT_EQ(result.end, SessionEnd::failed);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(test::snapshot(copy.sandbox.path()), before);
        ASSERT_FALSE(driver.failures.empty());
        EXPECT_EQ(driver.failures.back(), c.failure);
        // ASSERT stops the loop, so a relaunch cannot carry into later cases.
        ASSERT_TRUE(relaunched.empty());
    }
}

TEST_F(UpdaterTest, ServerAndFeedFailuresAreShownOnlyWhenTheUserAsked)
{
    // The feed body is cut-off JSON, so it fails as badFeed. A user check shows the failure. A
    // background check reports the same failure through sessionFinished but shows nothing, so
    // failures stays at one.
    server.feed = "{\"version\": 3";
    EXPECT_EQ(check().failure, UpdateFailure::badFeed);
    EXPECT_EQ(driver.failures.size(), 1u);
    EXPECT_EQ(check(false).failure, UpdateFailure::badFeed);
    EXPECT_EQ(driver.failures.size(), 1u);

    // The replaced script answers every path with 500.
    server.server.setScript([](const test::ReceivedRequest&) { return test::ScriptedAnswer{500, "oops"}; });
    EXPECT_EQ(check().failure, UpdateFailure::serverError);

    // With the server stopped the connection fails, and that is reported and shown as offline.
    server.server.stop();
    EXPECT_EQ(check().failure, UpdateFailure::offline);
    EXPECT_EQ(driver.failures.back(), UpdateFailure::offline);
}

TEST_F(UpdaterTest, ACheckWhileOneRunsIsNotStarted)
{
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    // The found reply is held, so the session stays open while the next calls are made.
    driver.holdChoice = true; // the "new version" window stays open
    makeUpdater();
    updater->checkForUpdates();
    EXPECT_FALSE(updater->canCheckForUpdates());
    ASSERT_TRUE(test::waitUntil([this] { return bool(driver.pending); }));
    EXPECT_FALSE(updater->canCheckForUpdates());
    // Neither check starts anything. Together they bring the open window forward once, and only
    // one feed request is made.
    updater->checkForUpdates();
    updater->checkForUpdatesInBackground();
    EXPECT_EQ(driver.bringToFrontCount, 1);
    EXPECT_EQ(server.requestsFor("/feed.json"), 1);

    // Answering ends the session at once: checks are enabled again and 0.2.0 is stored under
    // skippedVersionKey.
    driver.pending(UpdateChoice::skipThisVersion);
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_EQ(ended.end, SessionEnd::skipThisVersion);
    EXPECT_EQ(sim.defaults().value(QLatin1StringView(skippedVersionKey)), QJsonValue(u"0.2.0"_s));
    // A scheduled check stays quiet about the skipped version; one the user asks for shows it again.
    driver.holdChoice = false;
    driver.choice = UpdateChoice::remindLater;
    // The background check ends as skipped without asking. The user check asks again, so found
    // counts the held question plus this one.
    EXPECT_EQ(check(false).end, SessionEnd::skipped);
    EXPECT_EQ(check(true).end, SessionEnd::remindLater);
    EXPECT_EQ(driver.found, 2);
    EXPECT_EQ(server.requestsFor("/archive.tar.gz"), 0);
}

// A user check made while a background check waits for its feed joins it. There is one feed
// request, and the up-to-date result is shown because the user asked.
TEST_F(UpdaterTest, AskedWhileAScheduledCheckRunsTheUserSeesItsOutcome)
{
    server.serve(test::feedFor(u"0.1.0"_s, "x", key), "x");
    makeUpdater();
    updater->checkForUpdatesInBackground();
    ASSERT_FALSE(updater->canCheckForUpdates()); // the feed is on its way
    updater->checkForUpdates();
    EXPECT_TRUE(test::waitUntil([this] { return ended.end.has_value(); }));
    EXPECT_EQ(ended.end, SessionEnd::upToDate);
    EXPECT_EQ(driver.upToDate, 1); // a scheduled check alone says nothing about being up to date
    EXPECT_EQ(server.requestsFor("/feed.json"), 1);
}

TEST_F(UpdaterTest, CancellingTheDownloadLeavesNothingBehind)
{
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    const QByteArray feed = server.feed;
    // The new script serves the prepared feed but stalls the archive, so the download is still
    // running when cancel is called.
    server.server.setScript([feed](const test::ReceivedRequest& request) {
        test::ScriptedAnswer answer;
        if (request.path == "/feed.json") answer.body = feed.toStdString();
        else answer.stall = true; // the archive never comes
        return answer;
    });
    const auto before = test::snapshot(copy.sandbox.path());
    makeUpdater();
    // check() is not used, because it would wait for an end that only cancel brings.
    ended = {};
    updater->checkForUpdates();
    ASSERT_TRUE(test::waitUntil([this] { return server.requestsFor("/archive.tar.gz") == 1; }));
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->cancel();
    ASSERT_TRUE(test::waitUntil([this] { return ended.end.has_value(); }));
    EXPECT_EQ(ended.end, SessionEnd::cancelled);
    EXPECT_TRUE(driver.failures.empty());
    EXPECT_TRUE(updater->canCheckForUpdates());
    // Cancelling ends as cancelled, shows no failure, and leaves the sandbox as it was.
    EXPECT_EQ(test::snapshot(copy.sandbox.path()), before);
}

TEST_F(UpdaterTest, ChecksRunAfterAShortDelayAndThenDaily)
{
    server.serve(test::feedFor(u"0.1.0"_s, "x", key), "x");
    makeUpdater();
    updater->start();
    auto& clock = sim.clock();
    // One millisecond before firstCheckDelay nothing is fetched, and the last millisecond starts
    // the first check.
    clock.advanceBy(firstCheckDelay - Milliseconds(1));
    EXPECT_EQ(server.requestsFor("/feed.json"), 0);
    clock.advanceBy(Milliseconds(1));
    ASSERT_TRUE(test::waitUntil([this] { return ended.end.has_value(); }));
    EXPECT_EQ(server.requestsFor("/feed.json"), 1);
    // A scheduled check that finds nothing new shows nothing.
    EXPECT_EQ(driver.upToDate, 0); // quiet when nothing is new
    ended = {};
    // One checkInterval later a second fetch runs.
    clock.advanceBy(checkInterval);
    ASSERT_TRUE(test::waitUntil([this] { return ended.end.has_value(); }));
    EXPECT_EQ(server.requestsFor("/feed.json"), 2);
}

TEST_F(UpdaterTest, APackagedOrUnmanagedCopyInstallsNothing)
{
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    EXPECT_EQ(Installation::detect(u"/usr/bin/env"_s).kind, InstallationKind::distributionPackage);
    // An installation with only its kind set, distributionPackage or unmanaged, ends with the
    // matching failure before any download.
    for (auto [kind, failure] : {std::pair{InstallationKind::distributionPackage, UpdateFailure::distributionPackage},
                                 std::pair{InstallationKind::unmanaged, UpdateFailure::unmanaged}}) {
        Installation installation;
        installation.kind = kind;
        makeUpdater(installation);
        EXPECT_EQ(check().failure, failure);
    }
    EXPECT_EQ(server.requestsFor("/archive.tar.gz"), 0);
    EXPECT_EQ(copy.current(), u"0.1.0"_s);
}

// The script writes to its own path plus .out, so that file shows the program ran. The helper gets
// the old process id after --wait-pid and the program after --. It must still be running 300 ms
// later with the program not started, and must start it and exit 0 once the sleep process is
// killed.
TEST(RelaunchHelper, StartsTheProgramOnlyAfterTheOldProcessEnded)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(u"started"_s);
    const QString program = dir.filePath(u"program"_s);
    test::InstalledCopy::write(program, "#!/bin/sh\necho started > \"$0.out\"\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess old;
    old.start(u"sleep"_s, {u"30"_s});
    ASSERT_TRUE(old.waitForStarted());
    QProcess helper;
    helper.start(QString::fromUtf8(QM_MOLT_RELAUNCH), {u"--wait-pid"_s, QString::number(old.processId()), u"--"_s, program});
    ASSERT_TRUE(helper.waitForStarted());
    EXPECT_FALSE(helper.waitForFinished(300));
    EXPECT_FALSE(QFileInfo::exists(program + u".out"_s));
    old.kill();
    old.waitForFinished();
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(program + u".out"_s));
}

// keygen prints the public key and writes a key file without group or other read permission. A
// second keygen to the same file exits non-zero.
TEST(ReleaseTool, SignsAFeedTheUpdaterAccepts)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(u"release.key"_s);
    QProcess keygen;
    keygen.start(QString::fromUtf8(QM_MOLT_TOOL), {u"keygen"_s, keyFile});
    ASSERT_TRUE(keygen.waitForFinished());
    ASSERT_EQ(keygen.exitCode(), 0);
    const QString publicKey = QString::fromLatin1(keygen.readAllStandardOutput()).trimmed();
    EXPECT_EQ(QFileInfo(keyFile).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    keygen.start(QString::fromUtf8(QM_MOLT_TOOL), {u"keygen"_s, keyFile});
    ASSERT_TRUE(keygen.waitForFinished());
    EXPECT_NE(keygen.exitCode(), 0); // never overwrites a key

    const QByteArray archive = test::tarArchive(test::releaseEntries("0.3.0"));
    test::InstalledCopy::write(dir.filePath(u"a.tar.gz"_s), archive);
    QProcess feed;
    feed.start(QString::fromUtf8(QM_MOLT_TOOL), {u"feed"_s, u"--key"_s, keyFile, u"--archive"_s, dir.filePath(u"a.tar.gz"_s),
                                                 u"--version"_s, u"0.3.0"_s, u"--url"_s, u"a.tar.gz"_s,
                                                 u"--minimum-version"_s, u"0.1.0"_s});
    ASSERT_TRUE(feed.waitForFinished());
    ASSERT_EQ(feed.exitCode(), 0) << feed.readAllStandardError().toStdString();
    // The tool's output must pass the updater's own parser, resolve its relative url against the
    // feed URL, match the archive size, and carry a signature that verifies with the printed
    // public key.
    const FeedParseResult parsed = parseFeed(feed.readAllStandardOutput(), QUrl(u"https://example.org/feed.json"_s));
    ASSERT_TRUE(parsed.item) << parsed.error.toStdString();
    EXPECT_EQ(parsed.item->archiveURL, QUrl(u"https://example.org/a.tar.gz"_s));
    EXPECT_EQ(parsed.item->size, archive.size());
    EXPECT_TRUE(Signature::verify(archive, parsed.item->signature, *Signature::decodePublicKey(publicKey)));
}

} // namespace
} // namespace qm::molt
