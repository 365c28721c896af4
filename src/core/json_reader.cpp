/*
 * Turns JSON text into a tree and reads typed values out of it, answering with an error sentence
 * when the text or a value does not fit. Parsing also notes repeated keys, which the finished tree
 * no longer shows. A JsonValue points into the tree, so the document must outlive it. The
 * json_detail readers return false and fill `error`; a record reader keeps the earliest error of
 * its fields until finish reports it. CommandArgs wraps such an error in the command's and key's
 * names, unless it is a marked refusal.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/shown_value.hpp"
#include "core/text.hpp"

namespace moxel::core {

namespace {

// Leads a refusal's sentence in a reader error. A control character no reader error otherwise
// begins with: the errors that quote a value read quote it after their own words.
constexpr std::string_view kRefusalMark = "\x1e";

using Json = nlohmann::ordered_json;

// Missing fields rank after every error found at a key.
constexpr std::size_t kMissingBase = std::numeric_limits<std::size_t>::max() / 2;

// Escapes the quote, the backslash and three control characters after shown_value has run, so that
// the quoted text stays on one line at those characters and its end is clear.
std::string quoted_for_error(std::string_view text) {
  std::string out = "\"";
  for (char c : shown_value(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_type(JsonValue v, std::string_view what) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(what);
}

// Two names read "`a` or `b`", three read "one of `a`, `b`, `c`".
std::string names_list(std::span<const std::string_view> names) {
  auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::optional<std::size_t> variant_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

bool JsonValue::is_null() const { return node_->is_null(); }
bool JsonValue::is_array() const { return node_->is_array(); }
bool JsonValue::is_object() const { return node_->is_object(); }
// nlohmann gives a string, number or boolean the size 1, so anything but an array or object is
// answered with 0 here; the record reader relies on that for values of the wrong kind.
std::size_t JsonValue::size() const { return node_->is_array() || node_->is_object() ? node_->size() : 0; }
// The index is not checked: the value must be an array and `i` below size().
JsonValue JsonValue::element(std::size_t i) const { return JsonValue((*node_)[i]); }

// Searches the keys one by one, since the ordered tree keeps them as the text had them. The
// position returned with the value lets a record reader tell which of two errors came first in the
// text.
std::optional<std::pair<JsonValue, std::size_t>> JsonValue::member(std::string_view key) const {
  if (!node_->is_object()) return std::nullopt;
  std::size_t position = 0;
  for (const auto& [name, value] : node_->items()) {
    if (name == key) return std::make_pair(JsonValue(value), position);
    ++position;
  }
  return std::nullopt;
}

// Needs an object and `i` below size(). The key is a view into the tree, not a copy.
std::pair<std::string_view, JsonValue> JsonValue::member_at(std::size_t i) const {
  auto it = node_->begin();
  std::advance(it, static_cast<std::ptrdiff_t>(i));
  return {std::string_view(it.key()), JsonValue(*it)};
}

std::string describe_json_value(JsonValue value) {
  const Json& node = value.node();
  switch (node.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return node.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(node.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(node.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_json_number(node.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_for_error(node.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by binary or discarded nodes, which a successful parse of JSON text does not
    // produce.
    default: return "bytes";
  }
}

namespace json_detail {

bool read_bool(JsonValue v, bool& out, std::string& error) {
  if (!v.node().is_boolean()) {
    error = invalid_type(v, "a boolean");
    return false;
  }
  out = v.node().get<bool>();
  return true;
}

bool read_signed(JsonValue v, std::int64_t min, std::int64_t max, std::string_view width, std::int64_t& out,
                 std::string& error) {
  const Json& node = v.node();
  // The unsigned test must come first: is_number_integer is also true for unsigned nodes, and
  // reading 2^63 or more as a signed number would turn it negative. The parser stores every
  // non-negative integer as unsigned, so this branch takes the ordinary positive numbers. It
  // compares with `max` alone, which holds as long as `min` is not above 0 and `max` is not
  // negative.
  if (node.is_number_unsigned()) {
    const auto n = node.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) {
      error = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(width);
      return false;
    }
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (node.is_number_integer()) {
    const auto n = node.get<std::int64_t>();
    if (n < min || n > max) {
      error = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(width);
      return false;
    }
    out = n;
    return true;
  }
  // A number written with a fraction or exponent is a floating point node, so 3.0 ends here as a
  // wrong type although its value is whole.
  error = invalid_type(v, width);
  return false;
}

bool read_unsigned(JsonValue v, std::uint64_t max, std::string_view width, std::uint64_t& out, std::string& error) {
  const Json& node = v.node();
  if (node.is_number_unsigned()) {
    const auto n = node.get<std::uint64_t>();
    if (n > max) {
      error = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(width);
      return false;
    }
    out = n;
    return true;
  }
  // Only signed nodes get this far, which from parsed text means negative numbers; a tree built in
  // code may also hold a non-negative one.
  if (node.is_number_integer()) {
    const auto n = node.get<std::int64_t>();
    // Tested before the cast below, which would turn -1 into 2^64 - 1 and let it pass under the
    // largest `max`.
    if (n < 0) {
      error = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(width);
      return false;
    }
    if (static_cast<std::uint64_t>(n) > max) {
      error = "invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(width);
      return false;
    }
    out = static_cast<std::uint64_t>(n);
    return true;
  }
  error = invalid_type(v, width);
  return false;
}

// Whole numbers are taken too, so 2 reads as 2.0. Above 2^53 an integer may be rounded to the
// nearest double, without an error.
bool read_double(JsonValue v, std::string_view width, double& out, std::string& error) {
  const Json& node = v.node();
  if (node.is_number_float()) {
    out = node.get<double>();
  } else if (node.is_number_unsigned()) {
    out = static_cast<double>(node.get<std::uint64_t>());
  } else if (node.is_number_integer()) {
    out = static_cast<double>(node.get<std::int64_t>());
  } else {
    error = invalid_type(v, width);
    return false;
  }
  return true;
}

bool read_string(JsonValue v, std::string_view what, std::string& out, std::string& error) {
  if (!v.node().is_string()) {
    error = invalid_type(v, what);
    return false;
  }
  out = v.node().get<std::string>();
  return true;
}

// With `any_case` only the word read is lowered, so `names` must be in lower case to be found. A
// value that is no string gets the ordinary type error; an unknown word gets `refusal` behind the
// mark, which refused_sentence later recognises. `index` is written only on success.
bool read_word(JsonValue v, std::span<const std::string_view> names, std::string_view refusal, bool any_case,
               std::size_t& index, std::string& error) {
  std::string word;
  if (!read_string(v, "a string", word, error)) return false;
  auto found = variant_index(names, any_case ? to_lower_ascii(word) : word);
  if (!found) {
    error = std::string(kRefusalMark) + std::string(refusal);
    return false;
  }
  index = *found;
  return true;
}

// Takes a variant without data in two forms: the plain string "a", or a map with that one key and
// a null value, {"a": null}. {"a": 1} fails because the value must be empty, and {} or a map of
// two keys because the choice would be unclear.
bool read_variant(JsonValue v, std::span<const std::string_view> names, std::size_t& index, std::string& error) {
  const Json& node = v.node();
  auto unknown = [&](std::string_view name) {
    return "unknown variant `" + shown_value(name) + "`, expected " + names_list(names);
  };
  if (node.is_string()) {
    const auto& name = node.get_ref<const std::string&>();
    auto found = variant_index(names, name);
    if (!found) {
      error = unknown(name);
      return false;
    }
    index = *found;
    return true;
  }
  if (node.is_object()) {
    // Checked before member_at(0), which needs at least one member.
    if (node.size() != 1) {
      error = "invalid value: map, expected map with a single key";
      return false;
    }
    auto [name, value] = v.member_at(0);
    auto found = variant_index(names, name);
    if (!found) {
      error = unknown(name);
      return false;
    }
    if (!value.is_null()) {
      error = invalid_type(value, "unit");
      return false;
    }
    index = *found;
    return true;
  }
  error = invalid_type(v, "string or map");
  return false;
}

bool expect_array(JsonValue v, std::string_view what, std::size_t& size, std::string& error) {
  if (!v.is_array()) {
    error = invalid_type(v, what);
    return false;
  }
  size = v.size();
  return true;
}

bool expect_object(JsonValue v, std::string_view what, std::string& error) {
  if (!v.is_object()) {
    error = invalid_type(v, what);
    return false;
  }
  return true;
}

std::string invalid_length(std::size_t n, std::string_view what) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(what);
}

std::string tuple_expectation(std::size_t size) { return "a tuple of size " + std::to_string(size); }

}  // namespace json_detail

JsonRecordReader& JsonRecordReader::name(std::string_view record_name) {
  // The name is kept as a view when the member is one, and is used again by finish, so the
  // caller's text should outlive the reader.
  name_ = record_name;
  if (!value_.is_object() && !value_.is_array()) {
    error_text_ = invalid_type(value_, "struct " + std::string(record_name));
    // Position 0 is the earliest there is, so neither fail_at nor the short-array case in locate
    // can replace this error later.
    error_position_ = 0;
    done_ = true;
  }
  return *this;
}

std::optional<std::pair<JsonValue, std::size_t>> JsonRecordReader::locate(std::string_view key, bool object_missing_ok,
                                                                          bool array_missing_ok) {
  // Counts every field asked for, found or not. For an array the count is the field's place, so
  // the fields must be asked for in the order of the array's elements.
  const std::size_t index = fields_++;
  if (value_.is_object()) {
    if (auto found = value_.member(key)) return found;
    // Ranks by field order behind errors at keys: with the third field missing (kMissingBase + 2)
    // and a bad value at key 5, finish reports the bad value.
    if (!object_missing_ok) fail_at(kMissingBase + index, "missing field `" + std::string(key) + "`");
    return std::nullopt;
  }
  if (index < value_.size()) return std::make_pair(value_.element(index), index);
  // The shortage ranks just behind the last element present: in an array of 2, errors at elements
  // 0 and 1 win over it. The text is left empty because the number of fields, which the sentence
  // names, is known only once all have been asked for.
  if (!array_missing_ok && value_.size() < error_position_) {
    error_position_ = value_.size();
    error_text_.clear();
    error_is_short_array_ = true;
  }
  return std::nullopt;
}

void JsonRecordReader::fail_at(std::size_t position, std::string text) {
  // The smallest position wins, and at equal positions the error noted first stays.
  if (position >= error_position_) return;
  error_position_ = position;
  error_text_ = std::move(text);
  error_is_short_array_ = false;
}

bool JsonRecordReader::finish() {
  // The largest size_t stands for "no error yet". Only then are surplus elements looked at, so a
  // bad element is reported before an array that is too long. Call this after the last field: with
  // 3 fields asked for, an array of 5 is refused, but asked earlier the count would be too low.
  if (error_position_ == std::numeric_limits<std::size_t>::max()) {
    if (value_.is_array() && value_.size() > fields_) {
      error_ = json_detail::invalid_length(value_.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  if (error_is_short_array_) {
    error_ = json_detail::invalid_length(
        value_.size(), "struct " + std::string(name_) + " with " + std::to_string(fields_) + " elements");
  } else {
    error_ = std::move(error_text_);
  }
  return false;
}

JsonDocument::JsonDocument(std::unique_ptr<nlohmann::ordered_json> tree) : tree_(std::move(tree)) {}
// Moving hands over the pointer and leaves the nodes where they are, so values read from the
// document stay valid while its new owner lives. These are defined here because deleting the tree
// needs the complete nlohmann type.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

Result<JsonDocument> JsonDocument::parse(std::string_view text) {
  // One set of keys for each object still open, the innermost last, so the same key in two sibling
  // objects is no repeat: {"a":{"x":1},"b":{"x":2}} passes.
  std::vector<std::set<std::string>> keys_seen;
  std::optional<std::string> repeated;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys_seen.emplace_back(); break;
      case Json::parse_event_t::object_end: keys_seen.pop_back(); break;
      case Json::parse_event_t::key:
        if (!keys_seen.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // True keeps every value in the tree; the callback only watches.
    return true;
  };
  try {
    auto tree = std::make_unique<Json>(Json::parse(text.begin(), text.end(), watch));
    // Looked at after the whole text has parsed, so a syntax error anywhere is reported ahead of a
    // repeated key.
    if (repeated) return json_to_db_error("duplicate field `" + shown_value(*repeated) + "`");
    return JsonDocument(std::move(tree));
  } catch (const Json::exception& e) {
    return json_to_db_error(e.what());
  }
}

namespace {

// The nesting depth of a JSON text, counted without parsing, up to `most` + 1.
std::size_t nesting_depth(std::string_view text, std::size_t most) {
  // Brackets inside strings do not count: {"a":"[["} has depth 1. Opening and closing kinds are
  // not matched against each other, which is left to the parser.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // One level too many settles the answer, so the rest of the text is not read.
      if (deepest > most) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Status depth_within_limit(std::string_view text) {
  if (nesting_depth(text, kMaxArgumentDepth) <= kMaxArgumentDepth) return {};
  return CoreError::invalid("The request nests its values more than " + std::to_string(kMaxArgumentDepth) +
                            " levels deep.");
}

}  // namespace

Status check_argument_text(std::string_view text) {
  // Comes before the JSON check, so a text that is both too deep and malformed is answered with
  // the depth sentence.
  MOXEL_RETURN_IF_ERROR(depth_within_limit(text));
  // accept checks the syntax without building a tree or throwing; repeated keys pass here and are
  // noted only by parse_arguments.
  if (!Json::accept(text.begin(), text.end())) return CoreError::invalid("The request was not valid JSON.");
  return {};
}

// Looks at keys as well as values, at every level. It calls itself once per level, so its stack
// use follows the nesting, which parse_arguments limits to kMaxArgumentDepth.
bool holds_nul_text(JsonValue value) {
  const Json& node = value.node();
  if (node.is_string()) return node.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (node.is_array() || node.is_object()) {
    for (const auto& [key, element] : node.items()) {
      if (key.find('\0') != std::string::npos || holds_nul_text(JsonValue(element))) return true;
    }
  }
  return false;
}

Result<JsonDocument> JsonDocument::parse_arguments(std::string_view text) {
  MOXEL_RETURN_IF_ERROR(depth_within_limit(text));
  // The parser keeps one value of a repeated key, so repeats are noted as they pass, under the
  // top-level key (the argument) they occur in.
  std::vector<std::set<std::string>> keys_seen;
  // Unlike parse, a repeat does not fail the document. {"a":{"x":1,"x":2},"b":3} notes "duplicate
  // field `x`" under "a" and nothing under "b".
  std::map<std::string, std::string, std::less<>> repeated;
  std::string argument;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: keys_seen.emplace_back(); break;
      case Json::parse_event_t::object_end: keys_seen.pop_back(); break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        // Depth 1 is a key of the outermost object. It is set before the repeat test, so a
        // repeated argument is noted under its own name, and deeper keys count towards the
        // argument last seen.
        if (depth == 1) argument = key;
        if (!keys_seen.back().insert(key).second)
          repeated.try_emplace(argument, "duplicate field `" + shown_value(key) + "`");
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    JsonDocument document(std::make_unique<Json>(Json::parse(text.begin(), text.end(), watch)));
    document.repeated_ = std::move(repeated);
    return document;
  } catch (const Json::exception& e) {
    return CoreError::invalid(e.what());
  }
}

// A key that is present with null is found; none means that the key is absent or the arguments are
// no object.
std::optional<JsonValue> CommandArgs::lookup(std::string_view key) const {
  auto found = args_.member(key);
  if (!found) return std::nullopt;
  return found->first;
}

std::string CommandArgs::missing_key(std::string_view key) const {
  return "command " + command_ + " missing required key " + std::string(key);
}

// Returns a view into `error` without the mark, so the caller must keep that text alive. An error
// shorter than the mark, even an empty one, is simply unmarked.
std::optional<std::string_view> refused_sentence(std::string_view error) {
  if (error.substr(0, kRefusalMark.size()) != kRefusalMark) return std::nullopt;
  return error.substr(kRefusalMark.size());
}

std::string_view reader_error_text(std::string_view error) { return refused_sentence(error).value_or(error); }

std::string CommandArgs::invalid_args(std::string_view key, std::string_view reader_error) const {
  // A word the user's screen may send but this program does not take is answered in the
  // program's own sentence; any other failure is a malformed call, named as such.
  if (auto sentence = refused_sentence(reader_error)) return std::string(*sentence);
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reader_error);
}

}  // namespace moxel::core
