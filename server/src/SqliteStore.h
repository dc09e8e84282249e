/*
 * Declares the SQLite-backed Store. It overrides every Store operation and adds snapshot(), which
 * migrate-store uses to read all rows before copying them to PostgreSQL. Every query goes through
 * the one sqlite3 handle in db_, and mutex_ makes callers take turns on it. Throttle counts are
 * kept in the RateLimiter member.
 */
#pragma once

#include "RateLimiter.h"
#include "Store.h"

#include <mutex>

// A forward declaration is enough because only a pointer is held, which keeps the SQLite header
// out of every file that includes this one.
struct sqlite3;

namespace qm::server {

// One SQLite file; one connection behind a mutex (WAL keeps readers of other processes happy).
// Throttles live in this process: a SQLite store serves one instance.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  // Copying is deleted because the object owns a raw connection handle and a mutex.
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  static int schemaVersion();

  bool addUser(const std::string& email, const std::string& passwordHash, const std::string& status,
               int64_t nowMs) override;
  bool setSubscriptionStatus(const std::string& email, const std::string& status) override;
  std::vector<User> users() override;
  std::optional<User> userByEmail(const std::string& email) override;
  std::optional<User> user(int64_t id) override;
  bool setBaseStylePrompt(int64_t userId, const std::string& prompt) override;
  Usage addUsage(int64_t userId, int64_t inputCharacters, int64_t outputCharacters) override;

  void addDeviceSession(const DeviceSession& session) override;
  std::optional<DeviceSession> deviceSession(const std::string& id) override;
  std::optional<DeviceSession> deviceSessionByUserCode(const std::string& userCode) override;
  bool decideDeviceSession(const std::string& id, const std::string& state, int64_t userId) override;
  bool completeDeviceLink(const std::string& id, const std::string& tokenHash, int64_t nowMs) override;
  bool revokeDeviceSession(const std::string& id, int64_t userId, int64_t nowMs) override;

  std::optional<TokenOwner> tokenOwner(const std::string& tokenHash) override;

  void addWebSession(const std::string& idHash, const std::string& csrfToken, std::optional<int64_t> userId,
                     int64_t expiresAtMs) override;
  std::optional<WebSession> webSession(const std::string& idHash, int64_t nowMs) override;
  void removeWebSession(const std::string& idHash) override;

  std::optional<int64_t> throttle(const std::string& key, int perMinute, int64_t nowMs) override;

  StoreCounts counts() override;
  void check() override;
  std::string description() const override;

  // Every row, read in one transaction.
  StoreSnapshot snapshot();

 private:
  void migrate();
  void exec(const char* sql);

  std::filesystem::path file_;
  // Guards db_, because callers may arrive on any thread and all of them share the one connection.
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  RateLimiter throttles_;
};

}  // namespace qm::server
