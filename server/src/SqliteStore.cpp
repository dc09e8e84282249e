#include "SqliteStore.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qm::server {

namespace {

// Each entry moves the schema one version up; the index is the version it produces minus one.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  subscription_status TEXT NOT NULL,
  base_style_prompt TEXT NOT NULL DEFAULT '',
  input_characters INTEGER NOT NULL DEFAULT 0,
  output_characters INTEGER NOT NULL DEFAULT 0,
  rewrite_count INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE device_sessions (
  id TEXT PRIMARY KEY,
  user_code TEXT NOT NULL UNIQUE,
  poll_token_hash TEXT NOT NULL,
  device_name TEXT NOT NULL,
  state TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  created_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  device_session_id TEXT NOT NULL REFERENCES device_sessions(id),
  created_at_ms INTEGER NOT NULL,
  revoked_at_ms INTEGER
);
CREATE INDEX access_tokens_by_session ON access_tokens(device_session_id);
CREATE TABLE web_sessions (
  id_hash TEXT PRIMARY KEY,
  csrf_token TEXT NOT NULL,
  user_id INTEGER REFERENCES users(id),
  expires_at_ms INTEGER NOT NULL
);
)sql",
};

// Owns one prepared statement from construction to destruction; preparing bad SQL throws
// `StorageError`. Bind indices start at 1 and column indices at 0, as in SQLite.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw StorageError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const std::string& v) {
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes, so the argument may be a temporary. The
    // explicit length keeps embedded zero bytes.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // True for each result row and false once the statement is done. Any other result throws, and
  // constraint violations throw as `ConstraintError` so callers such as `addUser` can tell
  // duplicates from other failures.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const std::string message = std::string("sqlite step: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_));
    if (rc == SQLITE_CONSTRAINT) throw ConstraintError(message);
    throw StorageError(message);
  }
  std::string text(int col) const {
    const auto* p = sqlite3_column_text(stmt_, col);
    // A NULL column reads as an empty string; the byte count is used so text with zero bytes is
    // not cut short.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  // Derives from `StorageError`, so code catching only that type still catches constraint
  // failures.
  struct ConstraintError : StorageError {
    explicit ConstraintError(const std::string& message) : StorageError(message) {}
  };

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The order must match the column indices `readUser` reads.
constexpr const char* kUserColumns =
    "id, email, password_hash, subscription_status, base_style_prompt, input_characters, output_characters, "
    "rewrite_count, created_at_ms";

User readUser(const Statement& s) {
  User u;
  u.id = s.integer(0);
  u.email = s.text(1);
  u.passwordHash = s.text(2);
  u.subscriptionStatus = s.text(3);
  u.baseStylePrompt = s.text(4);
  u.usage = {s.integer(5), s.integer(6), s.integer(7)};
  u.createdAtMs = s.integer(8);
  return u;
}

// The order must match the column indices `readDevice` reads.
constexpr const char* kDeviceColumns =
    "id, user_code, poll_token_hash, device_name, state, user_id, created_at_ms, expires_at_ms";

DeviceSession readDevice(const Statement& s) {
  DeviceSession d;
  d.id = s.text(0);
  d.userCode = s.text(1);
  d.pollTokenHash = s.text(2);
  d.deviceName = s.text(3);
  d.state = s.text(4);
  // `user_id` stays NULL until the session is decided, and it is then left as an empty optional.
  if (!s.isNull(5)) d.userId = s.integer(5);
  d.createdAtMs = s.integer(6);
  d.expiresAtMs = s.integer(7);
  return d;
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& file) : file_(file) {
  // `SQLITE_OPEN_FULLMUTEX` makes SQLite serialize use of the connection itself. A failed open can
  // still allocate a handle, so it is closed before throwing; a null handle means SQLite could not
  // allocate one.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + file.string() + ": " + message);
  }
  // A write lock held by another connection to the same file is waited on for up to 5000 ms before
  // the call fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // WAL lets readers continue while a write is in progress. Foreign keys must be switched on for
  // each connection, or the `REFERENCES` clauses are not enforced.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  migrate();
}

SqliteStore::~SqliteStore() { sqlite3_close(db_); }

// The version equals the number of migrations, so adding an entry to `kMigrations` raises it.
int SqliteStore::schemaVersion() { return static_cast<int>(std::size(kMigrations)); }

// Accepts several statements separated by semicolons. SQLite's message is freed and rethrown as
// `StorageError`.
void SqliteStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw StorageError("sqlite: " + message);
  }
}

void SqliteStore::migrate() {
  std::lock_guard lock(mutex_);
  // `BEGIN IMMEDIATE` takes the write lock before `user_version` is read, so two processes opening
  // the same file cannot both apply the same migration.
  exec("BEGIN IMMEDIATE");
  try {
    Statement v(db_, "PRAGMA user_version");
    v.step();
    const int64_t current = v.integer(0);
    // A file from a later schema is refused rather than opened with tables this code may not
    // match.
    if (current > schemaVersion()) {
      throw std::runtime_error("the data file was written by a newer quillmate-server (schema " +
                               std::to_string(current) + ")");
    }
    // On a new file `user_version` is 0, so `kMigrations[0]` runs and the version is set to 1; a
    // file already at 1 runs nothing and is only rewritten with the same version.
    for (int64_t i = current; i < schemaVersion(); ++i) exec(kMigrations[i]);
    exec(("PRAGMA user_version=" + std::to_string(schemaVersion())).c_str());
    exec("COMMIT");
  } catch (...) {
    // The rollback result is ignored so that the original exception is the one that propagates.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool SqliteStore::addUser(const std::string& email, const std::string& passwordHash, const std::string& status,
                    int64_t nowMs) {
  std::lock_guard lock(mutex_);
  try {
    Statement s(db_,
                "INSERT INTO users (email, password_hash, subscription_status, created_at_ms) VALUES (?, ?, ?, ?)");
    s.bind(1, email).bind(2, passwordHash).bind(3, status).bind(4, nowMs).step();
    return true;
  } catch (const Statement::ConstraintError&) {
    return false;
  }
}

bool SqliteStore::setSubscriptionStatus(const std::string& email, const std::string& status) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE users SET subscription_status = ? WHERE email = ?");
  s.bind(1, status).bind(2, email).step();
  // `sqlite3_changes` counts the rows the last statement updated. Emails are unique, so 1 means
  // the user exists and 0 means no such email.
  return sqlite3_changes(db_) == 1;
}

std::vector<User> SqliteStore::users() {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users ORDER BY email").c_str());
  std::vector<User> out;
  while (s.step()) out.push_back(readUser(s));
  return out;
}

std::optional<User> SqliteStore::userByEmail(const std::string& email) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?").c_str());
  s.bind(1, email);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

std::optional<User> SqliteStore::user(int64_t id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return readUser(s);
}

bool SqliteStore::setBaseStylePrompt(int64_t userId, const std::string& prompt) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE users SET base_style_prompt = ? WHERE id = ?");
  s.bind(1, prompt).bind(2, userId).step();
  return sqlite3_changes(db_) == 1;
}

// The counters are incremented inside the single UPDATE, so concurrent rewrites cannot lose
// counts. An unknown id updates nothing and returns a default `Usage`.
Usage SqliteStore::addUsage(int64_t userId, int64_t inputCharacters, int64_t outputCharacters) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "UPDATE users SET input_characters = input_characters + ?, output_characters = output_characters + ?, "
              "rewrite_count = rewrite_count + 1 WHERE id = ? "
              "RETURNING input_characters, output_characters, rewrite_count");
  s.bind(1, inputCharacters).bind(2, outputCharacters).bind(3, userId);
  Usage u;
  if (s.step()) u = {s.integer(0), s.integer(1), s.integer(2)};
  // Steps until SQLITE_DONE so the statement runs to completion before it is finalized.
  while (s.step()) {
  }
  return u;
}

void SqliteStore::addDeviceSession(const DeviceSession& d) {
  std::lock_guard lock(mutex_);
  {
    // Link requests nobody finished are of no use a day after they expired.
    Statement purge(db_, "DELETE FROM device_sessions WHERE state IN ('pending', 'denied', 'approved') AND "
                         "expires_at_ms < ?");
    // For example, a `createdAtMs` of 100000000 deletes unfinished sessions whose `expires_at_ms`
    // is below 13600000. Linked and revoked rows are never deleted; `access_tokens` rows refer to
    // them.
    purge.bind(1, d.createdAtMs - 24 * 3600 * 1000).step();
  }
  Statement s(db_,
              "INSERT INTO device_sessions (id, user_code, poll_token_hash, device_name, state, user_id, "
              "created_at_ms, expires_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.bind(1, d.id).bind(2, d.userCode).bind(3, d.pollTokenHash).bind(4, d.deviceName).bind(5, d.state);
  if (d.userId) s.bind(6, *d.userId);
  else s.bindNull(6);
  s.bind(7, d.createdAtMs).bind(8, d.expiresAtMs).step();
}

std::optional<DeviceSession> SqliteStore::deviceSession(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM device_sessions WHERE id = ?").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return readDevice(s);
}

std::optional<DeviceSession> SqliteStore::deviceSessionByUserCode(const std::string& userCode) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM device_sessions WHERE user_code = ?").c_str());
  s.bind(1, userCode);
  if (!s.step()) return std::nullopt;
  return readDevice(s);
}

// Only a pending session can change state, so of two competing decisions only the first returns
// true. An unknown id or an already decided session returns false.
bool SqliteStore::decideDeviceSession(const std::string& id, const std::string& state, int64_t userId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE device_sessions SET state = ?, user_id = ? WHERE id = ? AND state = 'pending'");
  s.bind(1, state).bind(2, userId).bind(3, id).step();
  return sqlite3_changes(db_) == 1;
}

// The state change and the token insert commit together. Only an approved session becomes linked,
// so a repeated call for the same session returns false and inserts no second token.
bool SqliteStore::completeDeviceLink(const std::string& id, const std::string& tokenHash, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    Statement s(db_, "UPDATE device_sessions SET state = 'linked' WHERE id = ? AND state = 'approved' "
                     "RETURNING user_id");
    s.bind(1, id);
    if (!s.step()) {
      exec("ROLLBACK");
      return false;
    }
    const int64_t userId = s.integer(0);
    while (s.step()) {
    }
    Statement t(db_, "INSERT INTO access_tokens (token_hash, user_id, device_session_id, created_at_ms) "
                     "VALUES (?, ?, ?, ?)");
    t.bind(1, tokenHash).bind(2, userId).bind(3, id).bind(4, nowMs).step();
    exec("COMMIT");
    return true;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Matches only a session owned by `userId`, so another user's id returns false. Tokens already
// revoked keep their earlier `revoked_at_ms`. A session that is already revoked still matches, so
// the call returns true again.
bool SqliteStore::revokeDeviceSession(const std::string& id, int64_t userId, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  exec("BEGIN IMMEDIATE");
  try {
    Statement s(db_, "UPDATE device_sessions SET state = 'revoked' WHERE id = ? AND user_id = ?");
    s.bind(1, id).bind(2, userId).step();
    const bool found = sqlite3_changes(db_) == 1;
    if (found) {
      Statement t(db_, "UPDATE access_tokens SET revoked_at_ms = ? WHERE device_session_id = ? AND "
                       "revoked_at_ms IS NULL");
      t.bind(1, nowMs).bind(2, id).step();
    }
    exec("COMMIT");
    return found;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Revoked tokens are filtered out by the query, so a token works only until its session is
// revoked.
std::optional<TokenOwner> SqliteStore::tokenOwner(const std::string& tokenHash) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT token_hash, user_id, device_session_id FROM access_tokens WHERE token_hash = ? AND "
                   "revoked_at_ms IS NULL");
  s.bind(1, tokenHash);
  if (!s.step()) return std::nullopt;
  return TokenOwner{s.integer(1), s.text(2)};
}

void SqliteStore::addWebSession(const std::string& idHash, const std::string& csrfToken, std::optional<int64_t> userId,
                          int64_t expiresAtMs) {
  std::lock_guard lock(mutex_);
  {
    // Keeps the table from growing with abandoned browser visits.
    Statement purge(db_, "DELETE FROM web_sessions WHERE expires_at_ms <= ?");
    // The cutoff is a day before the new session's expiry: with `expiresAtMs` at 200000000, rows
    // expiring at or before 113600000 are deleted.
    purge.bind(1, expiresAtMs - 24 * 3600 * 1000).step();
  }
  Statement s(db_, "INSERT INTO web_sessions (id_hash, csrf_token, user_id, expires_at_ms) VALUES (?, ?, ?, ?)");
  s.bind(1, idHash).bind(2, csrfToken);
  if (userId) s.bind(3, *userId);
  else s.bindNull(3);
  s.bind(4, expiresAtMs).step();
}

std::optional<WebSession> SqliteStore::webSession(const std::string& idHash, int64_t nowMs) {
  std::lock_guard lock(mutex_);
  // Expired rows are not returned even when no purge has removed them yet.
  Statement s(db_, "SELECT csrf_token, user_id FROM web_sessions WHERE id_hash = ? AND expires_at_ms > ?");
  s.bind(1, idHash).bind(2, nowMs);
  if (!s.step()) return std::nullopt;
  WebSession w;
  w.csrfToken = s.text(0);
  if (!s.isNull(1)) w.userId = s.integer(1);
  return w;
}

void SqliteStore::removeWebSession(const std::string& idHash) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "DELETE FROM web_sessions WHERE id_hash = ?");
  s.bind(1, idHash).step();
}

// Counts are kept in memory by `throttles_`, without `mutex_`. They start empty on each start and
// are not shared with other processes using the same file.
std::optional<int64_t> SqliteStore::throttle(const std::string& key, int perMinute, int64_t nowMs) {
  return throttles_.acquire(key, perMinute, nowMs);
}

StoreCounts SqliteStore::counts() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM device_sessions), "
                   "(SELECT COUNT(*) FROM access_tokens), (SELECT COUNT(*) FROM web_sessions)");
  s.step();
  return {s.integer(0), s.integer(1), s.integer(2), s.integer(3)};
}

// Runs a trivial query so that a closed or unreadable database shows up as a thrown
// `StorageError`.
void SqliteStore::check() {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT COUNT(*) FROM sqlite_schema");
  s.step();
}

std::string SqliteStore::description() const { return file_.string(); }

// The four reads share one transaction, so the rows agree with each other even if another
// connection writes in between. Only users are given an order, by id.
StoreSnapshot SqliteStore::snapshot() {
  std::lock_guard lock(mutex_);
  exec("BEGIN");
  StoreSnapshot out;
  try {
    {
      Statement s(db_, (std::string("SELECT ") + kUserColumns + " FROM users ORDER BY id").c_str());
      while (s.step()) out.users.push_back(readUser(s));
    }
    {
      Statement s(db_, (std::string("SELECT ") + kDeviceColumns + " FROM device_sessions").c_str());
      while (s.step()) out.deviceSessions.push_back(readDevice(s));
    }
    {
      Statement s(db_, "SELECT token_hash, user_id, device_session_id, created_at_ms, revoked_at_ms FROM access_tokens");
      while (s.step()) {
        AccessTokenRow t{s.text(0), s.integer(1), s.text(2), s.integer(3), std::nullopt};
        if (!s.isNull(4)) t.revokedAtMs = s.integer(4);
        out.accessTokens.push_back(std::move(t));
      }
    }
    {
      Statement s(db_, "SELECT id_hash, csrf_token, user_id, expires_at_ms FROM web_sessions");
      while (s.step()) {
        WebSessionRow w{s.text(0), s.text(1), std::nullopt, s.integer(3)};
        if (!s.isNull(2)) w.userId = s.integer(2);
        out.webSessions.push_back(std::move(w));
      }
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return out;
}

}  // namespace qm::server
