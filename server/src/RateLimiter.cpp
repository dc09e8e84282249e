/*
 * Admits a request when fewer than `perMinute` timestamps under its key fall within the last
 * minute, and records it; otherwise reports how long to wait.
 */
#include "RateLimiter.h"

namespace qm::server {

std::optional<int64_t> RateLimiter::acquire(const std::string& key, int perMinute, int64_t nowMs) {
  if (perMinute <= 0) return std::nullopt;
  constexpr int64_t kWindowMs = 60'000;
  std::lock_guard lock(mutex_);
  auto& window = windows_[key];
  while (!window.empty() && window.front() <= nowMs - kWindowMs) window.pop_front();
  if (window.size() >= static_cast<size_t>(perMinute)) {
    const int64_t waitMs = window.front() + kWindowMs - nowMs;
    // Rounds up to whole seconds with a minimum of 1: a wait of 1 ms gives 1 and a wait of 1,001
    // ms gives 2.
    return std::max<int64_t>(1, (waitMs + 999) / 1000);
  }
  window.push_back(nowMs);
  return std::nullopt;
}

}  // namespace qm::server
