/*
 * Converts between civil dates and day numbers, counting years from 1 March so that a leap day
 * falls at the end, in eras of 400 years or 146,097 days.
 */
#include "core/calendar.hpp"

namespace moxel::core {

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant is the number of days from 1 March of year 0 to 1970-01-01; for that date the sum
  // is 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::int64_t day_number(std::int64_t epoch_seconds) {
  std::int64_t day = epoch_seconds / 86400;
  // Division truncates towards zero: second -1 gives quotient 0 and remainder -1, and must fall on
  // day -1.
  if (epoch_seconds % 86400 < 0) --day;
  return day;
}

CivilDate civil_from_days(std::int64_t day) {
  // Howard Hinnant's algorithm.
  const std::int64_t z = day + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string day_text(std::int64_t day) {
  const CivilDate date = civil_from_days(day);
  const std::int64_t y = date.year, m = date.month, d = date.day;
  auto padded = [](std::int64_t n, std::size_t width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    // The sign goes on after the padding, so year -44 becomes "-0044".
    return n < 0 ? "-" + digits : digits;
  };
  return padded(y, 4) + "-" + padded(m, 2) + "-" + padded(d, 2);
}

}  // namespace moxel::core
