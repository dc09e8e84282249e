/*
 * Starts and manages a throwaway PostgreSQL server for tests. The constructor creates a temporary
 * folder, runs initdb into its `data` subfolder, picks a loopback port and starts the server
 * through pg_ctl. The destructor stops the server and deletes the folder only while the object
 * still owns it. Every server program goes through `run`, which forks, switches to the postgres
 * user when root, and throws on any unclean exit. `release` writes the folder and port to a state
 * file so another process can adopt the cluster with the state-file constructor, and
 * `stopReleased` later takes ownership back so the destructor tears it down.
 */
#include "PostgresCluster.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qm::server::test {

namespace {

// Picks the greatest installed version folder holding bin/initdb. Paths compare element by element
// as text, so with 14 and 16 installed it returns 16.
std::filesystem::path binDir() {
  std::filesystem::path best;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
    if (std::filesystem::exists(entry.path() / "bin/initdb") && entry.path() > best) best = entry.path();
  }
  // A missing /usr/lib/postgresql makes the directory iterator throw filesystem_error before this
  // point; this error covers a folder with no initdb.
  if (best.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql (install postgresql)");
  return best / "bin";
}

// Runs a PostgreSQL program to its end, as `postgres` when we are root.
void run(const std::vector<std::string>& args) {
  // The user lookup happens in the parent, so the child only closes output, switches ids and
  // execs.
  const passwd* pw = geteuid() == 0 ? getpwnam("postgres") : nullptr;
  if (geteuid() == 0 && !pw) throw std::runtime_error("running as root needs the postgres user");
  // execv needs a null-terminated array of mutable pointers; these point into `args`, which stays
  // alive until the exec.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Their progress reports are no news; errors still go to standard error.
    if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
    // Groups are dropped first and setuid comes last, since after it the process could no longer
    // change group. Exit 126 marks a failed identity switch and 127 a failed exec; both reach the
    // parent as failures.
    if (pw && (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // `status` is the raw wait status, so exit code 1 is reported as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed with status " + std::to_string(status));
  }
}

// Binding port 0 makes the kernel choose a free loopback port, which is read back and released for
// the server to take later.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

// Opens a fresh connection per call; the guard finishes it on every path, including the throws.
std::string runSql(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  std::unique_ptr<PGconn, decltype(&PQfinish)> guard(c, &PQfinish);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(std::string("connect: ") + PQerrorMessage(c));
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType status = PQresultStatus(r);
  const std::string error = PQresultErrorMessage(r);
  // The first column of the first row is copied before PQclear frees the result; commands and
  // empty results give an empty string.
  const std::string first = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error("sql: " + error);
  return first;
}

PostgresCluster::PostgresCluster(bool durable) : durable_(durable) {
  char pattern[] = "/tmp/qms-postgresql-XXXXXX";
  // mkdtemp rewrites the XXXXXX in `pattern` in place, which is why it is a mutable array.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // As root, initdb runs as postgres, so that user must own the folder to create `data` in it.
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot hand the folder to postgres");
  }
  run({(binDir() / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "postgres", "-A", "trust", "-E", "UTF8",
       "--locale=C", "--no-sync", "--no-instructions"});
  port_ = freeLoopbackPort();
  start();
}

// Reads "folder port" as written by `release`; `owned_` is false, so this object neither starts
// nor stops the server.
PostgresCluster::PostgresCluster(const std::filesystem::path& stateFile) : owned_(false) {
  std::ifstream in(stateFile);
  std::string dir;
  if (!(in >> dir >> port_)) throw std::runtime_error("no PostgreSQL state in " + stateFile.string());
  dir_ = dir;
}

PostgresCluster::~PostgresCluster() {
  if (!owned_) return;
  try {
    // Immediate mode skips a clean shutdown; a failure is swallowed so the folder is still removed
    // and the destructor never throws.
    run({(binDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"});
  } catch (const std::exception&) {
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string PostgresCluster::url(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresCluster::createDatabase() {
  static std::atomic<int> counter{0};
  // The process id and a per-process counter keep names apart when several processes share one
  // cluster, e.g. qms_4242_0, then qms_4242_1.
  const std::string name = "qms_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  runSql(url(), "CREATE DATABASE " + name);
  return url(name);
}

void PostgresCluster::start() {
  // The tests kill the server, never the database, so they need no durable writes.
  run({(binDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-t",
       "120", "-o",
       std::string("-c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c max_connections=300 ") +
           (durable_ ? "" : "-c fsync=off ") + "-c shared_buffers=16MB -p " + std::to_string(port_),
       "start"});
}

void PostgresCluster::stop() {
  // Fast mode keeps the data folder and port, so `start` can bring the same cluster back.
  run({(binDir() / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w", "-t", "120", "stop"});
}

void PostgresCluster::release(const std::filesystem::path& stateFile) {
  std::ofstream(stateFile) << dir_.string() << ' ' << port_ << '\n';
  owned_ = false;
}

// The adopted object is marked as owner so that, at the end of this scope, its destructor stops
// the server and removes the folder.
void PostgresCluster::stopReleased(const std::filesystem::path& stateFile) {
  PostgresCluster c(stateFile);
  c.owned_ = true;
  std::filesystem::remove(stateFile);
}

// The environment is read once per process; later changes are ignored, and an unset or empty
// variable yields null. The shared cluster is adopted, so this process never stops it.
PostgresCluster* PostgresCluster::shared() {
  static std::once_flag once;
  static std::unique_ptr<PostgresCluster> cluster;
  std::call_once(once, [] {
    const char* state = std::getenv("QMS_TEST_POSTGRESQL_STATE");
    if (state && *state) cluster = std::make_unique<PostgresCluster>(std::filesystem::path(state));
  });
  return cluster.get();
}

}  // namespace qm::server::test
