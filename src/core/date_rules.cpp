#include "core/date_rules.hpp"

#include "core/calendar.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::core {

DateRules default_date_rules() { return DateRules{{1904, 1970, 1980, 2000}, 1980, true, true}; }

std::int64_t year_start(std::int32_t year) { return days_from_civil(year, 1, 1) * 86400; }

bool is_odd_date(const DateRules& rules, std::int64_t t) {
  for (std::int32_t year : rules.odd_years) {
    std::int64_t start = year_start(year);
    if (start <= t && t < start + 86400) return true;
  }
  return rules.before_year && t < year_start(*rules.before_year);
}

std::optional<std::int64_t> choose_taken_at(const DateRules& rules, std::optional<std::int64_t> camera,
                                            std::int64_t file) {
  if (camera && !is_odd_date(rules, *camera)) return camera;
  bool use_file = camera ? rules.file_when_odd : rules.file_when_none;
  if (use_file && !is_odd_date(rules, file)) return file;
  return std::nullopt;
}

void read_json(JsonRecordReader& r, DateRules& rules) {
  rules = default_date_rules();
  r.name(DateRules::json_name);
  for_each_json_field(rules, [&r](std::string_view key, auto& value) { r.defaulted(key, value); });
}

std::string date_rules_to_json(const DateRules& rules) { return to_json(rules); }

Result<DateRules> date_rules_from_json(std::string_view text) { return read_json_text<DateRules>(text); }

}  // namespace moxel::core
