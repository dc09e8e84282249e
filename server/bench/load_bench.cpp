// A bounded load client: rewrite requests over keep-alive connections to a server on loopback.
// Client and server share the machine's cores, as they would with any load tool run locally.
#include "Paragraph.h"
#include "TestServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qm::server::bench {
namespace {

using test::TestServer;

// A server without rate limit or log, with an account linked, and a rewrite of the paragraph to send.
// `allLanguages`: every installed dictionary, as the command line has it; else English only.
struct LoadTarget {
  explicit LoadTarget(bool allLanguages)
      : server([allLanguages](ServerOptions& o) {
          if (allLanguages) o.proofreader = ProofreaderOptions{};
          o.rateLimitPerMinute = 0;
          o.accessLog = [](const std::string&) {};
          o.clockMs = {};
        }) {
    server.addUser("load@example.com", "load test password");
    headers = {{"Authorization", "Bearer " + server.link("load@example.com", "load test password").token},
               {"Accept", "application/json"}};
  }
  TestServer server;
  httplib::Headers headers;
  std::string rewriteBody =
      QJsonDocument(QJsonObject{{"selectedText", paragraph()}, {"sourceApp", "org.gnome.TextEditor"},
                                {"appVersion", "0.1.0"}, {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"},
                                {"includeChangeAnnotations", true}})
          .toJson(QJsonDocument::Compact)
          .toStdString();
};

void BM_LoopbackRewriteRequests(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  constexpr int kRequestsPerRound = 600;
  LoadTarget target(false);
  TestServer& server = target.server;
  const std::string& body = target.rewriteBody;
  const httplib::Headers& headers = target.headers;

  int64_t failures = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int64_t> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&] {
        auto client = server.client();
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(10, 0);
        while (next.fetch_add(1) < kRequestsPerRound) {
          auto r = client.Post("/api/v1/rewrite", headers, body, "application/json");
          if (!r || r->status != 200) ++failed;
        }
      });
    }
    for (auto& t : clients) t.join();
    failures += failed;
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerRound);
  state.counters["failed"] = static_cast<double>(failures);
}
BENCHMARK(BM_LoopbackRewriteRequests)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The p-th percentile of `values` (sorts them).
double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())))];
}

// Sixty-four peers, each on its own address, send a request one byte every 3 s, never finishing it
// in time; meanwhile another client asks for its profile every 100 ms. Reports how long those took.
void BM_RequestBesideTricklingConnections(benchmark::State& state) {
  LoadTarget target(true);
  TestServer& server = target.server;
  const httplib::Headers& headers = target.headers;
  std::vector<double> latencies;
  int64_t failures = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<test::Peer>> trickling;
    for (int i = 0; i < 64; ++i) {
      trickling.push_back(std::make_unique<test::Peer>("127.0.1." + std::to_string(i + 1), server.port()));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      const std::string request = "POST /api/v1/rewrite HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
      for (size_t at = 0; !done; at = std::min(at + 1, request.size() - 1)) {
        for (auto& p : trickling) p->send(request.substr(at, 1));
        for (int i = 0; i < 30 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    auto client = server.client();
    client.set_keep_alive(false);
    client.set_read_timeout(30, 0);
    const auto until = Clock::now() + std::chrono::seconds(7);
    while (Clock::now() < until) {
      const auto asked = Clock::now();
      const auto r = client.Get("/api/v1/me", headers);
      if (!r || r->status != 200) ++failures;
      latencies.push_back(msSince(asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    trickle.join();
  }
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["p50_ms"] = percentile(latencies, 50);
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_RequestBesideTricklingConnections)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Thirty-two clients, each on its own keep-alive connection, ask for rewrites of a paragraph one
// after another; reports the spread of the answer times.
void BM_RewriteLatencyAt32Clients(benchmark::State& state) {
  constexpr int kClients = 32;
  constexpr int kRequestsPerClient = 25;
  LoadTarget target(true);
  TestServer& server = target.server;
  const std::string& body = target.rewriteBody;
  const httplib::Headers& headers = target.headers;
  std::vector<double> latencies;
  int64_t failures = 0;
  std::mutex mutex;
  // Each client asks `requests` times; returns the answer times.
  auto round = [&](int requests) {
    std::vector<double> all;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        auto client = server.client();
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        std::vector<double> mine;
        int64_t failed = 0;
        for (int i = 0; i < requests; ++i) {
          const auto asked = Clock::now();
          const auto r = client.Post("/api/v1/rewrite", headers, body, "application/json");
          if (!r || r->status != 200) ++failed;
          mine.push_back(msSince(asked));
        }
        std::lock_guard lock(mutex);
        all.insert(all.end(), mine.begin(), mine.end());
        failures += failed;
      });
    }
    for (auto& t : clients) t.join();
    return all;
  };
  // The first burst loads the dictionaries' working copies; it is reported on its own.
  std::vector<double> cold = round(1);
  for (auto _ : state) latencies = round(kRequestsPerClient);
  state.counters["requests"] = static_cast<double>(latencies.size());
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["p50_ms"] = percentile(latencies, 50);
  state.counters["p99_ms"] = percentile(latencies, 99);
  state.counters["max_ms"] = latencies.back();
  state.counters["first_burst_max_ms"] = percentile(cold, 100);
}
BENCHMARK(BM_RewriteLatencyAt32Clients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::server::bench
