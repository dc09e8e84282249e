#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm::server {

// A sliding one-minute window per key, in this process's memory. A limit of 0 turns it off.
class RateLimiter {
 public:
  // Nothing when the request may go ahead (and is counted); otherwise the seconds to wait.
  std::optional<int64_t> acquire(const std::string& key, int perMinute, int64_t nowMs);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> windows_;
};

}  // namespace qm::server
