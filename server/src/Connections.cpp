/*
 * A poll-based HTTP connection server. One loop thread accepts sockets, caps them in total and per
 * address, reads each connection's bytes into its buffer, and uses scanRequest to find whole
 * requests; each complete request becomes a Job queued to a lane of worker threads chosen by
 * limits.laneFor. A worker feeds the buffered bytes to the library's process_request through
 * BufferedStream, then puts the connection on `returned` under openMutex and wakes the loop
 * through an eventfd. Each Connection is owned by exactly one place at a time: the loop's
 * `reading`, a lane's queue, a worker, or `returned`. setLimits comes before serve, and shutdown
 * only signals the loop.
 */
#include "Connections.h"

#include "RequestFraming.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qm::server {

namespace {

using Clock = std::chrono::steady_clock;
using Status = RequestFrame::Status;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Truncated milliseconds left, plus one so poll does not wake just before the deadline, clamped to
// 0..60000: with 2.5 ms left, 2 becomes 3; with the deadline long past, the result is 0.
int pollMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

// Any family other than AF_INET6 is read as IPv4; the port comes back in host order.
void addressOf(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  }
  ip = text;
}

// Only the statuses this file refuses with get their own phrase; any other, such as a lane's busy
// status, is labelled Service Unavailable.
const char* reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
  }
}

// The message and code are pasted in without escaping, so they must not hold quotes or
// backslashes; the trailing zero means no Retry-After header.
Refusal jsonRefusal(int status, const char* message, const char* code) {
  return {status, "application/json",
          std::string("{\"error\":\"") + message + "\",\"code\":\"" + code + "\"}", 0};
}

// All of `data` within the deadline, or false.
bool sendAll(int fd, std::string_view data, Clock::time_point deadline) {
  // Sends never block; on EAGAIN it polls for writability until the deadline, so a deadline of now
  // sends only what the socket buffer takes at once. MSG_NOSIGNAL keeps a vanished peer from
  // raising SIGPIPE.
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, POLLOUT, 0};
    if (Clock::now() >= deadline || ::poll(&p, 1, pollMs(deadline)) <= 0) return false;
  }
  return true;
}

}  // namespace

struct Connection {
  int fd = -1;
  std::string peer;
  int peerPort = 0;
  std::string buffer;  // received and not yet served
  Clock::time_point deadline;
  bool started = false;  // the current request's first byte has arrived
  bool continueSent = false;
  bool draining = false;  // answered and closing: what the peer still sends is read and dropped
  // Requests already handed to workers on this connection, compared with maxRequestsPerConnection.
  size_t served = 0;
  size_t needed = 0;  // bytes the framing needs before it is worth scanning again
};

// One request's bytes for the library's parser; answers go straight to the socket.
class BufferedStream final : public httplib::Stream {
 public:
  // `length` is the size of the request at the front of the buffer; reads stop there, so a
  // pipelined next request stays buffered for the loop.
  BufferedStream(Connection& c, size_t length, std::chrono::milliseconds writeTimeout)
      : c_(c), length_(length), writeTimeout_(writeTimeout) {}

  bool is_readable() const override { return at_ < length_; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, length_ - at_);
    std::memcpy(ptr, c_.buffer.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    const std::string_view data(ptr, size);
    // The reader already let the client go on with its body.
    if (c_.continueSent && data == kContinue) {
      // Only the first copy is swallowed; any later one is sent.
      c_.continueSent = false;
      return static_cast<ssize_t>(size);
    }
    // Each write gets its own writeTimeout from now; -1 tells the library the write failed.
    return sendAll(c_.fd, data, Clock::now() + writeTimeout_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len);
    addressOf(a, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Connection& c_;
  size_t length_;
  size_t at_ = 0;
  std::chrono::milliseconds writeTimeout_;
};

struct ConnectionServer::Loop {
  // `last` makes the library answer with a close; `length` is how many buffer bytes belong to this
  // request.
  struct Job {
    std::unique_ptr<Connection> connection;
    size_t length;
    bool last;
  };

  // One lane: its queue is bounded by lane.queue, and all its threads wait on `wake`.
  struct Workers {
    Lane lane;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::vector<std::thread> threads;
  };

  ConnectionServer& server;
  int wakeFd = -1;
  ConnectionLimits limits;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<Workers>> lanes;
  std::vector<std::unique_ptr<Connection>> reading;  // the loop thread's alone
  Clock::time_point acceptPausedUntil;

  std::mutex openMutex;
  std::unordered_map<std::string, size_t> openPerAddress;
  size_t open = 0;
  std::vector<std::unique_ptr<Connection>> returned;  // kept alive by a worker, for the loop

  // A nonblocking eventfd counter whose only use is to break the loop out of poll.
  explicit Loop(ConnectionServer& s) : server(s), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Loop() { ::close(wakeFd); }

  void wake() const {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }

  // ---- opening and closing ------------------------------------------------------------------

  // From the loop thread, which must never wait on one peer: what does not fit the socket's buffer
  // now is dropped along with the connection.
  static void refuse(int fd, const Refusal& r) {
    // Always sends Connection: close, since every caller drops or drains the connection
    // afterwards.
    std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) +
                         "\r\nContent-Type: " + r.contentType + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                         "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (r.retryAfterSeconds > 0) answer += "Retry-After: " + std::to_string(r.retryAfterSeconds) + "\r\n";
    answer += "\r\n" + r.body;
    sendAll(fd, answer, Clock::now());
  }

  void accept() {
    // Accepts until accept4 fails, which includes EAGAIN once the backlog is empty.
    for (;;) {
      sockaddr_storage a{};
      socklen_t len = sizeof a;
      const int fd = ::accept4(server.svr_sock_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors: the listener stays readable, so look again only once some have closed.
        if (errno == EMFILE || errno == ENFILE) acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
        return;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      addressOf(a, c->peer, c->peerPort);
      const int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      // Uncapped addresses skip the per-address limit but still count toward the total.
      const bool capped = std::find(limits.uncappedAddresses.begin(), limits.uncappedAddresses.end(), c->peer) ==
                          limits.uncappedAddresses.end();
      bool admitted = false;
      {
        std::lock_guard lock(openMutex);
        // operator[] makes a zero entry that is erased on refusal, so the map only holds addresses
        // with open connections. With total 100 and perAddress 4, a fifth connection from one
        // address is refused even when only 50 are open.
        size_t& fromPeer = openPerAddress[c->peer];
        admitted = open < limits.total && (!capped || fromPeer < limits.perAddress);
        if (admitted) {
          ++fromPeer;
          ++open;
        } else if (fromPeer == 0) {
          openPerAddress.erase(c->peer);
        }
      }
      if (!admitted) {
        refuse(fd, limits.tooManyConnections);
        // A request already here, left unread, would turn the close into a reset that can
        // overtake the answer.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        ::close(fd);
        continue;
      }
      // Until the first byte of a request, the idle limit applies.
      c->deadline = Clock::now() + limits.idle;
      reading.push_back(std::move(c));
    }
  }

  // Releases the counts taken in accept(); each admitted connection must pass through exactly one
  // of this or the worker's own close path.
  void close(std::unique_ptr<Connection> c) {
    ::close(c->fd);
    std::lock_guard lock(openMutex);
    if (--openPerAddress[c->peer] == 0) openPerAddress.erase(c->peer);
    --open;
  }

  // Answers, then reads until the peer is done sending or the deadline, so a close with its
  // bytes unread does not reset the connection before the peer has read the answer.
  void closeAfterAnswer(std::unique_ptr<Connection> c) {
    ::shutdown(c->fd, SHUT_WR);
    // Draining makes receive() drop bytes and advance() return early; when the requestRead
    // deadline passes, expire() closes without a 408.
    c->draining = true;
    c->buffer.clear();
    c->deadline = Clock::now() + limits.requestRead;
    reading.push_back(std::move(c));
  }

  // ---- reading ------------------------------------------------------------------------------

  // Whether the connection stays with the loop.
  bool receive(Connection& c) {
    char chunk[16384];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    // EAGAIN and EINTR keep the connection; any other error, or 0 for the peer's close, gives it
    // up.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (c.draining) return true;
    c.buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Hands a whole request to its lane, refuses a bad one, or keeps waiting. Returns the
  // connection when it stays with the loop.
  std::unique_ptr<Connection> advance(std::unique_ptr<Connection> c) {
    // `needed` spares rescanning the whole buffer on every small chunk.
    if (c->draining || c->buffer.size() < c->needed || c->buffer.empty()) return c;
    if (!c->started) {
      c->started = true;
      c->deadline = Clock::now() + limits.requestRead;
    }
    const RequestFrame frame = scanRequest(c->buffer, limits.maxHeadBytes, limits.maxBodyBytes);
    switch (frame.status) {
      case Status::Incomplete:
        c->needed = frame.needed;
        // A Continue goes out only when exactly the head is buffered. If it does not fit the
        // socket buffer at once, continueSent stays false and the library's own Continue is sent
        // instead.
        if (frame.expectsContinue && !c->continueSent && c->buffer.size() == frame.headLength) {
          c->continueSent = sendAll(c->fd, kContinue, Clock::now());
        }
        return c;
      case Status::Malformed:
        refuse(c->fd, jsonRefusal(400, "The request could not be handled.", "bad_request"));
        closeAfterAnswer(std::move(c));
        return nullptr;
      case Status::HeadTooLarge:
        refuse(c->fd, jsonRefusal(431, "The request headers are too large.", "headers_too_large"));
        closeAfterAnswer(std::move(c));
        return nullptr;
      case Status::Complete:
      case Status::BodyTooLarge:  // the library answers 413 from the head alone
        break;
    }
    // `served` counts earlier requests: with maxRequestsPerConnection 100 and served 99, this
    // request is the last.
    const bool last = frame.status == Status::BodyTooLarge || c->served + 1 >= limits.maxRequestsPerConnection;
    // With no laneFor, or an index out of range, lane 0 is used; setLimits guarantees that it
    // exists.
    const size_t laneIndex = limits.laneFor ? limits.laneFor(frame.method, decodedPath(frame.target)) : 0;
    Workers& w = *lanes[laneIndex < lanes.size() ? laneIndex : 0];
    {
      std::lock_guard lock(w.mutex);
      // A full queue refuses with the lane's busy answer instead of waiting.
      if (w.jobs.size() < w.lane.queue) {
        w.jobs.push_back(Job{std::move(c), frame.length, last});
        w.wake.notify_one();
        return nullptr;
      }
    }
    refuse(c->fd, w.lane.busy);
    closeAfterAnswer(std::move(c));
    return nullptr;
  }

  void expire(std::unique_ptr<Connection> c) {
    // A request begun and not finished in time is told so; an idle connection just closes.
    if (c->started && !c->draining) {
      refuse(c->fd, jsonRefusal(408, "The request did not arrive in time.", "request_timeout"));
    }
    close(std::move(c));
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::unique_ptr<Connection>> current;
    while (!stopping) {
      {
        std::vector<std::unique_ptr<Connection>> back;
        {
          std::lock_guard lock(openMutex);
          back.swap(returned);
        }
        for (auto& c : back) {
          // A returned connection starts its next request afresh. It is advanced at once because a
          // pipelined request may already be buffered, with no new bytes to wake poll.
          if (!c->draining) {
            c->started = false;
            c->needed = 0;
            c->deadline = Clock::now() + limits.idle;
          }
          if (auto kept = advance(std::move(c))) reading.push_back(std::move(kept));
        }
      }
      auto next = Clock::now() + std::chrono::seconds(60);
      const bool acceptPaused = Clock::now() < acceptPausedUntil;
      if (acceptPaused) next = acceptPausedUntil;
      // poll ignores a negative fd, so a paused listener is simply not watched. Slots 0 and 1 are
      // fixed, and connection i sits at i + 2.
      fds.assign({pollfd{acceptPaused ? -1 : server.svr_sock_.load(), POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}});
      for (const auto& c : reading) {
        fds.push_back(pollfd{c->fd, POLLIN, 0});
        next = std::min(next, c->deadline);
      }
      // Any poll error other than EINTR ends the loop, and serve() then closes everything.
      if (::poll(fds.data(), fds.size(), pollMs(next)) < 0 && errno != EINTR) return;
      if (fds[1].revents) {
        uint64_t count = 0;
        (void)!::read(wakeFd, &count, sizeof count);
      }
      // What advance() hands back or closeAfterAnswer() adds goes into the fresh `reading`.
      current.clear();
      current.swap(reading);
      const auto now = Clock::now();
      // `current` keeps the order in which `fds` was built, so slot i + 2 matches it.
      for (size_t i = 0; i < current.size(); ++i) {
        auto c = std::move(current[i]);
        if (fds[i + 2].revents) {
          if (!receive(*c)) {
            close(std::move(c));
            continue;
          }
          c = advance(std::move(c));
          if (!c) continue;
        }
        // Deadlines are checked on every pass, whether or not the socket was readable.
        if (now >= c->deadline) expire(std::move(c));
        else reading.push_back(std::move(c));
      }
      // Accepting last means new connections are first polled on the next pass.
      if (fds[0].revents) accept();
    }
  }

  // ---- workers ------------------------------------------------------------------------------

  void work(Workers& w) {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(w.mutex);
        // Stopping is checked first, so jobs still queued are left for serve() to close.
        w.wake.wait(lock, [&] { return stopping || !w.jobs.empty(); });
        if (stopping) return;
        job = std::move(w.jobs.front());
        w.jobs.pop_front();
      }
      Connection& c = *job.connection;
      ++c.served;
      bool clientClosing = false;
      bool ok = false;
      {
        BufferedStream stream(c, job.length, limits.write);
        // job.last is passed as the library's close flag; the library sets clientClosing when the
        // request itself asks to close.
        ok = server.process_request(stream, job.last, clientClosing, nullptr);
      }
      // Only this request's bytes go, and any pipelined bytes after them stay.
      c.buffer.erase(0, job.length);
      // The lock covers both the count release and the push onto `returned`, which the loop swaps
      // out under the same mutex.
      std::lock_guard lock(openMutex);
      if (!ok || stopping) {
        ::close(c.fd);
        if (--openPerAddress[c.peer] == 0) openPerAddress.erase(c.peer);
        --open;
        continue;
      }
      if (job.last || clientClosing) {
        // The rest of a refused body may still be on its way: the loop reads it before closing.
        ::shutdown(c.fd, SHUT_WR);
        c.draining = true;
        c.buffer.clear();
        c.deadline = Clock::now() + limits.requestRead;
      }
      returned.push_back(std::move(job.connection));
      // Without the wake, the loop would only see the returned connection at its next timeout or
      // I/O.
      wake();
    }
  }
};

ConnectionServer::ConnectionServer() : loop_(std::make_unique<Loop>(*this)) {}

ConnectionServer::~ConnectionServer() { shutdown(); }

// An empty lane list gets one default lane so lanes[0] always exists. serve() reads limits without
// a lock, so this belongs before serve().
void ConnectionServer::setLimits(ConnectionLimits limits) {
  if (limits.lanes.empty()) limits.lanes.emplace_back();
  loop_->limits = std::move(limits);
}

// Blocks the calling thread until shutdown() or a poll failure.
bool ConnectionServer::serve() {
  Loop& l = *loop_;
  if (svr_sock_ == INVALID_SOCKET) return false;
  // The library listens with a backlog of 5: a burst of connections would wait for SYN retries.
  ::listen(svr_sock_, SOMAXCONN);
  ::fcntl(svr_sock_, F_SETFL, ::fcntl(svr_sock_, F_GETFL) | O_NONBLOCK);
  for (const Lane& lane : l.limits.lanes) {
    auto w = std::make_unique<Loop::Workers>();
    w->lane = lane;
    // Every lane gets at least one thread, even when lane.threads is zero.
    for (size_t i = 0; i < std::max<size_t>(lane.threads, 1); ++i) {
      // Each Workers sits in a unique_ptr, so the raw pointer stays valid as `lanes` grows.
      w->threads.emplace_back([&l, raw = w.get()] { l.work(*raw); });
    }
    l.lanes.push_back(std::move(w));
  }
  l.running = true;
  l.run();
  for (auto& w : l.lanes) {
    {
      std::lock_guard lock(w->mutex);
      w->wake.notify_all();
    }
    for (auto& t : w->threads) t.join();
    // Connections still queued are closed here; no worker will serve them.
    for (auto& job : w->jobs) ::close(job.connection->fd);
  }
  l.lanes.clear();
  for (auto& c : l.reading) ::close(c->fd);
  l.reading.clear();
  for (auto& c : l.returned) ::close(c->fd);
  l.returned.clear();
  // All descriptors are closed by now, so the counts start from zero on a later serve().
  l.openPerAddress.clear();
  l.open = 0;
  ::close(svr_sock_.exchange(INVALID_SOCKET));
  l.running = false;
  return true;
}

bool ConnectionServer::serving() const { return loop_->running; }

// Returns at once; the joining and closing happen in serve() on its own thread.
void ConnectionServer::shutdown() {
  loop_->stopping = true;
  loop_->wake();
}

}  // namespace qm::server
