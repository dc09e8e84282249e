#pragma once

#include "BuiltinEngine.h"
#include "LanguageModelEngine.h"
#include "Store.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8787;  // 0 picks a free port
  std::filesystem::path dataDirectory;
  // A postgresql:// URL shares everything with other instances; empty: the SQLite file in dataDirectory.
  std::string database;
  std::string publicUrl;  // how browsers reach us; empty: http://address:port
  int rateLimitPerMinute = 60;
  int pollIntervalSeconds = 2;
  int deviceSessionTtlSeconds = 600;
  ProofreaderOptions proofreader;
  std::optional<LanguageModelOptions> languageModel;
  std::function<int64_t()> clockMs;                        // empty: the system clock
  std::function<void(const std::string&)> accessLog;       // empty: standard output
  // Workers per lane: pages and account requests; rewrites (a language model mostly waits).
  // Password hashing always has two.
  size_t threads = 8;
  size_t rewriteThreads = 32;
  size_t rewriteQueue = 64;  // rewrites waiting for a worker; beyond, 503 server_busy
  // Proxies whose X-Forwarded-For names the client; from any other peer the header is ignored.
  // Their connections carry many clients, so the cap per address does not apply to them.
  std::vector<std::string> trustedProxies;
  size_t connectionsPerAddress = 32;
  int requestReadSeconds = 10;    // a whole request, head and body, must arrive within this
  int keepAliveIdleSeconds = 2;   // a connection waiting for a request is closed after this
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; returns the port, or -1 when the address cannot be bound.
  int bind();
  // Serves until stop(); call after bind().
  bool run();
  // Blocks until run() has started accepting connections.
  void waitUntilRunning() const;
  void stop();
  std::string baseUrl() const;
  std::string storeDescription() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The store `options` name: their database, else the SQLite file in their data directory (created).
std::unique_ptr<Store> openStore(const ServerOptions& options);
// The database file inside a data directory.
std::filesystem::path databasePath(const std::filesystem::path& dataDirectory);
// Creates the directory readable by its owner only; leaves an existing one as it is.
void ensurePrivateDirectory(const std::filesystem::path& dir);
// $XDG_DATA_HOME/quillmate-server, else ~/.local/share/quillmate-server.
std::filesystem::path defaultDataDirectory();

}  // namespace qm::server
