// quillmate-server: the reference backend of the Quillmate desktop program.
#include "Crypto.h"
#include "PostgresStore.h"
#include "Server.h"
#include "SqliteStore.h"
#include "Store.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace qm::server;

// Printed by help and after every UsageError.
constexpr const char* kUsage = R"(usage:
  quillmate-server serve [options]
  quillmate-server user add EMAIL [--status STATUS]   (password read from standard input)
  quillmate-server user set-status EMAIL STATUS
  quillmate-server user list
  quillmate-server migrate-store --from sqlite:PATH --to postgresql://...
  quillmate-server --version | --help | -h

statuses: active grace expired past_due unpaid inactive unknown

common options:
  --config FILE           read options from FILE, one "name = value" a line (names as the long
                          options without their dashes, # starts a comment); the command line wins
  --data-dir DIR          data directory (default $XDG_DATA_HOME/quillmate-server,
                          else ~/.local/share/quillmate-server)
  --database URL          a PostgreSQL database (postgresql://...) that several instances share:
                          accounts, tokens, usage and every throttle (default: the SQLite file in
                          the data directory)
migrate-store options:
  --from sqlite:PATH      the SQLite file to copy (stop the server using it first)
  --to URL                an empty PostgreSQL database (postgresql://...); the copy is one
                          transaction, verified by counting the rows of each table
serve options:
  --address ADDR          address to bind (default 127.0.0.1)
  --port PORT             port (default 8787; 0 picks a free one)
  --public-url URL        how browsers reach this server (default http://ADDR:PORT); binding to a
                          non-loopback address needs an https URL of a TLS proxy in front of it
  --rate-limit N          rewrite requests per account and minute (default 60; 0 turns it off)
  --poll-interval SECONDS device-link poll interval (default 2)
  --link-ttl SECONDS      device-link lifetime (default 600)
  --dictionary PATH       a folder of Hunspell dictionaries, or one dictionary without extension
                          (default /usr/share/hunspell: English, French, German, Spanish,
                          Portuguese and Italian, those installed)
  --misspellings DIR      codespell's word lists of known misspellings
                          (default /usr/lib/python3/dist-packages/codespell_lib/data)
  --threads N             workers for pages, linking and the account (default 8)
  --rewrite-threads N     workers for rewrites (default 32); up to 64 more wait, and beyond
                          that a rewrite is answered 503 server_busy
  --connections-per-address N
                          open connections one address may have (default 32)
  --trusted-proxy ADDR    a TLS proxy whose X-Forwarded-For header names the client for the
                          throttles (repeatable; from any other peer the header is ignored)
  --llm-url URL           an OpenAI-compatible chat-completions endpoint; enables the language model
  --llm-model NAME        the model to ask for
  --llm-key-file FILE     file holding the API key (else $QUILLMATE_LLM_API_KEY)
  --llm-timeout SECONDS   time-out of one language-model call (default 30)
)";

// The statuses that user add and user set-status accept.
const std::set<std::string> kStatuses = {"active", "grace", "expired", "past_due", "unpaid", "inactive", "unknown"};

// Thrown for bad command lines and bad config files. main answers it with the usage text and exit
// code 2, where other errors exit with 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a config file may set: the long options of every command but migrate-store's.
const std::set<std::string> kConfigNames = {
    "data-dir",     "database",      "address",        "port",        "public-url",
    "rate-limit",   "poll-interval", "link-ttl",       "dictionary",  "misspellings",
    "threads",      "rewrite-threads", "connections-per-address", "trusted-proxy", "llm-url",
    "llm-model",    "llm-key-file",  "llm-timeout"};

// Strips spaces, tabs and CR from both ends, so "  a b \r" becomes "a b". A line that is all
// blanks becomes empty.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Holds the arguments after the program name, with the command word first. option() removes what
// it returns, so each option is read once, and rest() sees only what no call has taken.
class Args {
 public:
  Args(int argc, char** argv) : items_(argv + 1, argv + argc) {}
  std::optional<std::string> option(const std::string& name) {
    for (size_t i = 0; i < items_.size(); ++i) {
      // Only an exact match counts. "--port=80" is never found here and is later rejected by
      // rest() as an unknown option.
      if (items_[i] == name) {
        if (i + 1 >= items_.size()) throw UsageError(name + " needs a value");
        std::string value = items_[i + 1];
        // Erases both the name and its value, so the value cannot be mistaken for a positional
        // word.
        items_.erase(items_.begin() + static_cast<long>(i), items_.begin() + static_cast<long>(i) + 2);
        return value;
      }
    }
    // Config values are searched only after the command line, so the command line wins. A second
    // call for the same name can still return the config's value, which is how repeated options
    // collect both.
    for (size_t i = 0; i < config_.size(); ++i) {
      if (config_[i].first == name) {
        std::string value = config_[i].second;
        config_.erase(config_.begin() + static_cast<long>(i));
        return value;
      }
    }
    return std::nullopt;
  }
  // Options from --config FILE, taken only where the command line does not give them. A command
  // ignores what it has no use for, so one file serves `serve` and `user` alike.
  void readConfig() {
    // config_ is still empty at this point, so --config can come only from the command line.
    const auto file = option("--config");
    if (!file) return;
    std::ifstream in(*file);
    if (!in) throw std::runtime_error("cannot read the config file " + *file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      line = trimmed(line);
      // Only whole lines starting with # are comments. In "port = 80 # x" the value is "80 # x",
      // which intOption then rejects.
      if (line.empty() || line[0] == '#') continue;
      const auto eq = line.find('=');
      const std::string name = eq == std::string::npos ? line : trimmed(line.substr(0, eq));
      // A line without '=' or with a name outside kConfigNames stops the program, naming the file
      // and line.
      if (eq == std::string::npos || !kConfigNames.count(name)) {
        throw UsageError(*file + ":" + std::to_string(number) + ": expected \"name = value\" with a known name");
      }
      // Stored with the leading dashes, so option() finds it under the same name as a command-line
      // option.
      config_.emplace_back("--" + name, trimmed(line.substr(eq + 1)));
    }
  }
  // The whole value must parse and lie within min and max: "80x" fails because used is 2 and not
  // 3, and "99999" for the port is out of range.
  int intOption(const std::string& name, int fallback, int min, int max) {
    const auto v = option(name);
    if (!v) return fallback;
    try {
      size_t used = 0;
      const long n = std::stol(*v, &used);
      // The empty UsageError, like the out_of_range that std::stol throws for huge numbers, is
      // caught just below and replaced by one message that gives the range.
      if (used != v->size() || n < min || n > max) throw UsageError("");
      return static_cast<int>(n);
    } catch (const std::exception&) {
      throw UsageError(name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
  }
  // Any leftover item starting with "--" is an option that no call has taken. The command word
  // stays at index 0, so serve and migrate-store expect exactly one item.
  std::vector<std::string> rest() {
    for (const auto& item : items_) {
      if (item.rfind("--", 0) == 0) throw UsageError("unknown option " + item);
    }
    return items_;
  }

 private:
  std::vector<std::string> items_;
  std::vector<std::pair<std::string, std::string>> config_;
};

std::string normaliseEmail(std::string email) {
  // Folds case byte by byte. The unsigned char cast keeps bytes above 127 valid for std::tolower.
  for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return email;
}

// Requires at most 254 bytes and exactly one '@' that is neither first nor last, with no white
// space, quotes or angle brackets. "a@b" passes.
bool isPlausibleEmail(const std::string& email) {
  const auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos &&
         email.find_first_of(" \t\r\n<>\"'") == std::string::npos;
}

// On a terminal it prompts on stderr and turns echo off for one line, then restores the saved
// settings. Piped input is read with no prompt.
std::string readPassword() {
  const bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << '\n';
  }
  // Drops a trailing CR, so a password piped from a file with CRLF line ends matches what was
  // typed.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

std::filesystem::path dataDirectory(Args& args) {
  if (auto dir = args.option("--data-dir")) return *dir;
  return defaultDataDirectory();
}

std::string database(Args& args) {
  auto url = args.option("--database").value_or("");
  // An empty value means no --database was given. Anything else must be a PostgreSQL URL, because
  // a SQLite file is chosen with --data-dir.
  if (!url.empty() && !isPostgresUrl(url)) throw UsageError("--database needs a postgresql:// URL");
  return url;
}

int userCommand(Args& args) {
  ServerOptions where;
  where.dataDirectory = dataDirectory(args);
  where.database = database(args);
  // The store is opened only inside the branch that needs it, after the arguments are checked, so
  // a usage error never opens the database.
  const auto openStore = [&] { return qm::server::openStore(where); };
  // Taken before rest(), so that "--status" is not rejected as unknown. list and set-status accept
  // it and ignore it.
  const auto status = args.option("--status");
  const auto words = args.rest();
  if (words.size() < 2) throw UsageError("missing user command");
  const std::string& command = words[1];
  if (command == "list" && words.size() == 2) {
    for (const User& u : openStore()->users()) {
      std::cout << u.email << '\t' << u.subscriptionStatus << '\t' << u.usage.rewriteCount << " rewrites\n";
    }
    return 0;
  }
  if (command == "add" && words.size() == 3) {
    const std::string email = normaliseEmail(words[2]);
    if (!isPlausibleEmail(email)) throw UsageError("not an e-mail address: " + words[2]);
    const std::string initial = status.value_or("inactive");
    if (!kStatuses.count(initial)) throw UsageError("unknown status " + initial);
    const std::string password = readPassword();
    // Counts UTF-16 units, not bytes: seven accented letters take 14 bytes in UTF-8 but count as 7
    // and are refused.
    if (QString::fromStdString(password).size() < 8) {
      std::cerr << "quillmate-server: the password needs at least 8 characters\n";
      return 1;
    }
    auto store = openStore();
    // A false result is reported as an existing account for that e-mail. The creation time is
    // milliseconds since the Unix epoch.
    if (!store->addUser(email, Crypto::hashPassword(password), initial,
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count())) {
      std::cerr << "quillmate-server: an account for " << email << " already exists\n";
      return 1;
    }
    std::cout << "Added " << email << " (" << initial << ")\n";
    return 0;
  }
  if (command == "set-status" && words.size() == 4) {
    const std::string email = normaliseEmail(words[2]);
    if (!kStatuses.count(words[3])) throw UsageError("unknown status " + words[3]);
    if (!openStore()->setSubscriptionStatus(email, words[3])) {
      std::cerr << "quillmate-server: no account for " << email << '\n';
      return 1;
    }
    std::cout << email << " is now " << words[3] << '\n';
    return 0;
  }
  throw UsageError("unknown user command");
}

bool isLoopback(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

// Tells systemd (Type=notify) that requests are served; nothing when not started by it.
void notifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  // Only an absolute socket path or a name starting with '@' is used; anything else is ignored
  // silently.
  if (!path || (*path != '/' && *path != '@')) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  // The name must fit into sun_path. The address length passed below counts only its bytes, with
  // no terminator.
  if (length >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path, length);
  // A leading NUL byte selects Linux's abstract socket namespace.
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  constexpr std::string_view kReady = "READY=1";
  sendto(fd, kReady.data(), kReady.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

int migrateStoreCommand(Args& args) {
  const auto from = args.option("--from");
  const auto to = args.option("--to");
  // rest() still holds "migrate-store" itself, so any positional word beyond it is refused.
  if (args.rest().size() != 1) throw UsageError("migrate-store takes options only");
  if (!from || from->rfind("sqlite:", 0) != 0) throw UsageError("--from needs sqlite:PATH");
  if (!to || !isPostgresUrl(*to)) throw UsageError("--to needs a postgresql:// URL");
  // Drops the seven characters of "sqlite:".
  const std::filesystem::path file = from->substr(7);
  // Checked first because opening a SQLite store creates the file. A mistyped path would otherwise
  // copy an empty new database.
  if (!std::filesystem::is_regular_file(file)) {
    std::cerr << "quillmate-server: there is no SQLite file at " << file.string() << '\n';
    return 1;
  }
  SqliteStore source(file);
  PostgresStore target(*to);
  // The snapshot is read in one transaction and restored as one. The three counts compared below
  // come from the snapshot, from the target after the restore, and from the source read again.
  const StoreSnapshot snapshot = source.snapshot();
  target.restore(snapshot);
  const StoreCounts expected{static_cast<int64_t>(snapshot.users.size()),
                             static_cast<int64_t>(snapshot.deviceSessions.size()),
                             static_cast<int64_t>(snapshot.accessTokens.size()),
                             static_cast<int64_t>(snapshot.webSessions.size())};
  const StoreCounts copied = target.counts();
  const StoreCounts left = source.counts();
  const auto line = [](const StoreCounts& c) {
    return std::to_string(c.users) + " accounts, " + std::to_string(c.deviceSessions) + " device links, " +
           std::to_string(c.accessTokens) + " tokens, " + std::to_string(c.webSessions) + " browser sessions";
  };
  // For example, if 3 accounts were read but the source now holds 4, something wrote to it during
  // the copy, and the command exits with 1.
  if (copied != expected || left != expected) {
    std::cerr << "quillmate-server: the counts differ after the copy: read " << line(expected) << ", the target holds "
              << line(copied) << ", the source now holds " << line(left)
              << ". Was a server still writing to the source?\n";
    return 1;
  }
  std::cout << "Copied " << line(copied) << " to " << target.description() << "; counts verified\n";
  return 0;
}

int serveCommand(Args& args) {
  ServerOptions o;
  o.dataDirectory = dataDirectory(args);
  o.database = database(args);
  o.address = args.option("--address").value_or(o.address);
  // 0 is allowed and lets the system choose a free port.
  o.port = args.intOption("--port", o.port, 0, 65535);
  o.publicUrl = args.option("--public-url").value_or("");
  o.rateLimitPerMinute = args.intOption("--rate-limit", o.rateLimitPerMinute, 0, 1'000'000);
  o.pollIntervalSeconds = args.intOption("--poll-interval", o.pollIntervalSeconds, 1, 3600);
  o.deviceSessionTtlSeconds = args.intOption("--link-ttl", o.deviceSessionTtlSeconds, 10, 86400);
  if (auto d = args.option("--dictionary")) o.proofreader.dictionaries = *d;
  if (auto m = args.option("--misspellings")) o.proofreader.misspellings = *m;
  // Workers only run handlers: requests are read in full before one is taken.
  o.threads = static_cast<size_t>(args.intOption("--threads", static_cast<int>(o.threads), 1, 1024));
  o.rewriteThreads = static_cast<size_t>(args.intOption("--rewrite-threads", static_cast<int>(o.rewriteThreads), 1, 1024));
  o.connectionsPerAddress = static_cast<size_t>(
      args.intOption("--connections-per-address", static_cast<int>(o.connectionsPerAddress), 1, 65535));
  while (auto proxy = args.option("--trusted-proxy")) o.trustedProxies.push_back(*proxy);
  const auto llmUrl = args.option("--llm-url");
  const auto llmModel = args.option("--llm-model");
  const auto llmKeyFile = args.option("--llm-key-file");
  // Read here, with the other language-model options, even without --llm-url, so that rest() does
  // not reject them; in that case their values go unused.
  const int llmTimeout = args.intOption("--llm-timeout", 30, 1, 600);
  if (args.rest().size() != 1) throw UsageError("serve takes options only");
  while (!o.publicUrl.empty() && o.publicUrl.back() == '/') o.publicUrl.pop_back();

  // An empty --public-url also fails here for a non-loopback address. Exit code 2 marks this as a
  // usage problem.
  if (!isLoopback(o.address) && o.publicUrl.rfind("https://", 0) != 0) {
    std::cerr << "quillmate-server: bearer tokens must not cross a network in plain http. To serve beyond this "
                 "machine, put a TLS proxy in front and pass its address with --public-url https://...\n";
    return 2;
  }
  if (llmUrl) {
    LanguageModelOptions lm;
    lm.url = *llmUrl;
    lm.model = llmModel.value_or("");
    lm.timeoutSeconds = llmTimeout;
    if (llmKeyFile) {
      std::ifstream in(*llmKeyFile);
      // Only the first line of the key file is read. An empty or unreadable file ends the command.
      if (!in || !std::getline(in, lm.apiKey)) {
        std::cerr << "quillmate-server: cannot read the key file " << *llmKeyFile << '\n';
        return 1;
      }
      while (!lm.apiKey.empty() && std::isspace(static_cast<unsigned char>(lm.apiKey.back()))) lm.apiKey.pop_back();
    } else if (const char* key = std::getenv("QUILLMATE_LLM_API_KEY")) {
      lm.apiKey = key;
    }
    std::string why;
    if (!LanguageModelEngine::isAcceptableUrl(lm.url, &why)) throw UsageError(why);
    if (lm.model.empty()) throw UsageError("--llm-url needs --llm-model");
    o.languageModel = lm;
  }

  // Signals are taken by one thread that stops the server; request threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked in the main thread before the Server and its threads exist. Threads created later
  // inherit this mask, so only sigwait below receives SIGINT and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const bool languageModel = o.languageModel.has_value();
  // Built before o is moved into the Server, because o cannot be read after the move.
  const std::string where = o.address + ":" + std::to_string(o.port);
  Server server(std::move(o));
  if (server.bind() < 0) {
    std::cerr << "quillmate-server: cannot listen on " << where
              << ": the port is in use (is another quillmate-server running?) or the address is not this machine's\n";
    return 1;
  }
  std::cerr << "quillmate-server: listening on " << server.baseUrl() << " (data in " << server.storeDescription() << ", "
            << (languageModel ? "language-model engine" : "built-in engine") << ")" << std::endl;
  std::atomic<bool> finished{false};
  // Waits for the first stop signal and then calls stop() every 10 ms until run() has returned.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // The signal may come before run() has started listening; keep asking until it ends.
    while (!finished) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The database has answered and the port is bound: connections wait in the backlog until run() takes them.
  notifyReady();
  // Blocks until the server stops.
  const bool ok = server.run();
  finished = true;
  // The signal stays blocked, so it goes to the waiter's sigwait, and the waiter then finds
  // finished set and exits. Without it, join would wait forever when run() ends without a signal.
  kill(getpid(), SIGTERM);  // wakes the waiter when run() ended on its own
  waiter.join();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With this mask, new files and folders are readable and writable by the owner only.
  umask(077);                // the database holds password and token hashes
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer must not end the server
  Args args(argc, argv);
  // The command word is also the first item in Args, which is why rest() counts it.
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    // Runs before any command, since creating an account hashes a password.
    if (!Crypto::initialise()) {
      std::cerr << "quillmate-server: libsodium could not be initialised\n";
      return 1;
    }
    // Runs before the command is dispatched, so a malformed config file stops every command that
    // is given --config.
    args.readConfig();
    if (command == "serve") return serveCommand(args);
    if (command == "user") return userCommand(args);
    if (command == "migrate-store") return migrateStoreCommand(args);
    if (command == "--version") {
      std::cout << "quillmate-server " << QM_SERVER_VERSION << '\n';
      return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
      std::cout << kUsage;
      return 0;
    }
    throw UsageError(command.empty() ? "missing command" : "unknown command " + command);
  } catch (const UsageError& e) {
    std::cerr << "quillmate-server: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quillmate-server: " << e.what() << '\n';
    return 1;
  }
}
