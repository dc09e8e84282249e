#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

// An answer given without a worker: a connection over its address's cap, a full queue, a request
// that did not arrive in time.
struct Refusal {
  int status = 503;
  std::string contentType = "application/json";
  std::string body;
  int retryAfterSeconds = 0;  // 0: no Retry-After
};

// Workers for one kind of request: slow work (a language model, password hashing) waits in its own
// lane and never takes the workers that serve everything else.
struct Lane {
  size_t threads = 1;
  size_t queue = 64;  // requests that may wait for a worker; one more is refused
  Refusal busy;
};

struct ConnectionLimits {
  std::chrono::milliseconds idle{2000};          // for a request's first byte, new or kept-alive
  std::chrono::milliseconds requestRead{10000};  // from a request's first byte to its last
  std::chrono::milliseconds write{5000};         // for each write of an answer
  size_t perAddress = 32;                        // open connections from one peer address
  size_t total = 1024;                           // open connections in all
  std::vector<std::string> uncappedAddresses;    // proxies carry many clients: only `total` applies
  size_t maxHeadBytes = 64 * 1024;
  size_t maxBodyBytes = 16 * 1024 * 1024;
  size_t maxRequestsPerConnection = 1000;
  Refusal tooManyConnections{429, "application/json",
                             R"({"error":"Too many connections from your address. Please try again in a moment.",)"
                             R"("code":"too_many_connections"})",
                             1};
  std::vector<Lane> lanes{Lane{}};  // the first serves whatever laneFor does not name
  // The lane of a request, from its method and decoded path.
  std::function<size_t(std::string_view method, const std::string& path)> laneFor;
};

// The library's request parsing and routing behind our own connection handling: one thread reads
// every connection until its whole request has arrived, within a deadline for the whole request,
// so slow or idle peers hold no worker; complete requests go to the lane of their route.
class ConnectionServer : public httplib::Server {
 public:
  ConnectionServer();
  ~ConnectionServer() override;

  void setLimits(ConnectionLimits limits);
  // Serves on the socket bind_to_port made, until shutdown().
  bool serve();
  bool serving() const;
  void shutdown();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace qm::server
