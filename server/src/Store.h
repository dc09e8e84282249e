#pragma once

#include <stdexcept>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::server {

// The database could not be read or written (full disk, read-only folder, I/O error, the database
// server away). The message is the database's and names no stored value.
struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Usage {
  int64_t inputCharacters = 0;
  int64_t outputCharacters = 0;
  int64_t rewriteCount = 0;
};

struct User {
  int64_t id = 0;
  std::string email;
  std::string passwordHash;
  std::string subscriptionStatus;
  std::string baseStylePrompt;
  Usage usage;
  int64_t createdAtMs = 0;
};

// Device session states. "linked" means the bearer token has been handed out by a poll.
struct DeviceSession {
  std::string id;
  std::string userCode;
  std::string pollTokenHash;
  std::string deviceName;
  std::string state;  // pending, approved, denied, linked, revoked
  std::optional<int64_t> userId;
  int64_t createdAtMs = 0;
  int64_t expiresAtMs = 0;
};

struct TokenOwner {
  int64_t userId = 0;
  std::string deviceSessionId;
};

struct WebSession {
  std::string csrfToken;
  std::optional<int64_t> userId;
};

struct AccessTokenRow {
  std::string tokenHash;
  int64_t userId = 0;
  std::string deviceSessionId;
  int64_t createdAtMs = 0;
  std::optional<int64_t> revokedAtMs;
};

struct WebSessionRow {
  std::string idHash;
  std::string csrfToken;
  std::optional<int64_t> userId;
  int64_t expiresAtMs = 0;
};

// Everything a store holds, for copying one store into another.
struct StoreSnapshot {
  std::vector<User> users;
  std::vector<DeviceSession> deviceSessions;
  std::vector<AccessTokenRow> accessTokens;
  std::vector<WebSessionRow> webSessions;
};

struct StoreCounts {
  int64_t users = 0;
  int64_t deviceSessions = 0;
  int64_t accessTokens = 0;
  int64_t webSessions = 0;
  bool operator==(const StoreCounts&) const = default;
};

// Accounts, device links, tokens, browser sessions and throttles. Each call is wholly stored or not
// at all; every call may throw StorageError. Safe to call from any thread.
class Store {
 public:
  virtual ~Store() = default;

  virtual bool addUser(const std::string& email, const std::string& passwordHash, const std::string& status,
                       int64_t nowMs) = 0;
  virtual bool setSubscriptionStatus(const std::string& email, const std::string& status) = 0;
  virtual std::vector<User> users() = 0;
  virtual std::optional<User> userByEmail(const std::string& email) = 0;
  virtual std::optional<User> user(int64_t id) = 0;
  virtual bool setBaseStylePrompt(int64_t userId, const std::string& prompt) = 0;
  virtual Usage addUsage(int64_t userId, int64_t inputCharacters, int64_t outputCharacters) = 0;

  virtual void addDeviceSession(const DeviceSession& session) = 0;
  virtual std::optional<DeviceSession> deviceSession(const std::string& id) = 0;
  virtual std::optional<DeviceSession> deviceSessionByUserCode(const std::string& userCode) = 0;
  // Moves a pending session to approved or denied; false when it was no longer pending.
  virtual bool decideDeviceSession(const std::string& id, const std::string& state, int64_t userId) = 0;
  // Approved -> linked and the token stored, in one transaction; false when not approved.
  virtual bool completeDeviceLink(const std::string& id, const std::string& tokenHash, int64_t nowMs) = 0;
  // Ends the session and every token issued for it; false when it is not the user's.
  virtual bool revokeDeviceSession(const std::string& id, int64_t userId, int64_t nowMs) = 0;

  virtual std::optional<TokenOwner> tokenOwner(const std::string& tokenHash) = 0;

  virtual void addWebSession(const std::string& idHash, const std::string& csrfToken, std::optional<int64_t> userId,
                             int64_t expiresAtMs) = 0;
  virtual std::optional<WebSession> webSession(const std::string& idHash, int64_t nowMs) = 0;
  virtual void removeWebSession(const std::string& idHash) = 0;

  // A sliding one-minute window per key, shared by everyone using this store. Nothing when the
  // request may go ahead (and is counted); otherwise the seconds to wait. A limit of 0 turns it off.
  virtual std::optional<int64_t> throttle(const std::string& key, int perMinute, int64_t nowMs) = 0;

  virtual StoreCounts counts() = 0;
  // Throws StorageError when the database does not answer.
  virtual void check() = 0;
  // Where the data lives, for the log; never a password.
  virtual std::string description() const = 0;
};

// `postgresql://…` or `postgres://…` (a libpq URI) opens PostgreSQL; `sqlite:PATH` or a plain path
// opens (and creates) a SQLite file. Both bring their schema up to date first.
std::unique_ptr<Store> openStore(const std::string& database);
bool isPostgresUrl(const std::string& database);

}  // namespace qm::server
