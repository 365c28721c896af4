// The user's rules for camera dates known to be wrong, and for falling back to a file's own date.
// Timestamps are whole seconds since 1970-01-01 UTC; a camera's clock reading counts as UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"

namespace moxel::core {

struct DateRules {
  std::vector<std::int32_t> odd_years;      // a date on 1 January of one of these years is wrong
  std::optional<std::int32_t> before_year;  // a date before 1 January of this year is wrong
  bool file_when_none = true;               // an item without a camera date takes its file date
  bool file_when_odd = true;                // an item whose camera date is wrong takes its file date
  friend bool operator==(const DateRules&, const DateRules&) = default;

  static constexpr std::string_view json_name = "DateRules";
  static constexpr auto json_fields() {
    using R = DateRules;
    return std::tuple{core::json_field("odd_years", &R::odd_years), core::json_field("before_year", &R::before_year),
                      core::json_field("file_when_none", &R::file_when_none),
                      core::json_field("file_when_odd", &R::file_when_odd)};
  }
};

DateRules default_date_rules();

// 00:00:00 UTC on 1 January of `year`, proleptic Gregorian; works for every 32-bit year.
std::int64_t year_start(std::int32_t year);

bool is_odd_date(const DateRules& rules, std::int64_t timestamp);
std::optional<std::int64_t> choose_taken_at(const DateRules& rules, std::optional<std::int64_t> camera,
                                            std::int64_t file);

// Missing keys take the defaults of default_date_rules(), not those of a bare DateRules.
void read_json(JsonRecordReader& r, DateRules& rules);

// The compact JSON form, keys in field order, before_year null when absent.
std::string date_rules_to_json(const DateRules& rules);
// Missing keys take their defaults; unknown keys are ignored; a key twice, a wrong type or a
// year outside 32 bits is a `Db` error carrying the reader's text.
Result<DateRules> date_rules_from_json(std::string_view text);

}  // namespace moxel::core
