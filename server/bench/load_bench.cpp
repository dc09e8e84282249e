// A bounded load client: rewrite requests over keep-alive connections to a server on loopback.
// Client and server share the machine's cores, as they would with any load tool run locally.
#include "Paragraph.h"
#include "TestServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace qm::server::bench {
namespace {

using test::TestServer;

void BM_LoopbackRewriteRequests(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  constexpr int kRequestsPerRound = 600;
  TestServer server([](ServerOptions& o) {
    o.rateLimitPerMinute = 0;
    o.accessLog = [](const std::string&) {};
    o.clockMs = {};
  });
  server.addUser("load@example.com", "load test password");
  const auto link = server.link("load@example.com", "load test password");
  const std::string body =
      QJsonDocument(QJsonObject{{"selectedText", paragraph()}, {"sourceApp", "org.gnome.TextEditor"},
                                {"appVersion", "0.1.0"}, {"macOSVersion", "Debian GNU/Linux 12 (bookworm)"},
                                {"includeChangeAnnotations", true}})
          .toJson(QJsonDocument::Compact)
          .toStdString();
  const httplib::Headers headers{{"Authorization", "Bearer " + link.token}, {"Accept", "application/json"}};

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

}  // namespace
}  // namespace qm::server::bench
