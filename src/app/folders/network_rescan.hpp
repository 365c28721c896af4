// The interval at which folders on network paths are rescanned, as the front end last chose it.
// The front end sends its choice at every start; until then, and after "off", nothing is rescanned
// on a timer. The rescan worker reads `changes` at each look to see a new choice.
#pragma once

#include "core/held_mutex.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace moxel::app {

class NetworkRescanSetting {
 public:
  static constexpr std::string_view kServiceKey = "auto";

  // Minutes above 0 set the interval; 0 or none turn the rescans off.
  void set_minutes(std::optional<std::uint32_t> minutes);
  std::optional<std::chrono::seconds> interval() const;
  // Counts the choices made; a waiter compares it with the count it saw last.
  std::uint64_t changes() const;

 private:
  mutable core::HeldMutex interval_mutex_;
  std::optional<std::chrono::seconds> interval_ MOXEL_GUARDED_BY(interval_mutex_);
  std::uint64_t changes_ MOXEL_GUARDED_BY(interval_mutex_) = 0;
};

}  // namespace moxel::app
