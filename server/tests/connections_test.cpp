// Slow and greedy peers against the real server on loopback: connections that trickle or idle,
// too many connections from one address, a language model that trickles, many sign-ins at once.
// Clients bind distinct loopback addresses (127.0.0.x) to look like distinct machines.
#include "LanguageModelEngine.h"
#include "RequestFraming.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>

#include <atomic>
#include <fstream>

namespace qm::server::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Status = RequestFrame::Status;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- request framing -----------------------------------------------------------------------

TEST(Framing, FindsWhereEachRequestEnds) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::string chunked = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    Status status;
    size_t length;  // Complete: the request; BodyTooLarge: the head
  };
  const Case cases[] = {
      {"no body", get, Status::Complete, get.size()},
      {"the next request stays", get + "GET /b HTTP/1.1\r\n", Status::Complete, get.size()},
      {"head unfinished", get.substr(0, get.size() - 2), Status::Incomplete, 0},
      {"body unfinished", post + "abc", Status::Incomplete, 0},
      {"body with a length", post + "abcdeGET", Status::Complete, post.size() + 5},
      {"header names in any case", "POST /x HTTP/1.1\r\ncontent-LENGTH:  2 \r\n\r\nab", Status::Complete, 43},
      {"chunked", chunked + "3\r\nabc\r\n0\r\n\r\n", Status::Complete, chunked.size() + 13},
      {"chunk extension and trailer", chunked + "3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\nGET", Status::Complete,
       chunked.size() + 25},
      {"chunk unfinished", chunked + "3\r\nab", Status::Incomplete, 0},
      {"trailer unfinished", chunked + "0\r\nX-T: 1\r\n", Status::Incomplete, 0},
      {"length and chunked", "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       Status::Malformed, 0},
      {"another coding", "POST /x HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", Status::Malformed, 0},
      {"two codings headers", chunked.substr(0, chunked.size() - 2) + "Transfer-Encoding: chunked\r\n\r\n",
       Status::Malformed, 0},
      {"length not a number", "POST /x HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", Status::Malformed, 0},
      {"negative length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Status::Malformed, 0},
      {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", Status::Malformed, 0},
      {"chunk size not hex", chunked + "zz\r\n", Status::Malformed, 0},
      {"chunk longer than said", chunked + "3\r\nabcd\r\n", Status::Malformed, 0},
      {"no target", "GET\r\n\r\n", Status::Malformed, 0},
      {"length over the limit", "POST /x HTTP/1.1\r\nContent-Length: 101\r\n\r\n", Status::BodyTooLarge, 41},
      {"chunk over the limit", chunked + "65\r\n", Status::BodyTooLarge, chunked.size()},
      {"many small chunks over the limit", chunked + [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "1\r\nx\r\n";
         return s;
       }(),
       Status::BodyTooLarge, chunked.size()},
      {"head over the limit", "GET /" + std::string(200, 'a'), Status::HeadTooLarge, 0},
  };
  for (const Case& c : cases) {
    const RequestFrame f = scanRequest(c.bytes, 128, 100);
    EXPECT_EQ(f.status, c.status) << c.name;
    if (c.status == Status::Complete || c.status == Status::BodyTooLarge) {
      EXPECT_EQ(f.length, c.length) << c.name;
    }
    if (c.status == Status::Incomplete) {
      EXPECT_GT(f.needed, c.bytes.size()) << c.name;
    }
  }
  const std::string expecting = post.substr(0, 18) + "Expect: 100-continue\r\n" + post.substr(18);
  const RequestFrame waiting = scanRequest(expecting, 128, 100);
  EXPECT_EQ(waiting.status, Status::Incomplete);
  EXPECT_TRUE(waiting.expectsContinue);
  EXPECT_EQ(waiting.needed, waiting.headLength + 5);
  EXPECT_EQ(waiting.method, "POST");
  EXPECT_EQ(waiting.target, "/x");

  // Lanes are chosen by the path the routes will see.
  EXPECT_EQ(decodedPath("/api/v1/%72ewrite?x=%41"), "/api/v1/rewrite");
  EXPECT_EQ(decodedPath("/a%2"), "/a%2");
  EXPECT_EQ(decodedPath("/%zz"), "/%zz");
}

// ---- raw peers -----------------------------------------------------------------------------

std::string address(int i) { return "127.0.0." + std::to_string(i); }

// ---- whole requests ------------------------------------------------------------------------

TEST(WholeRequests, EachRequestIsAnsweredOnceItHasArrived) {
  TestServer server;
  const std::string start = "POST /api/v1/device-sessions/start HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n";
  const std::string body = R"({"deviceName":"Peer"})";
  {
    // A client that asks before sending its body gets it, and one interim answer only.
    Peer p("127.0.0.1", server.port());
    p.send(start + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(p.receive(1s), "HTTP/1.1 100 Continue\r\n\r\n");
    p.send(body);
    const std::string answer = p.receive(5s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  }
  {
    // Requests sent back to back are answered in turn.
    Peer p("127.0.0.1", server.port());
    p.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\nGET /pricing HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string answers = p.receive(5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answers.rfind("HTTP/1.1 200 ", 0), 0u) << answers;
    EXPECT_NE(answers.find("\"status\":\"ok\""), std::string::npos);
    EXPECT_NE(answers.find("HTTP/1.1 200 ", 10), std::string::npos) << answers;
  }
  {
    // No length and no coding: no body, answered at once rather than read until the peer gives up.
    Peer p("127.0.0.1", server.port());
    p.send(start + "\r\n");
    const std::string answer = p.receive(1s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("invalid_request"), std::string::npos) << answer;
  }
  {
    // Framing two parsers could read differently is refused, and the connection closed.
    Peer p("127.0.0.1", server.port());
    p.send(start + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    bool closed = false;
    const std::string answer = p.receive(5s, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_TRUE(closed);
  }
}

// ---- slow clients --------------------------------------------------------------------------

TEST(SlowPeers, TricklingAndIdleConnectionsHoldNoWorker) {
  TestServer server([](ServerOptions& o) {
    o.threads = 2;
    o.requestReadSeconds = 2;
    o.keepAliveIdleSeconds = 4;
  });
  // Idle keep-alive connections: one answered request each, then nothing.
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Peer>(address(100 + i), server.port()));
    idle.back()->send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_NE(idle.back()->receive(5s).find(" 200 "), std::string::npos);
  }
  // 64 requests that never end: a byte of a header every 300 ms, well inside any per-read time-out.
  std::vector<std::unique_ptr<Peer>> trickling;
  for (int i = 0; i < 64; ++i) {
    trickling.push_back(std::make_unique<Peer>(address(10 + i), server.port()));
    trickling.back()->send("POST /api/v1/device-sessions/start HTTP/1.1\r\nHost: t\r\nX-Slow: ");
  }
  const auto started = Clock::now();
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& p : trickling) p->send("a");
      std::this_thread::sleep_for(300ms);
    }
  });

  // Meanwhile others are served at once.
  for (int i = 0; i < 4; ++i) {
    auto client = server.client();
    client.set_read_timeout(5, 0);
    const auto asked = Clock::now();
    const auto r = client.Get("/health");
    ASSERT_TRUE(r) << "request " << i << " not answered";
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(secondsSince(asked), 1.0) << "request " << i << " waited behind the slow peers";
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(secondsSince(started), 2.0) << "the trickling requests were still within their deadline";

  // A request that has not arrived two seconds after it began is over, however steadily it trickles.
  for (auto& p : trickling) {
    bool closed = false;
    const std::string answer = p->receive(4s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  }
  EXPECT_LT(secondsSince(started), 5.0);
  done = true;
  trickle.join();
}

TEST(SlowPeers, ConnectionsPerAddressAreCapped) {
  TestServer server([](ServerOptions& o) {
    o.connectionsPerAddress = 4;
    o.keepAliveIdleSeconds = 10;
    o.trustedProxies = {"127.0.0.9"};
  });
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Peer>("127.0.0.2", server.port()));
  {
    Peer fifth("127.0.0.2", server.port());
    bool closed = false;
    const std::string answer = fifth.receive(5s, &closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 429 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("too_many_connections"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
  }
  // Held connections still work, and other addresses are not affected.
  held[0]->send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(held[0]->receive(5s).find(" 200 "), std::string::npos);
  Peer other("127.0.0.3", server.port());
  other.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(other.receive(5s).find(" 200 "), std::string::npos);
  // A closed connection frees its place.
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  Peer again("127.0.0.2", server.port());
  again.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(again.receive(5s).find(" 200 "), std::string::npos);
  // A trusted proxy carries many clients: its connections are not capped.
  std::vector<std::unique_ptr<Peer>> proxied;
  for (int i = 0; i < 8; ++i) proxied.push_back(std::make_unique<Peer>("127.0.0.9", server.port()));
  for (auto& p : proxied) {
    p->send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_NE(p->receive(5s).find(" 200 "), std::string::npos);
  }
}

// ---- a slow language model -----------------------------------------------------------------

// A chat-completions endpoint that accepts every call and answers one header byte each 100 ms,
// never finishing, until it is closed.
class TricklingModel {
 public:
  TricklingModel() {
    fd_ = listenOnLoopback(64, &port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        calls_.push_back(c);
      }
    });
    trickler_ = std::thread([this] {
      const std::string reply = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(100000, 'a');
      for (size_t i = 0; !done_; i = (i + 1) % reply.size()) {
        {
          std::lock_guard lock(mutex_);
          for (int c : calls_) (void)!::send(c, &reply[i], 1, MSG_NOSIGNAL);
        }
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~TricklingModel() { close(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions"; }
  size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Hangs up on every call and takes no more.
  void close() {
    if (done_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    trickler_.join();
    ::close(fd_);
    for (int c : calls_) ::close(c);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<int> calls_;
  std::thread acceptor_;
  std::thread trickler_;
};

TEST(SlowPeers, ATricklingModelHoldsOnlyTheRewriteWorkers) {
  TricklingModel model;
  TestServer server([&](ServerOptions& o) {
    o.languageModel = LanguageModelOptions{model.url(), "test-model", "", 60};
    o.threads = 2;
    o.rewriteThreads = 4;
    o.rewriteQueue = 2;
  });
  server.addUser("ada@example.com", "correct horse battery");
  const auto link = server.link("ada@example.com", "correct horse battery");
  const QJsonObject body{{"selectedText", "Some text."}, {"sourceApp", "org.gnome.TextEditor"}, {"appVersion", "0.1.0"},
                         {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"}, {"includeChangeAnnotations", false}};

  struct Outcome {
    int status = 0;
    std::string code;
    std::string retryAfter;
  };
  auto rewrite = [&](Outcome& out, std::atomic<int>& done) {
    const auto r = server.postJson("/api/v1/rewrite", body, link.token);
    out.status = r ? r->status : -1;
    if (r) out.code = parseObject(r->body)["code"].toString().toStdString();
    if (r) out.retryAfter = r->get_header_value("Retry-After");
    ++done;
  };
  // Four rewrites wait on the model, with all four rewrite workers.
  std::vector<std::thread> threads;
  std::vector<Outcome> held(4), extra(8);
  std::atomic<int> heldDone{0}, extraDone{0};
  for (size_t i = 0; i < held.size(); ++i) {
    threads.emplace_back(rewrite, std::ref(held[i]), std::ref(heldDone));
    while (model.calls() < i + 1) std::this_thread::sleep_for(5ms);
  }
  // Of eight more, two wait in the lane's queue and six are told at once that it is full.
  for (auto& out : extra) threads.emplace_back(rewrite, std::ref(out), std::ref(extraDone));
  const auto waitedFrom = Clock::now();
  while (extraDone < 6 && secondsSince(waitedFrom) < 20) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(extraDone, 6);
  int busy = 0;
  for (const Outcome& out : extra) {
    if (out.status == 0) continue;
    EXPECT_EQ(out.status, 503);
    EXPECT_EQ(out.code, "server_busy");
    EXPECT_EQ(out.retryAfter, "2");
    ++busy;
  }
  EXPECT_EQ(busy, 6);

  // Everything else is served while every rewrite still waits.
  for (const char* path : {"/health", "/account", "/api/v1/me", "/pricing"}) {
    const auto r = server.get(path, link.token);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  EXPECT_EQ(heldDone, 0) << "a rewrite ended before the other requests were answered";
  EXPECT_EQ(extraDone, 6);
  EXPECT_EQ(model.calls(), 4u) << "the queued rewrites waited for a worker of their own lane";

  model.close();
  for (auto& t : threads) t.join();
  for (const Outcome& out : held) EXPECT_EQ(out.code, "engine_unavailable");
}

// ---- password hashing ----------------------------------------------------------------------

// A memory figure of this process from /proc/self/status ("VmRSS", "VmHWM" for its peak).
size_t memoryBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

TEST(SignIn, HashesAtMostTwoPasswordsAtOnce) {
  TestServer server;
  struct Form {
    std::string cookie;
    std::string csrf;
  };
  std::vector<Form> forms;
  for (int i = 0; i < 16; ++i) {
    const auto page = server.get("/account");
    ASSERT_TRUE(page);
    forms.push_back({cookieFrom(page), csrfFrom(page->body)});
  }
  // Each hash takes 64 MiB while it runs: the peak memory of the process tells how many ran at once.
  std::ofstream("/proc/self/clear_refs") << "5";
  const size_t before = memoryBytes("VmRSS");
  std::vector<std::thread> signIns;
  std::vector<int> statuses(16, 0);
  for (int i = 0; i < 16; ++i) {
    signIns.emplace_back([&, i] {
      auto client = server.client();
      const auto r = client.Post("/sign-in", {{"Cookie", forms[static_cast<size_t>(i)].cookie}},
                                 httplib::Params{{"csrf", forms[static_cast<size_t>(i)].csrf},
                                                 {"next", "/account"},
                                                 {"email", "user" + std::to_string(i) + "@example.com"},
                                                 {"password", "not the password"}});
      statuses[static_cast<size_t>(i)] = r ? r->status : -1;
    });
  }
  for (auto& t : signIns) t.join();
  const double hashesAtOnce = double(memoryBytes("VmHWM") - before) / (64.0 * 1024 * 1024);
  // All were heard (the wrong password is refused), none waited out.
  for (int status : statuses) EXPECT_EQ(status, 401);
  EXPECT_LT(hashesAtOnce, 2.5) << "peak memory says about " << hashesAtOnce << " hashes ran at once";
}

}  // namespace
}  // namespace qm::server::test
