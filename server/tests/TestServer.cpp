/*
 * Runs the server under test inside the test process on a background thread, with its own
 * temporary data folder, a clock the test drives through `nowMs`, and an access log kept in
 * memory. When a shared PostgreSQL cluster is named, each instance gets a fresh database there;
 * otherwise the store is SQLite in the data folder. Helpers open the store directly to seed users
 * and statuses, send JSON requests with an optional bearer token, and walk the
 * device-authorisation flow: `link` starts a device session, approves it through the browser pages
 * with cookie and CSRF token, then polls for the bearer token. `Peer` and `listenOnLoopback` give
 * raw sockets for tests that control the source address or the bytes on the wire.
 */
#include "TestServer.h"

#include "Crypto.h"
#include "PostgresCluster.h"
#include "Store.h"

#include <sqlite3.h>

#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <stdexcept>

namespace qm::server::test {

TestServer::TestServer(const std::function<void(ServerOptions&)>& configure) {
  std::random_device rd;
  // Two random numbers make the folder name unlikely to clash between concurrent test processes.
  dir_ = std::filesystem::temp_directory_path() / ("qms-test-" + std::to_string(rd()) + std::to_string(rd()));
  ServerOptions o;
  // Port 0 leaves the choice to `bind`, whose result is what `client()` connects to.
  o.port = 0;
  o.dataDirectory = dir_;
  if (auto* cluster = PostgresCluster::shared()) database_ = o.database = cluster->createDatabase();
  // The HTTP tests need English only; the engine's tests load every language.
  o.proofreader.dictionaries = "/usr/share/hunspell/en_US";
  // The server reads the atomic on each call, so a test moves time forward just by storing a new
  // value in `nowMs`.
  o.clockMs = [this] { return nowMs.load(); };
  // Lines arrive from server threads, hence the mutex; the notification wakes a waiting
  // `accessLog`.
  o.accessLog = [this](const std::string& line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(line);
    logChanged_.notify_all();
  };
  // `configure` runs after the defaults so a test can override any of them, including the
  // database; `database_` is therefore read back afterwards.
  if (configure) configure(o);
  database_ = o.database;
  server_ = std::make_unique<Server>(std::move(o));
  port_ = server_->bind();
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->run(); });
  server_->waitUntilRunning();
}

TestServer::~TestServer() {
  // `stop` must come before `join`, as the thread ends only when `run` returns; the server is
  // destroyed before its folder is deleted.
  server_->stop();
  thread_.join();
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

httplib::Client TestServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  // A new client per call, with a 30-second read timeout.
  c.set_read_timeout(30, 0);
  return c;
}

// Waits up to 5 seconds for at least `lines` entries, then returns a copy of all of them even if
// fewer came: `accessLog(2)` with one line logged returns that one line after the wait.
std::vector<std::string> TestServer::accessLog(size_t lines) {
  std::unique_lock lock(logMutex_);
  logChanged_.wait_for(lock, std::chrono::seconds(5), [&] { return log_.size() >= lines; });
  return log_;
}

std::unique_ptr<Store> TestServer::openStore() const {
  // A PostgreSQL URL when a database was set, else the SQLite file in the data folder.
  return qm::server::openStore(database_.empty() ? databasePath(dir_).string() : database_);
}

// Tests give the statement in both dialects; only the one matching the store runs.
void TestServer::runSql(const std::string& sqlite, const std::string& postgresql) const {
  if (!database_.empty()) {
    test::runSql(database_, postgresql);
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(databasePath(dir_).c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the database");
  const int rc = sqlite3_exec(db, sqlite.c_str(), nullptr, nullptr, nullptr);
  // The message is copied before `sqlite3_close` frees the handle it lives in.
  const std::string error = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql: " + error);
}

void TestServer::addUser(const std::string& email, const std::string& password, const std::string& status) {
  Crypto::initialise();
  // Hashing needs `Crypto::initialise` first; a false result from `addUser` is reported as a
  // duplicate, and the current test clock is passed along with the user.
  if (!openStore()->addUser(email, Crypto::hashPassword(password), status, nowMs)) throw std::runtime_error("duplicate user");
}

void TestServer::setStatus(const std::string& email, const std::string& status) {
  openStore()->setSubscriptionStatus(email, status);
}

namespace {
httplib::Headers jsonHeaders(const std::string& token) {
  httplib::Headers h{{"Accept", "application/json"}};
  // Authorization is added only for a non-empty token, so "" sends an anonymous request.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}
}  // namespace

// The body is sent as given, which lets tests post malformed JSON.
httplib::Result TestServer::postRaw(const std::string& path, const std::string& body, const std::string& token) {
  return client().Post(path, jsonHeaders(token), body, "application/json");
}

httplib::Result TestServer::postJson(const std::string& path, const QJsonObject& body, const std::string& token) {
  return postRaw(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), token);
}

httplib::Result TestServer::patchJson(const std::string& path, const QJsonObject& body, const std::string& token) {
  return client().Patch(path, jsonHeaders(token), QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json");
}

httplib::Result TestServer::get(const std::string& path, const std::string& token) {
  return client().Get(path, jsonHeaders(token));
}

int TestServer::decideInBrowser(const std::string& userCode, const std::string& email, const std::string& password,
                                bool approve) {
  auto c = client();
  return test::decideInBrowser(c, userCode, email, password, approve);
}

// Acts as a browser: opens the device page for a session cookie and CSRF token, signs in expecting
// a 303 redirect, takes the new cookie, reopens the page for a fresh token, then approves or
// denies. Returns the final status, the sign-in status when it is not 303, or -1 when no response
// came; the pages failing to open throws instead.
int decideInBrowser(httplib::Client& c, const std::string& userCode, const std::string& email,
                    const std::string& password, bool approve) {
  const std::string page = "/device?code=" + userCode;
  auto first = c.Get(page);
  if (!first || first->status != 200) throw std::runtime_error("device page did not open");
  std::string cookie = cookieFrom(first);
  auto signedIn = c.Post("/sign-in", {{"Cookie", cookie}},
                         httplib::Params{{"csrf", csrfFrom(first->body)}, {"next", page}, {"email", email},
                                         {"password", password}});
  if (!signedIn || signedIn->status != 303) return signedIn ? signedIn->status : -1;
  cookie = cookieFrom(signedIn);
  auto confirm = c.Get(page, {{"Cookie", cookie}});
  if (!confirm || confirm->status != 200) throw std::runtime_error("confirmation page did not open");
  auto decided = c.Post(approve ? "/device/approve" : "/device/deny", {{"Cookie", cookie}},
                        httplib::Params{{"csrf", csrfFrom(confirm->body)}, {"code", userCode}});
  return decided ? decided->status : -1;
}

// Approval happens before the single poll, so the poll response is expected to already carry the
// approval with the bearer token and device session id.
TestServer::Link TestServer::link(const std::string& email, const std::string& password) {
  Link l;
  auto start = postJson("/api/v1/device-sessions/start", {{"deviceName", "Test Computer"}});
  if (!start || start->status != 200) throw std::runtime_error("start failed");
  l.start = parseObject(start->body);
  if (decideInBrowser(l.start["userCode"].toString().toStdString(), email, password, true) != 200) {
    throw std::runtime_error("approval failed");
  }
  auto poll = postJson("/api/v1/device-sessions/poll",
                       {{"deviceSessionId", l.start["deviceSessionId"]}, {"pollToken", l.start["pollToken"]}});
  if (!poll || poll->status != 200) throw std::runtime_error("poll failed");
  l.approval = parseObject(poll->body)["approval"].toObject();
  l.token = l.approval["bearerToken"].toString().toStdString();
  l.deviceSessionId = l.approval["deviceSessionId"].toString().toStdString();
  return l;
}

Peer::Peer(const std::string& from, int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect from " + from);
  }
}

Peer::~Peer() { ::close(fd_); }

bool Peer::send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE; true only
  // when one call sent every byte.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until the deadline or a closed connection. Without `closed`, it also stops once a full
// response has arrived by Content-Length: headers ending at offset 40 with length 10 return at 54
// bytes. With `closed`, it keeps reading to close or timeout.
std::string Peer::receive(std::chrono::milliseconds wait, bool* closed) {
  using Clock = std::chrono::steady_clock;
  static const std::regex length(R"(Content-Length: (\d+))", std::regex::icase);
  std::string got;
  const auto until = Clock::now() + wait;
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return got;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
    if (closed) continue;
    const auto head = got.find("\r\n\r\n");
    const std::string headers = got.substr(0, head);
    std::smatch m;
    if (head != std::string::npos && std::regex_search(headers, m, length) &&
        got.size() >= head + 4 + std::stoul(m[1])) {
      return got;
    }
  }
}

// The caller owns the returned socket; the port the kernel chose is written to `*port`.
int listenOnLoopback(int backlog, int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

QJsonObject parseObject(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

std::vector<std::string> keysOf(const QJsonObject& o) {
  std::vector<std::string> keys;
  for (const QString& k : o.keys()) keys.push_back(k.toStdString());
  return keys;  // QJsonObject keeps keys sorted
}

std::string cookieFrom(const httplib::Result& r) {
  // Keeps only name=value before the first ';', dropping attributes; `r` must hold a response.
  const std::string header = r->get_header_value("Set-Cookie");
  return header.substr(0, header.find(';'));
}

std::string csrfFrom(const std::string& html) {
  // Takes the first hidden csrf field's value from the page.
  static const std::regex re(R"(name="csrf" value="([^"]+)\")");
  std::smatch m;
  if (!std::regex_search(html, m, re)) throw std::runtime_error("no CSRF token on the page");
  return m[1];
}

}  // namespace qm::server::test
