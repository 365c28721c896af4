/*
 * Turns the system clock's time since its epoch into a millisecond count that never goes negative.
 */
#include "core/clock.hpp"

#include <chrono>

namespace moxel::core {

std::int64_t SystemClock::now_ms() const {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace moxel::core
