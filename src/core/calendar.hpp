// Calendar days of timestamps, in the proleptic Gregorian calendar on UTC.
#pragma once

#include <cstdint>
#include <string>

namespace moxel::core {

// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm); month 1-12, day from 1.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

struct CivilDate {
  std::int64_t year = 1970;  // astronomical: 0 is 1 BC
  unsigned month = 1;        // 1-12
  unsigned day = 1;          // from 1
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The civil date of a day counted from 1970-01-01, the inverse of days_from_civil.
CivilDate civil_from_days(std::int64_t day);
// The day of a timestamp in seconds since 1970, counted from 1970-01-01 (floor division).
std::int64_t day_number(std::int64_t epoch_seconds);
// "YYYY-MM-DD" of a day number, astronomical years, "-YYYY" before year 0.
std::string day_text(std::int64_t day_number);

}  // namespace moxel::core
