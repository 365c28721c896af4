// Calendar days of timestamps, in the proleptic Gregorian calendar on UTC.
#pragma once

#include <cstdint>
#include <string>

namespace moxel::core {

// The day of a timestamp in seconds since 1970, counted from 1970-01-01 (floor division).
std::int64_t day_number(std::int64_t epoch_seconds);
// "YYYY-MM-DD" of a day number, astronomical years, "-YYYY" before year 0.
std::string day_text(std::int64_t day_number);

}  // namespace moxel::core
