#pragma once

#include "Store.h"

#include <condition_variable>
#include <mutex>

typedef struct pg_conn PGconn;

namespace qm::server {

// A PostgreSQL database shared by any number of instances: everything, throttles included, lives
// in it. A small pool of connections; a connection that broke is dropped and a new one is made on
// the next request, so the instance recovers by itself when the database is back.
class PostgresStore final : public Store {
 public:
  // `url` is a libpq connection URI. Brings the schema up to date inside one transaction.
  explicit PostgresStore(std::string url, size_t connections = 12);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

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

  // Copies every row into this store in one transaction; refuses unless it holds no account yet.
  void restore(const StoreSnapshot& snapshot);

  class Connection;
  class Lease;

 private:
  void migrate();
  PGconn* take();
  void giveBack(PGconn* conn, bool broken);

  std::string url_;
  std::string description_;
  size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<PGconn*> idle_;
  size_t open_ = 0;
};

}  // namespace qm::server
