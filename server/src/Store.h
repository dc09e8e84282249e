#pragma once

#include <stdexcept>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace qm::server {

// The database could not be read or written (full disk, read-only folder, I/O error). The message
// is SQLite's and names no stored value.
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

// One SQLite file; one connection behind a mutex (WAL keeps readers of other processes happy).
class Store {
 public:
  explicit Store(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  static int schemaVersion();

  bool addUser(const std::string& email, const std::string& passwordHash, const std::string& status, int64_t nowMs);
  bool setSubscriptionStatus(const std::string& email, const std::string& status);
  std::vector<User> users();
  std::optional<User> userByEmail(const std::string& email);
  std::optional<User> user(int64_t id);
  bool setBaseStylePrompt(int64_t userId, const std::string& prompt);
  Usage addUsage(int64_t userId, int64_t inputCharacters, int64_t outputCharacters);

  void addDeviceSession(const DeviceSession& session);
  std::optional<DeviceSession> deviceSession(const std::string& id);
  std::optional<DeviceSession> deviceSessionByUserCode(const std::string& userCode);
  // Moves a pending session to approved or denied; false when it was no longer pending.
  bool decideDeviceSession(const std::string& id, const std::string& state, int64_t userId);
  // Approved -> linked and the token stored, in one transaction; false when not approved.
  bool completeDeviceLink(const std::string& id, const std::string& tokenHash, int64_t nowMs);
  // Ends the session and every token issued for it; false when it is not the user's.
  bool revokeDeviceSession(const std::string& id, int64_t userId, int64_t nowMs);

  std::optional<TokenOwner> tokenOwner(const std::string& tokenHash);

  void addWebSession(const std::string& idHash, const std::string& csrfToken, std::optional<int64_t> userId,
                     int64_t expiresAtMs);
  std::optional<WebSession> webSession(const std::string& idHash, int64_t nowMs);
  void removeWebSession(const std::string& idHash);

 private:
  void migrate();
  void exec(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace qm::server
