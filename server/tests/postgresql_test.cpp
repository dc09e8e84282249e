// Several quillmate-server processes on one PostgreSQL database: what one instance stores, every
// other sees at once; throttles hold across them; faults of the database or of an instance lose
// nothing that was answered as done.
#include "Crypto.h"
#include "PostgresCluster.h"
#include "PostgresStore.h"
#include "SqliteStore.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace qm::server::test {
namespace {

const std::string kEmail = "ada@example.com";
const std::string kPassword = "correct horse battery";

QJsonObject rewriteBody(const QString& text) {
  return {{"selectedText", text}, {"sourceApp", "org.gnome.TextEditor"}, {"appVersion", "0.1.0"},
          {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"}, {"includeChangeAnnotations", false}};
}

// A database of its own in the cluster the run shares, or in one started for this process.
std::string freshDatabase() {
  if (auto* shared = PostgresCluster::shared()) return shared->createDatabase();
  static PostgresCluster own;
  return own.createDatabase();
}

// One quillmate-server process.
class Instance {
 public:
  explicit Instance(const std::string& database, const QStringList& extra = {}) {
    QStringList args{"serve", "--port", "0", "--database", QString::fromStdString(database), "--data-dir",
                     dir_.filePath("data"), "--dictionary", "/usr/share/hunspell/en_US"};
    // Nobody reads the access log here; a full pipe would stall the server.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setReadChannel(QProcess::StandardError);
    process_.start(QStringLiteral(QMS_SERVER_BINARY), args + extra);
  }
  ~Instance() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(30000)) process_.kill();
    process_.waitForFinished(30000);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Waits for the listening line (a start may take long on a busy machine); the port.
  int waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (port_ <= 0 && std::chrono::steady_clock::now() < deadline) {
      if (process_.state() == QProcess::NotRunning) break;
      process_.waitForReadyRead(1000);
      err_ += process_.readAllStandardError().toStdString();
      const std::string marker = "listening on http://127.0.0.1:";
      if (const auto at = err_.find(marker); at != std::string::npos) port_ = std::stoi(err_.substr(at + marker.size()));
    }
    if (port_ <= 0) throw std::runtime_error("the server did not start: " + err_);
    return port_;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }
  httplib::Result post(const std::string& path, const QJsonObject& body, const std::string& token = "") const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client().Post(path, h, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& token = "") const {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return client().Get(path, h);
  }
  void kill() {
    process_.kill();
    process_.waitForFinished(30000);
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  std::string err_;
  int port_ = -1;
};

void addUser(const std::string& database, const std::string& email, const std::string& password,
             const std::string& status = "active") {
  Crypto::initialise();
  ASSERT_TRUE(openStore(database)->addUser(email, Crypto::hashPassword(password), status, 0));
}

int status(const httplib::Result& r) { return r ? r->status : -1; }
std::string code(const httplib::Result& r) {
  return r ? parseObject(r->body)["code"].toString().toStdString() : "no answer";
}

// Start on one instance, approve on another, poll on a third: the token it hands out works on all.
struct Linked {
  std::string token;
  std::string deviceSessionId;
};
Linked linkAcross(const Instance& starts, const Instance& approves, const Instance& polls) {
  const auto start = starts.post("/api/v1/device-sessions/start", {{"deviceName", "Ada's laptop"}});
  EXPECT_EQ(status(start), 200);
  const QJsonObject s = parseObject(start->body);
  auto browser = approves.client();
  EXPECT_EQ(decideInBrowser(browser, s["userCode"].toString().toStdString(), kEmail, kPassword, true), 200);
  const auto poll = polls.post("/api/v1/device-sessions/poll",
                               {{"deviceSessionId", s["deviceSessionId"]}, {"pollToken", s["pollToken"]}});
  EXPECT_EQ(status(poll), 200) << (poll ? poll->body : "");
  const QJsonObject approval = parseObject(poll->body)["approval"].toObject();
  EXPECT_EQ(approval["email"].toString().toStdString(), kEmail);
  // A second poll on any instance finds the token already handed out.
  const auto again = starts.post("/api/v1/device-sessions/poll",
                                 {{"deviceSessionId", s["deviceSessionId"]}, {"pollToken", s["pollToken"]}});
  EXPECT_EQ(parseObject(again->body)["status"].toString(), "expired");
  return {approval["bearerToken"].toString().toStdString(), approval["deviceSessionId"].toString().toStdString()};
}

TEST(SeveralInstances, LinkTokensAndAccountChangesHoldOnEveryInstance) {
  const std::string db = freshDatabase();
  // Three starting at once on an empty database: the schema is created once, by whichever comes first.
  Instance a(db), b(db), c(db);
  a.waitUntilListening();
  b.waitUntilListening();
  c.waitUntilListening();
  addUser(db, kEmail, kPassword);
  const std::string token = linkAcross(a, b, c).token;
  ASSERT_FALSE(token.empty());
  for (const Instance* i : {&a, &b, &c}) {
    EXPECT_EQ(status(i->get("/api/v1/me", token)), 200);
    EXPECT_EQ(status(i->get("/health")), 200);
  }

  // A style set on one is read on the others at once.
  auto c1 = a.client();
  const auto patched = c1.Patch("/api/v1/me/profile", {{"Authorization", "Bearer " + token}},
                                R"({"baseStylePrompt":"Short sentences."})", "application/json");
  ASSERT_EQ(status(patched), 200);
  EXPECT_EQ(parseObject(c.get("/api/v1/me", token)->body)["baseStylePrompt"].toString(), "Short sentences.");

  // A subscription ending is seen by all.
  ASSERT_EQ(status(b.post("/api/v1/rewrite", rewriteBody("I saw teh cat."), token)), 200);
  openStore(db)->setSubscriptionStatus(kEmail, "expired");
  for (const Instance* i : {&a, &b, &c}) EXPECT_EQ(code(i->post("/api/v1/rewrite", rewriteBody("x"), token)), "billing_required");

  // Revoked on one, refused by every one.
  const Linked second = linkAcross(c, a, b);
  ASSERT_EQ(status(a.get("/api/v1/me", second.token)), 200);
  ASSERT_EQ(status(c.post("/api/v1/device-sessions/revoke",
                          {{"deviceSessionId", QString::fromStdString(second.deviceSessionId)}}, second.token)),
            204);
  for (const Instance* i : {&a, &b, &c}) {
    EXPECT_EQ(status(i->get("/api/v1/me", second.token)), 401);
    EXPECT_EQ(status(i->get("/api/v1/me", token)), 200) << "the other device stays linked";
  }
  const auto usage = openStore(db)->userByEmail(kEmail)->usage;
  EXPECT_EQ(usage.rewriteCount, 1);
}

TEST(SeveralInstances, ThrottlesCountEveryInstance) {
  const std::string db = freshDatabase();
  Instance a(db, {"--rate-limit", "7"}), b(db, {"--rate-limit", "7"});
  a.waitUntilListening();
  b.waitUntilListening();
  addUser(db, kEmail, kPassword);
  const std::string token = linkAcross(a, b, a).token;

  // Twenty rewrites at once, half on each instance: exactly seven go through.
  std::atomic<int> passed{0}, limited{0}, other{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 20; ++i) {
    burst.emplace_back([&, i] {
      const auto r = (i % 2 ? a : b).post("/api/v1/rewrite", rewriteBody("ok"), token);
      (status(r) == 200 ? passed : status(r) == 429 ? limited : other)++;
    });
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(passed, 7);
  EXPECT_EQ(limited, 13);
  EXPECT_EQ(other, 0);

  // Sign-ins to one account, alternating instances: ten (the link's own and nine wrong ones), then
  // both refuse.
  auto attempt = [&](const Instance& i) {
    auto c = i.client();
    auto page = c.Get("/account");
    return status(c.Post("/sign-in", {{"Cookie", cookieFrom(page)}},
                         httplib::Params{{"csrf", csrfFrom(page->body)}, {"next", "/account"}, {"email", kEmail},
                                         {"password", "guess"}}));
  };
  for (int i = 0; i < 9; ++i) ASSERT_EQ(attempt(i % 2 ? a : b), 401) << i;
  EXPECT_EQ(attempt(a), 429);
  EXPECT_EQ(attempt(b), 429);
}

TEST(SeveralInstances, OneOfTwoSignUpsOfAnAddressWins) {
  const std::string db = freshDatabase();
  // Through the command line, as an operator on two hosts would.
  QTemporaryDir dir;
  QProcess first, second;
  for (QProcess* p : {&first, &second}) {
    p->start(QStringLiteral(QMS_SERVER_BINARY), {"user", "add", "bob@example.com", "--database",
                                                  QString::fromStdString(db), "--data-dir", dir.filePath("d")});
    p->write("long enough password\n");
    p->closeWriteChannel();
  }
  std::vector<std::string> outcomes;
  for (QProcess* p : {&first, &second}) {
    ASSERT_TRUE(p->waitForFinished(120000));
    outcomes.push_back(std::to_string(p->exitCode()) + ": " + p->readAllStandardOutput().toStdString() +
                       p->readAllStandardError().toStdString());
  }
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes[0], "0: Added bob@example.com (inactive)\n");
  EXPECT_EQ(outcomes[1], "1: quillmate-server: an account for bob@example.com already exists\n");

  // And many at once through two stores: one insert wins, the others are told the address is taken.
  PostgresStore one(db), two(db);
  std::atomic<int> added{0}, refused{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 16; ++i) {
    racers.emplace_back([&, i] {
      (i % 2 ? one : two).addUser("carol@example.com", "hash", "active", i) ? added++ : refused++;
    });
  }
  for (auto& t : racers) t.join();
  EXPECT_EQ(added, 1);
  EXPECT_EQ(refused, 15);
  EXPECT_EQ(one.counts().users, 2);
}

TEST(Faults, TheDatabaseGoingAwayIsAnsweredAndRecoveredFromWithoutARestart) {
  PostgresCluster cluster;  // its own: it is stopped in the middle
  const std::string db = cluster.createDatabase();
  Instance a(db, {"--rate-limit", "0"});
  a.waitUntilListening();
  addUser(db, kEmail, kPassword);
  const std::string token = linkAcross(a, a, a).token;

  // Requests keep coming while the database stops and starts again: each is answered, with a
  // result or with 503 storage_unavailable, never anything else.
  std::atomic<bool> done{false};
  std::atomic<int> ok{0}, unavailable{0};
  std::vector<std::string> unexpected;
  std::mutex m;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!done) {
        const auto r = a.post("/api/v1/rewrite", rewriteBody("I saw teh cat."), token);
        if (status(r) == 200) ok++;
        else if (status(r) == 503 && code(r) == "storage_unavailable") unavailable++;
        else {
          std::lock_guard lock(m);
          unexpected.push_back(std::to_string(status(r)) + " " + (r ? r->body : ""));
        }
      }
    });
  }
  auto waitFor = [](std::atomic<int>& n, int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (n < atLeast && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  waitFor(ok, 5);
  cluster.stop();
  waitFor(unavailable, 5);
  const auto health = a.get("/health");
  EXPECT_EQ(status(health), 503);
  EXPECT_EQ(code(health), "storage_unavailable");
  cluster.start();
  const int before = ok;
  waitFor(ok, before + 5);
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_GE(ok, before + 5) << "rewrites work again once the database is back";
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  // Once it is back, every request succeeds: no broken connection is left in the pool, even when
  // the database restarted while the instance was idle.
  for (int restart = 0; restart < 2; ++restart) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(status(a.post("/api/v1/rewrite", rewriteBody("ok"), token)), 200) << restart << i;
    EXPECT_EQ(status(a.get("/health")), 200);
    if (restart == 0) {
      cluster.stop();
      cluster.start();
    }
  }
}

TEST(Faults, AnInstanceKilledDuringABurstLosesNothingItAnswered) {
  const std::string db = freshDatabase();
  auto a = std::make_unique<Instance>(db, QStringList{"--rate-limit", "0"});
  Instance b(db, {"--rate-limit", "0"});
  a->waitUntilListening();
  b.waitUntilListening();
  addUser(db, kEmail, kPassword);
  const std::string token = linkAcross(b, b, b).token;

  // Rewrites (counted in the account's usage) and link starts (each a stored session) against A
  // until it is killed; then against B.
  std::atomic<int> rewritesAnswered{0}, unanswered{0};
  std::mutex m;
  std::vector<std::string> sessionsAnswered;
  // A client stops at its first request without an answer: the instance is gone.
  auto work = [&](const Instance& i, bool once) {
    do {
      const auto r = i.post("/api/v1/rewrite", rewriteBody("ok"), token);
      if (status(r) != 200) {
        unanswered++;
        return;
      }
      rewritesAnswered++;
      // Thirty a minute from one address; after those, 429 (which is an answer, and stores nothing).
      const auto s = i.post("/api/v1/device-sessions/start", {{"deviceName", "burst"}});
      if (!s) return;
      if (s->status != 200) continue;
      std::lock_guard lock(m);
      sessionsAnswered.push_back(parseObject(s->body)["deviceSessionId"].toString().toStdString());
    } while (!once);
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) clients.emplace_back([&] { work(*a, false); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (rewritesAnswered < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  a->kill();
  for (auto& t : clients) t.join();
  ASSERT_GE(rewritesAnswered, 100);
  for (int i = 0; i < 10; ++i) work(b, true);

  auto store = openStore(db);
  const int64_t counted = store->userByEmail(kEmail)->usage.rewriteCount;
  // Every rewrite answered is counted; beyond those only the ones cut off by the kill may be.
  EXPECT_GE(counted, rewritesAnswered.load());
  EXPECT_LE(counted, rewritesAnswered + unanswered);
  EXPECT_LE(unanswered, 8) << "one per client: the request in flight at the kill";
  ASSERT_FALSE(sessionsAnswered.empty());
  for (const std::string& id : sessionsAnswered) ASSERT_TRUE(store->deviceSession(id)) << id;
  EXPECT_EQ(status(b.get("/api/v1/me", token)), 200);
}

TEST(Migration, ASqliteStoreOfThousandsOfAccountsMovesWhole) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("old.sqlite3").toStdString();
  constexpr int kAccounts = 3000;
  std::string tokenOfAda;
  {
    SqliteStore old(file);
    Crypto::initialise();
    ASSERT_TRUE(old.addUser(kEmail, Crypto::hashPassword(kPassword), "active", 1));
    // The others share one stored hash: hashing thousands of passwords would only cost time.
    const std::string hash = Crypto::hashPassword("another password");
    for (int i = 1; i < kAccounts; ++i) {
      ASSERT_TRUE(old.addUser("user" + std::to_string(i) + "@example.com", hash, i % 3 ? "active" : "expired", i));
    }
    for (int i = 0; i < 500; ++i) {
      const auto user = old.userByEmail("user" + std::to_string(i + 1) + "@example.com");
      DeviceSession d{"ds_" + std::to_string(i), "CODE-" + std::to_string(i), "poll", "Laptop " + std::to_string(i),
                      "approved", user->id, 1000, 2000};
      old.addDeviceSession(d);
      ASSERT_TRUE(old.completeDeviceLink(d.id, Crypto::tokenHash("token" + std::to_string(i)), 1500));
      if (i % 5 == 0) old.addUsage(user->id, 100, 90);
    }
    ASSERT_TRUE(old.revokeDeviceSession("ds_7", old.userByEmail("user8@example.com")->id, 1700));
    const auto ada = old.userByEmail(kEmail);
    old.addDeviceSession({"ds_ada", "ADAS-CODE", "poll", "Ada's laptop", "approved", ada->id, 1000, 2000});
    tokenOfAda = "qma_token_of_ada";
    ASSERT_TRUE(old.completeDeviceLink("ds_ada", Crypto::tokenHash(tokenOfAda), 1500));
    old.addWebSession("web", "csrf", ada->id, 4'000'000'000'000);
  }

  const std::string db = freshDatabase();
  auto migrate = [&](const std::string& from) {
    QProcess p;
    p.start(QStringLiteral(QMS_SERVER_BINARY),
            {"migrate-store", "--from", QString::fromStdString(from), "--to", QString::fromStdString(db)});
    p.waitForFinished(300000);
    return std::to_string(p.exitCode()) + ": " + p.readAllStandardOutput().toStdString() +
           p.readAllStandardError().toStdString();
  };
  const std::string copied = migrate("sqlite:" + file);
  EXPECT_EQ(copied.rfind("0: Copied 3000 accounts, 501 device links, 501 tokens, 1 browser sessions to PostgreSQL", 0), 0u)
      << copied;
  EXPECT_NE(copied.find("counts verified"), std::string::npos);
  EXPECT_NE(migrate("sqlite:" + file).find("not empty"), std::string::npos) << "a second copy is refused";
  EXPECT_NE(migrate("sqlite:" + dir.filePath("missing").toStdString()).find("no SQLite file"), std::string::npos);

  // Everything arrived as it was: compare each row of both stores.
  SqliteStore old(file);
  PostgresStore copy(db);
  const StoreSnapshot before = old.snapshot();
  EXPECT_EQ(copy.counts(), old.counts());
  for (const User& u : before.users) {
    const auto c = copy.user(u.id);
    ASSERT_TRUE(c) << u.email;
    EXPECT_EQ(std::tie(c->email, c->passwordHash, c->subscriptionStatus, c->usage.rewriteCount, c->usage.inputCharacters,
                       c->createdAtMs),
              std::tie(u.email, u.passwordHash, u.subscriptionStatus, u.usage.rewriteCount, u.usage.inputCharacters,
                       u.createdAtMs));
  }
  EXPECT_FALSE(copy.tokenOwner(Crypto::tokenHash("token7"))) << "a revoked token stays revoked";
  EXPECT_TRUE(copy.tokenOwner(Crypto::tokenHash("token8")));

  // A server on the copy: the old token works, the old password signs in, new accounts get new ids.
  Instance a(db);
  a.waitUntilListening();
  EXPECT_EQ(parseObject(a.get("/api/v1/me", tokenOfAda)->body)["email"].toString().toStdString(), kEmail);
  EXPECT_TRUE(copy.addUser("new@example.com", "hash", "active", 5));
  EXPECT_EQ(copy.userByEmail("new@example.com")->id, kAccounts + 1);
}

TEST(Migration, ADatabaseOfANewerServerIsRefusedAtStart) {
  const std::string db = freshDatabase();
  { PostgresStore created(db); }
  runSql(db, "UPDATE quillmate_schema SET version = 99");
  QProcess p;
  p.start(QStringLiteral(QMS_SERVER_BINARY), {"serve", "--port", "0", "--database", QString::fromStdString(db)});
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_NE(p.readAllStandardError().toStdString().find("written by a newer quillmate-server (schema 99"),
            std::string::npos);
}

}  // namespace
}  // namespace qm::server::test
