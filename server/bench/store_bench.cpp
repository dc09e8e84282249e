// Rewrites from 32 clients against one instance on SQLite, one on PostgreSQL and two on one
// PostgreSQL database, in one run so the figures sit side by side. The instances, the database and
// the clients share this machine's cores: on two cores a second instance adds overhead, not capacity.
#include "Crypto.h"
#include "Paragraph.h"
#include "PostgresCluster.h"
#include "TestServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

namespace qm::server::bench {
namespace {

using test::PostgresCluster;
using test::TestServer;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())))];
}

// Durable, as a production database is: each commit waits for the disk.
PostgresCluster& cluster() {
  static PostgresCluster c(true);
  return c;
}

// Milliseconds PostgreSQL spent executing statements in `url`'s database so far.
double databaseActiveMs(const std::string& url) {
  return std::stod(test::runSql(url, "SELECT active_time FROM pg_stat_database WHERE datname = current_database()"));
}

// Argument: 0 one instance on SQLite, 1 one on PostgreSQL, 2 two on PostgreSQL (clients alternate).
void BM_RewritesAt32ClientsByStore(benchmark::State& state) {
  constexpr int kClients = 32;
  constexpr int kRequestsPerClient = 25;
  const int instances = state.range(0) == 2 ? 2 : 1;
  const std::string database = state.range(0) == 0 ? std::string() : cluster().createDatabase();
  std::vector<std::unique_ptr<TestServer>> servers;
  for (int i = 0; i < instances; ++i) {
    servers.push_back(std::make_unique<TestServer>([&](ServerOptions& o) {
      o.database = database;
      o.rateLimitPerMinute = 60 * kClients * kRequestsPerClient;  // counted, never reached
      o.accessLog = [](const std::string&) {};
      o.clockMs = {};
    }));
  }
  // An account per client, as many people using one server would be; linked in the store directly,
  // as thirty-two password hashes would only lengthen the set-up.
  std::vector<httplib::Headers> headers;
  {
    auto store = servers[0]->openStore();
    for (int c = 0; c < kClients; ++c) {
      const std::string email = "load" + std::to_string(c) + "@example.com";
      store->addUser(email, "not a password hash", "active", 0);
      const std::string id = "ds_load" + std::to_string(c);
      store->addDeviceSession({id, "LOAD-" + std::to_string(c), "poll", "Load", "approved", store->userByEmail(email)->id,
                               0, std::numeric_limits<int64_t>::max() / 2});
      const std::string token = "qmb_load_token_" + std::to_string(c);
      store->completeDeviceLink(id, Crypto::tokenHash(token), 0);
      headers.push_back({{"Authorization", "Bearer " + token}, {"Accept", "application/json"}});
    }
  }
  const std::string body =
      QJsonDocument(QJsonObject{{"selectedText", paragraph()}, {"sourceApp", "org.gnome.TextEditor"},
                                {"appVersion", "0.1.0"}, {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"},
                                {"includeChangeAnnotations", true}})
          .toJson(QJsonDocument::Compact)
          .toStdString();

  std::mutex mutex;
  int64_t failures = 0;
  auto round = [&](int requests) {
    std::vector<double> all;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        auto client = servers[static_cast<size_t>(c % instances)]->client();
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        std::vector<double> mine;
        int64_t failed = 0;
        for (int i = 0; i < requests; ++i) {
          const auto asked = Clock::now();
          const auto r = client.Post("/api/v1/rewrite", headers[static_cast<size_t>(c)], body, "application/json");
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
  round(1);  // loads the dictionaries' working copies and opens the database connections
  const double activeBefore = database.empty() ? 0 : databaseActiveMs(database);
  std::vector<double> latencies;
  double seconds = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    latencies = round(kRequestsPerClient);
    seconds = msSince(started) / 1000;
  }
  // A connection reports its statistics when it closes at the latest.
  servers.clear();
  double total = 0;
  for (double l : latencies) total += l;
  state.counters["requests_per_s"] = static_cast<double>(latencies.size()) / seconds;
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["p50_ms"] = percentile(latencies, 50);
  state.counters["p99_ms"] = percentile(latencies, 99);
  if (!database.empty()) {
    const double dbMsPerRequest = (databaseActiveMs(database) - activeBefore) / static_cast<double>(latencies.size());
    state.counters["db_ms_per_request"] = dbMsPerRequest;
    state.counters["db_share_pct"] = 100 * dbMsPerRequest / (total / static_cast<double>(latencies.size()));
  }
}
BENCHMARK(BM_RewritesAt32ClientsByStore)
    ->ArgName("sqlite0_pg1_pg2x")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::server::bench
