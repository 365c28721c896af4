/*
 * Holds the rescan interval and a count of choices under one mutex, each read by its own call.
 */
#include "app/folders/network_rescan.hpp"

namespace moxel::app {

void NetworkRescanSetting::set_minutes(std::optional<std::uint32_t> minutes) {
  core::MutexLock lock(interval_mutex_);
  // Widened to 64 bits before the multiply, as 32-bit minutes times 60 could wrap; 5 minutes give
  // 300 seconds.
  if (minutes && *minutes > 0) interval_ = std::chrono::seconds(std::int64_t{*minutes} * 60);
  else interval_.reset();
  // Counted on every call, even when the interval stays as it was.
  ++changes_;
}

std::optional<std::chrono::seconds> NetworkRescanSetting::interval() const {
  core::MutexLock lock(interval_mutex_);
  return interval_;
}

std::uint64_t NetworkRescanSetting::changes() const {
  core::MutexLock lock(interval_mutex_);
  return changes_;
}

}  // namespace moxel::app
