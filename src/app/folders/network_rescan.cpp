#include "app/folders/network_rescan.hpp"

namespace moxel::app {

void NetworkRescanSetting::set_minutes(std::optional<std::uint32_t> minutes) {
  {
    core::MutexLock lock(interval_mutex_);
    if (minutes && *minutes > 0) interval_ = std::chrono::seconds(std::int64_t{*minutes} * 60);
    else interval_.reset();
    ++changes_;
  }
  changed_.notify_all();
}

std::optional<std::chrono::seconds> NetworkRescanSetting::interval() const {
  core::MutexLock lock(interval_mutex_);
  return interval_;
}

std::uint64_t NetworkRescanSetting::changes() const {
  core::MutexLock lock(interval_mutex_);
  return changes_;
}

std::uint64_t NetworkRescanSetting::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  core::MutexLock lock(interval_mutex_);
  changed_.wait_for(lock, timeout, [&]() MOXEL_REQUIRES(interval_mutex_) { return changes_ != seen; });
  return changes_;
}

}  // namespace moxel::app
