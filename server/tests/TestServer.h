#pragma once

#include "Server.h"
#include "Store.h"

#include <httplib.h>

#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QJsonDocument>

#include <ostream>

// Readable failure messages for JSON values.
inline void PrintTo(const QJsonObject& o, std::ostream* os) {
  *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace qm::server::test {

// A real quillmate-server on a free loopback port, with its own data directory, a clock the test
// moves, and its access log kept in memory. With $QMS_TEST_POSTGRESQL_STATE set it keeps its data
// in a new database of that PostgreSQL cluster instead of a SQLite file, so the same cases run
// against both stores.
class TestServer {
 public:
  explicit TestServer(const std::function<void(ServerOptions&)>& configure = {});
  ~TestServer();

  std::atomic<int64_t> nowMs{1'800'000'000'000};
  void advanceSeconds(int64_t s) { nowMs += s * 1000; }

  httplib::Client client() const;
  const std::filesystem::path& dataDirectory() const { return dir_; }
  // The PostgreSQL URL of its database; empty when it keeps a SQLite file.
  const std::string& database() const { return database_; }
  std::unique_ptr<Store> openStore() const;
  // Runs one statement on its database: the first for SQLite, the second for PostgreSQL.
  void runSql(const std::string& sqlite, const std::string& postgresql) const;
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The access log once it has at least `lines` lines (a line is written after its answer is sent).
  std::vector<std::string> accessLog(size_t lines);

  void addUser(const std::string& email, const std::string& password, const std::string& status = "active");
  void setStatus(const std::string& email, const std::string& status);

  httplib::Result postJson(const std::string& path, const QJsonObject& body, const std::string& token = "");
  httplib::Result postRaw(const std::string& path, const std::string& body, const std::string& token = "");
  httplib::Result get(const std::string& path, const std::string& token = "");
  httplib::Result patchJson(const std::string& path, const QJsonObject& body, const std::string& token = "");

  // The browser's half of the link, over HTTP: open the page, sign in, press Approve or Deny.
  // Returns the status of the page that answers the button.
  int decideInBrowser(const std::string& userCode, const std::string& email, const std::string& password, bool approve);

  struct Link {
    QJsonObject start;
    QJsonObject approval;
    std::string token;
    std::string deviceSessionId;
  };
  // Start, approve in the browser, poll: a linked device with its bearer token.
  Link link(const std::string& email, const std::string& password);

 private:
  std::filesystem::path dir_;
  std::string database_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex logMutex_;
  std::condition_variable logChanged_;
  std::vector<std::string> log_;
};

// A TCP connection to a loopback server from a chosen loopback address (127.0.0.x), so one test
// can look like many machines.
class Peer {
 public:
  Peer(const std::string& from, int port);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool send(std::string_view bytes);
  // What arrives until the server closes or `wait` passes; `closed` says which. Without `closed`,
  // one whole answer is enough.
  std::string receive(std::chrono::milliseconds wait, bool* closed = nullptr);

 private:
  int fd_ = -1;
};

// The browser's half of a link on any server `c` talks to: open the page, sign in, press Approve or
// Deny. Returns the status of the page that answers the button.
int decideInBrowser(httplib::Client& c, const std::string& userCode, const std::string& email,
                    const std::string& password, bool approve);

// A listening socket on a free loopback port, for peers the tests script by hand.
int listenOnLoopback(int backlog, int* port);

QJsonObject parseObject(const std::string& body);
std::vector<std::string> keysOf(const QJsonObject& o);
std::string cookieFrom(const httplib::Result& r);
std::string csrfFrom(const std::string& html);

}  // namespace qm::server::test
