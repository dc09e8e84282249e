#pragma once

#include "BuiltinEngine.h"
#include "LanguageModelEngine.h"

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
  std::string publicUrl;  // how browsers reach us; empty: http://address:port
  int rateLimitPerMinute = 60;
  int pollIntervalSeconds = 2;
  int deviceSessionTtlSeconds = 600;
  ProofreaderOptions proofreader;
  std::optional<LanguageModelOptions> languageModel;
  std::function<int64_t()> clockMs;                        // empty: the system clock
  std::function<void(const std::string&)> accessLog;       // empty: standard output
  size_t threads = 0;                                      // 0: the HTTP library's default
  // Proxies whose X-Forwarded-For names the client; from any other peer the header is ignored.
  std::vector<std::string> trustedProxies;
  int readTimeoutSeconds = 2;       // one read of a request may wait this long
  int keepAliveIdleSeconds = 2;     // an idle keep-alive connection is closed after this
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

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The database file inside a data directory.
std::filesystem::path databasePath(const std::filesystem::path& dataDirectory);
// Creates the directory readable by its owner only; leaves an existing one as it is.
void ensurePrivateDirectory(const std::filesystem::path& dir);
// $XDG_DATA_HOME/quillmate-server, else ~/.local/share/quillmate-server.
std::filesystem::path defaultDataDirectory();

}  // namespace qm::server
