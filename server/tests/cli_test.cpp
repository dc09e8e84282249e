// The quillmate-server command line, run as a real program.
#include "Server.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

namespace qm::server {
namespace {

// Holds one finished run: exitCode is -1 when the process did not exit normally (crashed, was
// killed or hit the wait limit), so such a run never passes as exit 0; out and err hold everything
// the program wrote to each stream.
struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// Each test gets its own QTemporaryDir, removed with the fixture, so no two tests share a
// database; data() names a subdirectory inside it that the server is left to create.
class Cli : public testing::Test {
 protected:
  QTemporaryDir dir;
  QString data() const { return dir.filePath("data"); }

  // Standard input is written and then closed, so a command that reads a password sees end of
  // input instead of blocking; the wait is bounded at 60 s, and the environment defaults to the
  // test's own.
  Outcome run(QStringList args, const QByteArray& input = {}, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QMS_SERVER_BINARY), args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
  }
  // Appends --data-dir after the caller's arguments, so every user subcommand works on this
  // fixture's directory.
  Outcome user(QStringList args, const QByteArray& input = {}) {
    return run(QStringList{"user"} + args + QStringList{"--data-dir", data()}, input);
  }
};

TEST_F(Cli, AddsUsersWithAPasswordFromStandardInput) {
  Outcome r = user({"add", "Ada@Example.com"}, "a long password\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Added ada@example.com (inactive)\n");
  r = user({"add", "ada@example.COM"}, "another password\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos);
  EXPECT_EQ(user({"add", "bob@example.com"}, "short\n").exitCode, 1);
  EXPECT_EQ(user({"add", "not-an-address"}, "a long password\n").exitCode, 2);
  EXPECT_EQ(user({"add", "eve@example.com", "--status", "grace"}, "a long password\n").out,
            "Added eve@example.com (grace)\n");
  EXPECT_EQ(user({"list"}).out, "ada@example.com\tinactive\t0 rewrites\neve@example.com\tgrace\t0 rewrites\n");
}

// The user lookup ignores case, but status names must match exactly: "Active" or "past-due" is a
// usage error (2), while an unknown user is a refusal (1).
TEST_F(Cli, SetsAnyOfTheSevenStatuses) {
  ASSERT_EQ(user({"add", "ada@example.com"}, "a long password\n").exitCode, 0);
  for (const char* status : {"active", "grace", "expired", "past_due", "unpaid", "inactive", "unknown"}) {
    const Outcome r = user({"set-status", "ADA@example.com", status});
    EXPECT_EQ(r.exitCode, 0) << status << r.err;
    EXPECT_NE(user({"list"}).out.find(std::string("\t") + status + "\t"), std::string::npos) << status;
  }
  EXPECT_EQ(user({"set-status", "ada@example.com", "Active"}).exitCode, 2);
  EXPECT_EQ(user({"set-status", "ada@example.com", "past-due"}).exitCode, 2);
  EXPECT_EQ(user({"set-status", "nobody@example.com", "active"}).exitCode, 1);
}

// With no --data-dir, data goes under $XDG_DATA_HOME/quillmate-server; that directory is created
// owner-only, and the database file grants nothing to group or others.
TEST_F(Cli, DataLivesUnderXdgDataHomeByDefault) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", dir.filePath("xdg"));
  ASSERT_EQ(run({"user", "add", "ada@example.com"}, "a long password\n", env).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(databasePath(dir.filePath("xdg/quillmate-server").toStdString())));
  const auto perms = std::filesystem::status(dir.filePath("xdg/quillmate-server").toStdString()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << "the directory is private";
  const auto file = std::filesystem::status(databasePath(dir.filePath("xdg/quillmate-server").toStdString())).permissions();
  EXPECT_EQ(file & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);

  // A directory the operator chose keeps its mode.
  std::filesystem::create_directories(dir.filePath("chosen").toStdString());
  // The directory is made owner-all plus group read and execute beforehand, and the check after
  // the run is that group read is still there.
  std::filesystem::permissions(dir.filePath("chosen").toStdString(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
  ASSERT_EQ(run({"user", "add", "ada@example.com", "--data-dir", dir.filePath("chosen")}, "a long password\n").exitCode, 0);
  EXPECT_NE(std::filesystem::status(dir.filePath("chosen").toStdString()).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);
}

// Marks the file with a schema version above any this binary writes; list must then refuse with
// exit 1 and say "newer" instead of opening it.
TEST_F(Cli, RefusesADataFileFromANewerServer) {
  ASSERT_EQ(user({"add", "ada@example.com"}, "a long password\n").exitCode, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath(data().toStdString()).c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const Outcome r = user({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("newer"), std::string::npos) << r.err;
}

// Port 0 lets the kernel pick a free port. The loop collects stderr until the first whole line,
// the listening announcement, arrives or 60 s pass without output; terminate sends SIGTERM, and
// exit code 0 shows the signal ends the server cleanly.
TEST_F(Cli, ServesOnLoopbackAndStopsOnSigterm) {
  QProcess p;
  p.setReadChannel(QProcess::StandardError);
  p.start(QStringLiteral(QMS_SERVER_BINARY), {"serve", "--port", "0", "--data-dir", data()});
  QByteArray err;
  while (!err.contains('\n') && p.waitForReadyRead(60000)) err += p.readAllStandardError();
  EXPECT_TRUE(err.startsWith("quillmate-server: listening on http://127.0.0.1:")) << err.toStdString();
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(Cli, ASecondServerOnAPortInUseFailsAtStart) {
  QProcess first;
  first.setReadChannel(QProcess::StandardError);
  first.start(QStringLiteral(QMS_SERVER_BINARY), {"serve", "--port", "0", "--data-dir", data()});
  QByteArray err;
  while (!err.contains('\n') && first.waitForReadyRead(60000)) err += first.readAllStandardError();
  const QByteArray url = err.mid(err.indexOf("http://")).split(' ').front();
  const QByteArray port = url.mid(url.lastIndexOf(':') + 1);
  ASSERT_FALSE(port.isEmpty()) << err.toStdString();
  // The second server gets a different data directory, so the port is the only thing the two have
  // in common.
  const Outcome second = run({"serve", "--port", QString::fromLatin1(port), "--data-dir", dir.filePath("other")});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("the port is in use"), std::string::npos) << second.err;
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(30000));
}

// Each of these exits 2 as a usage error: listening beyond loopback without an https public URL, a
// plain-http language model on another host, a port above 65535, and an unknown command.
TEST_F(Cli, RefusesPlainHttpBeyondThisMachine) {
  const Outcome r = run({"serve", "--address", "0.0.0.0", "--port", "0", "--data-dir", data()});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--public-url https://"), std::string::npos) << r.err;
  EXPECT_EQ(run({"serve", "--llm-url", "http://10.1.2.3/v1/chat/completions", "--llm-model", "m", "--data-dir", data()}).exitCode, 2);
  EXPECT_EQ(run({"serve", "--port", "70000", "--data-dir", data()}).exitCode, 2);
  EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
}

TEST_F(Cli, ReadsOptionsFromAConfigFileAndTheCommandLineWins) {
  const QString config = dir.filePath("quillmate-server.conf");
  // The file may hold # comments, blank lines, and key = value pairs with whitespace trimmed
  // around them; port and trusted-proxy only matter to serve, yet user accepts them.
  std::ofstream(config.toStdString()) << "# for the service\n\n  data-dir = " << dir.filePath("from-file").toStdString()
                                      << "  \nport = 9999\ntrusted-proxy = 127.0.0.1\n";
  ASSERT_EQ(run({"user", "add", "ada@example.com", "--config", config}, "a long password\n").exitCode, 0)
      << "options only serve reads are no error for user";
  EXPECT_TRUE(std::filesystem::exists(databasePath(dir.filePath("from-file").toStdString())));
  // The same file with --data-dir on the command line: the command line takes precedence over the
  // file's data-dir.
  ASSERT_EQ(run({"user", "add", "bob@example.com", "--config", config, "--data-dir", dir.filePath("from-line")},
                "a long password\n")
                .exitCode,
            0);
  EXPECT_TRUE(std::filesystem::exists(databasePath(dir.filePath("from-line").toStdString())));
  // Only ada is listed, so without an override the file's directory is used again.
  EXPECT_EQ(run({"user", "list", "--config", config}).out, "ada@example.com\tinactive\t0 rewrites\n");

  struct Bad {
    std::string content;
    int exitCode;
    std::string message;
  };
  for (const Bad& bad : {Bad{"port = 1\nfrobnicate = 2\n", 2, "quillmate-server.conf:2: expected"},
                         Bad{"data-dir\n", 2, "quillmate-server.conf:1: expected"},
                         Bad{"database = mysql://db/quillmate\n", 2, "--database needs a postgresql:// URL"}}) {
    std::ofstream(config.toStdString()) << bad.content;
    const Outcome r = run({"user", "list", "--config", config});
    EXPECT_EQ(r.exitCode, bad.exitCode) << bad.content;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
  }
  // A config file that cannot be read is a refusal (1), not a usage error (2).
  const Outcome missing = run({"user", "list", "--config", dir.filePath("missing.conf")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read the config file"), std::string::npos) << missing.err;
}

// The service is Type=notify: readiness goes to the socket systemd names, once the port is bound
// and the database has answered. Also proves the config file the package ships is valid.
TEST_F(Cli, TellsSystemdWhenItIsReady) {
  // A datagram socket bound at a path in the temporary directory takes the place of systemd's
  // notification socket, and NOTIFY_SOCKET tells the server where to send.
  const std::string path = dir.filePath("notify").toStdString();
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("NOTIFY_SOCKET", QString::fromStdString(path));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(QMS_SERVER_BINARY),
          {"serve", "--config", QStringLiteral(QMS_SHIPPED_CONFIG), "--port", "0", "--data-dir", data()});
  // Waits up to 60 s for one datagram and prints the server's stderr if none comes; the message
  // must be exactly READY=1.
  pollfd wait{fd, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 60000), 1) << p.readAllStandardError().toStdString();
  char buf[64] = {};
  EXPECT_EQ(std::string(buf, static_cast<size_t>(recv(fd, buf, sizeof buf, 0))), "READY=1");
  close(fd);
  // After readiness has been reported, SIGTERM must still end the server with exit code 0.
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
}  // namespace qm::server
