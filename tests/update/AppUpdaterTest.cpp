// The program's updater: the not-configured alert, and a configured build updating itself from a
// loopback feed through Molt's own windows.
#include "UpdateFixture.h"

#include "update/AppUpdater.h"
#include "update/Molt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace qm {
namespace {

using namespace Qt::Literals::StringLiterals;

// Returns the first visible top-level window that is a T. When an object name is given, it can
// also return a T child with that name inside a visible top-level window. Returns null when
// nothing matches. Hidden windows are skipped, so a box that was closed but not yet destroyed does
// not count as open.
template <class T>
T* openWindow(const QString& objectName = {})
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (auto* found = qobject_cast<T*>(w)) return found;
        // Without a name only the top-level windows themselves can match, so a search for a button
        // needs the name to look inside windows.
        if (!objectName.isEmpty())
            if (auto* child = w->findChild<T*>(objectName)) return child;
    }
    return nullptr;
}

// The build gives a feed URL but no public key, so no controller is made. A check still reports
// that it can run, and it shows a single-button, application-modal alert.
TEST(AppUpdaterTest, AnUnconfiguredBuildShowsTheAlert)
{
    sim::SimDesktop sim;
    const QJsonObject info{{u"CFBundleShortVersionString"_s, u"0.1.0"_s},
                           {QLatin1StringView(molt::feedURLKey), u"https://updates.quillmate.example/feed.json"_s}};
    AppUpdater updater(info, sim.platform());
    EXPECT_EQ(updater.updaterController(), nullptr);
    EXPECT_TRUE(updater.canCheckForUpdates());

    updater.checkForUpdates();
    // The alert is looked up straight after the call, with no event loop run in between. It must
    // therefore be shown before checkForUpdates returns, and without blocking in a nested loop.
    auto* alert = openWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), u"Auto-update isn\u2019t configured for this build."_s);
    EXPECT_TRUE(alert->informativeText().contains(u"Molt"_s));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), u"OK"_s);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    alert->buttons().first()->click();
    // Closing can take effect later, so the event loop runs until no visible message box is left.
    // canCheckForUpdates stays true throughout the unconfigured path.
    EXPECT_TRUE(test::waitUntil([] { return openWindow<QMessageBox>() == nullptr; }));
    EXPECT_TRUE(updater.canCheckForUpdates());
}

// The whole path runs here. A key made for this test signs a 0.2.0 archive served on loopback, and
// the build claims to be 0.1.0.
TEST(AppUpdaterTest, AConfiguredBuildUpdatesItselfFromItsFeed)
{
    test::ReleaseKey key;
    test::InstalledCopy copy;
    test::UpdateServer server;
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    sim::SimDesktop sim;
    std::vector<QString> relaunched;
    const QJsonObject info{{u"CFBundleShortVersionString"_s, u"0.1.0"_s},
                           {QLatin1StringView(molt::feedURLKey), server.feedURL().toString()},
                           {QLatin1StringView(molt::publicEDKeyKey), QString::fromLatin1(key.publicKey.toBase64())}};
    // The relaunch callback records the executable and returns true to report a successful start,
    // so the test can see which version would have run.
    AppUpdater updater(info, AppUpdater::Environment{sim.platform().clock, sim.platform().defaults, nullptr,
                                                      copy.installation(), [&](const QString& exe) {
                                                          relaunched.push_back(exe);
                                                          return true;
                                                      }});
    ASSERT_NE(updater.updaterController(), nullptr);
    std::vector<bool> canCheck;
    // Recording the signal proves it fires exactly once with false and once with true for one
    // session.
    QObject::connect(&updater, &AppUpdater::canCheckForUpdatesChanged, [&](bool can) { canCheck.push_back(can); });

    updater.checkForUpdates();
    // The flag drops to false inside checkForUpdates itself, before any reply arrives.
    EXPECT_FALSE(updater.canCheckForUpdates());
    QPushButton* install = nullptr;
    // The update-found window is the visible top-level window holding a button named install. The
    // assignment inside the predicate keeps the pointer that was found.
    ASSERT_TRUE(test::waitUntil([&] { return (install = openWindow<QPushButton>(u"install"_s)) != nullptr; }));
    install->click();
    ASSERT_TRUE(test::waitUntil([&] { return !relaunched.empty(); }));
    EXPECT_EQ(relaunched, std::vector<QString>{copy.executable(u"0.2.0"_s)});
    EXPECT_EQ(copy.current(), u"0.2.0"_s);
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_EQ(canCheck, (std::vector<bool>{false, true}));
}

// checkForUpdatesInBackground is the scheduled check. Its window must not carry the
// show-without-activating attribute, and it must become the active window.
TEST(AppUpdaterTest, AScheduledCheckBringsItsWindowToTheFront)
{
    test::ReleaseKey key;
    test::InstalledCopy copy;
    test::UpdateServer server;
    const QByteArray archive = test::tarArchive(test::releaseEntries("0.2.0"));
    server.serve(test::feedFor(u"0.2.0"_s, archive, key), archive);
    sim::SimDesktop sim;
    const QJsonObject info{{u"CFBundleShortVersionString"_s, u"0.1.0"_s},
                           {QLatin1StringView(molt::feedURLKey), server.feedURL().toString()},
                           {QLatin1StringView(molt::publicEDKeyKey), QString::fromLatin1(key.publicKey.toBase64())}};
    AppUpdater updater(info, AppUpdater::Environment{sim.platform().clock, sim.platform().defaults, nullptr,
                                                      copy.installation(), [](const QString&) { return true; }});
    ASSERT_NE(updater.updaterController(), nullptr);

    updater.updaterController()->updater().checkForUpdatesInBackground();
    QPushButton* install = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (install = openWindow<QPushButton>(u"install"_s)) != nullptr; }));
    // While it waits for an answer no other check can start: it must not stay behind other windows.
    QWidget* window = install->window();
    EXPECT_FALSE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == window; }));
    window->close();
}

} // namespace
} // namespace qm
