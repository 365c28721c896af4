// The wall clock behind a seam, so that time-driven rules can be tested with a clock of their own.
#pragma once

#include <cstdint>

namespace moxel::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t now_ms() const = 0;
};

// Whole milliseconds of the system clock; 0 when the system time lies before 1970.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

}  // namespace moxel::core
