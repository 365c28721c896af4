#include "core/date_rules.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace moxel::core {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads the four fields of the rules from SAX events, refusing what the stored form never holds.
class DateRulesReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit DateRulesReader(DateRules& out) : out_(out) {}

  std::string error;

  bool null() override {
    if (ignoring()) return true;
    if (depth_ == 1 && field_ == Field::BeforeYear) {
      out_.before_year = std::nullopt;
      return true;
    }
    return fail("invalid type: null");
  }
  bool boolean(bool value) override {
    if (ignoring()) return true;
    if (depth_ == 1 && field_ == Field::FileWhenNone) {
      out_.file_when_none = value;
      return true;
    }
    if (depth_ == 1 && field_ == Field::FileWhenOdd) {
      out_.file_when_odd = value;
      return true;
    }
    return fail("invalid type: boolean");
  }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return ignoring() || fail("invalid value: integer `" + std::to_string(value) + "`, expected i32");
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override {
    return ignoring() || fail("invalid type: floating point number, expected i32");
  }
  bool string(string_t&) override { return ignoring() || fail("invalid type: string"); }
  bool binary(binary_t&) override { return ignoring() || fail("invalid type: binary"); }

  bool start_object(std::size_t) override {
    if (ignoring()) return skip_in();
    if (depth_ != 0) return fail("invalid type: map");
    depth_ = 1;
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return skip_out();
    depth_ = 0;
    return true;
  }
  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    Field field = Field::Unknown;
    if (name == "odd_years") field = Field::OddYears;
    else if (name == "before_year") field = Field::BeforeYear;
    else if (name == "file_when_none") field = Field::FileWhenNone;
    else if (name == "file_when_odd") field = Field::FileWhenOdd;
    if (field != Field::Unknown) {
      unsigned bit = 1u << static_cast<unsigned>(field);
      if (seen_ & bit) return fail("duplicate field `" + name + "`");
      seen_ |= bit;
    }
    field_ = field;
    return true;
  }
  bool start_array(std::size_t) override {
    if (ignoring()) return skip_in();
    if (depth_ == 1 && field_ == Field::OddYears) {
      out_.odd_years.clear();
      depth_ = 2;
      return true;
    }
    return fail("invalid type: sequence");
  }
  bool end_array() override {
    if (skip_depth_ > 0) return skip_out();
    depth_ = 1;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  enum class Field : unsigned { OddYears, BeforeYear, FileWhenNone, FileWhenOdd, Unknown };

  // Inside a value of a key that is not ours, or that value itself.
  bool ignoring() const { return skip_depth_ > 0 || (depth_ == 1 && field_ == Field::Unknown); }
  bool skip_in() {
    ++skip_depth_;
    return true;
  }
  bool skip_out() {
    --skip_depth_;
    return true;
  }
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  bool integer(std::int64_t value) {
    if (ignoring()) return true;
    if (depth_ == 0) return fail("invalid type: integer, expected a map");
    if (depth_ == 1 && field_ != Field::BeforeYear) return fail("invalid type: integer");
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
      return fail("invalid value: integer `" + std::to_string(value) + "`, expected i32");
    auto year = static_cast<std::int32_t>(value);
    if (depth_ == 2) out_.odd_years.push_back(year);
    else out_.before_year = year;
    return true;
  }

  DateRules& out_;
  int depth_ = 0;
  int skip_depth_ = 0;
  unsigned seen_ = 0;
  Field field_ = Field::Unknown;
};

}  // namespace

DateRules default_date_rules() { return DateRules{{1904, 1970, 1980, 2000}, 1980, true, true}; }

std::int64_t year_start(std::int32_t year) {
  std::int64_t y = static_cast<std::int64_t>(year) - 1;
  std::int64_t days = 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) - 719162;
  return days * 86400;
}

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

std::string date_rules_to_json(const DateRules& rules) {
  std::string out = "{\"odd_years\":[";
  for (std::size_t i = 0; i < rules.odd_years.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(rules.odd_years[i]);
  }
  out += "],\"before_year\":";
  out += rules.before_year ? std::to_string(*rules.before_year) : "null";
  out += ",\"file_when_none\":";
  out += rules.file_when_none ? "true" : "false";
  out += ",\"file_when_odd\":";
  out += rules.file_when_odd ? "true" : "false";
  out += '}';
  return out;
}

Result<DateRules> date_rules_from_json(std::string_view text) {
  DateRules rules = default_date_rules();
  DateRulesReader reader(rules);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return json_to_db_error(e.what());
  }
  if (!ok) return json_to_db_error(reader.error.empty() ? "invalid date rules" : reader.error);
  return rules;
}

}  // namespace moxel::core
