#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm::server::test {

// A real PostgreSQL from Debian's packages: initdb into a temporary folder, the server on a free
// loopback port, trusting local connections. As root it runs as the `postgres` user, as
// PostgreSQL refuses to run as root.
class PostgresCluster {
 public:
  // `durable`: writes reach the disk before a commit returns, as in production (for benchmarks);
  // else fsync is off, which these tests do not depend on.
  explicit PostgresCluster(bool durable = false);
  // Adopts a cluster another process started (see `state()`); it is not stopped on destruction.
  explicit PostgresCluster(const std::filesystem::path& stateFile);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // The superuser's URL of `database`.
  std::string url(const std::string& database = "postgres") const;
  // A new empty database; returns its URL.
  std::string createDatabase();
  void stop();
  void start();
  // Leaves the cluster running after this object is gone, and says where to find it.
  void release(const std::filesystem::path& stateFile);
  static void stopReleased(const std::filesystem::path& stateFile);

  // The cluster a test run shares, named by $QMS_TEST_POSTGRESQL_STATE; nothing when unset.
  static PostgresCluster* shared();

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  bool owned_ = true;
  bool durable_ = false;
};

// One statement on `url`, for tests that reach into the database; the first value it returns.
std::string runSql(const std::string& url, const std::string& sql);

}  // namespace qm::server::test
