// Reading records from JSON: command arguments and the copies the back end stores as text.
// Failures carry the texts the front end knows ("missing field `east`", "invalid length 3,
// expected struct Bounds with 4 elements", "unknown variant `Photo`, expected `photo` or `video`").
//
// A record's form is one function found by argument-dependent lookup; fields are declared in
// order, and the same declaration reads the object form and the array form (the fields in
// declared order, one element each):
//
//   void read_json(JsonRecordReader& r, Bounds& b) {
//     r.name("Bounds").field("south", b.south).field("west", b.west)
//         .field("north", b.north).field("east", b.east);
//   }
//
// `field` on a std::optional reads a missing key or null as none; any other field is required.
// `defaulted` keeps the value already in place when the key (or trailing array element) is
// missing: the reader starts from a default-constructed record, so records whose missing keys
// take defaults give those defaults in their member initialisers.
//
// Value types: bool, every integer width, float and double, std::string, std::filesystem::path
// (errors say "path string"), std::optional, std::vector, std::array, std::pair and std::tuple
// (fixed-size JSON arrays), std::map<std::string, T> (a JSON object), unit enumerations (a type
// `E` with `std::span<const std::string_view> json_variants(E)`, see json_writer.hpp) and records.
// An enumeration that stands for a choice among words the user's screens send may also name the
// sentence that refuses any other word, `std::string_view json_refusal(E)`: it is then read as a
// string, and a string outside its words fails with that sentence, which a command answers alone
// (`refused_sentence`) rather than inside the "invalid args" frame of a malformed call. Such an
// enumeration whose words are taken in any case of ASCII letters also declares
// `bool json_any_case(E)`. Where another word has a meaning of its own, the argument is a
// `core::OpenWord<E>` (open_word.hpp): any text reads, and the command says what it does.
// The record functions are found by argument-dependent lookup, so for a type of another module
// they are declared in that type's namespace.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/core_error.hpp"
#include "core/json_writer.hpp"
#include "core/open_word.hpp"

namespace moxel::core {

// A view of one parsed JSON value; the document it points into must outlive it.
class JsonValue {
 public:
  explicit JsonValue(const nlohmann::ordered_json& node) : node_(&node) {}
  bool is_null() const;
  bool is_array() const;
  bool is_object() const;
  std::size_t size() const;                // elements of an array, keys of an object
  JsonValue element(std::size_t i) const;  // array element
  // The value under a key of an object and the key's position among the object's keys.
  std::optional<std::pair<JsonValue, std::size_t>> member(std::string_view key) const;
  // The key and value at a position of an object.
  std::pair<std::string_view, JsonValue> member_at(std::size_t i) const;
  const nlohmann::ordered_json& node() const { return *node_; }

 private:
  const nlohmann::ordered_json* node_;
};

// The description of a found value inside an error text: "null", "integer `5`", "map", …
std::string describe_json_value(JsonValue value);

namespace json_detail {
// Each returns false and sets `error` when the value does not fit.
bool read_bool(JsonValue v, bool& out, std::string& error);
bool read_signed(JsonValue v, std::int64_t min, std::int64_t max, std::string_view width, std::int64_t& out,
                 std::string& error);
bool read_unsigned(JsonValue v, std::uint64_t max, std::string_view width, std::uint64_t& out, std::string& error);
bool read_double(JsonValue v, std::string_view width, double& out, std::string& error);
bool read_string(JsonValue v, std::string_view what, std::string& out, std::string& error);
bool read_variant(JsonValue v, std::span<const std::string_view> names, std::size_t& index, std::string& error);
// A word outside `names`: the refusal's sentence, marked as one (see `refused_sentence`).
bool read_word(JsonValue v, std::span<const std::string_view> names, std::string_view refusal, bool any_case,
               std::size_t& index, std::string& error);

template <class T>
concept RefusingWords = std::is_enum_v<T> && requires {
  json_refusal(T{});
};
// Checks that the value is an array (or object, for maps) and gives its size.
bool expect_array(JsonValue v, std::string_view what, std::size_t& size, std::string& error);
bool expect_object(JsonValue v, std::string_view what, std::string& error);
std::string invalid_length(std::size_t n, std::string_view what);
std::string tuple_expectation(std::size_t size);

template <class T>
constexpr std::string_view width_name() {
  if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

template <class T>
struct is_map : std::false_type {};
template <class T, class C, class A>
struct is_map<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace json_detail

template <class T>
bool read_value(JsonValue v, T& out, std::string& error);

// The sentence of a reader error that refuses a word (see `json_refusal` above); none for any other
// error. The mark it is found by leads the error, where no value that was read can stand.
std::optional<std::string_view> refused_sentence(std::string_view error);
// The error as a person reads it: a refusal's sentence, else the error as it is.
std::string_view reader_error_text(std::string_view error);

// Reads the fields of one record from its object or array form. Record functions declare the
// fields in order; the first error (by the key's place in the object or the element's in the
// array, then missing fields in declared order) is kept and the rest of the declarations do nothing.
class JsonRecordReader {
 public:
  JsonRecordReader(JsonValue value, std::string& error) : value_(value), error_(error) {}

  // The record's name for error texts; checks that the value is an object or an array.
  JsonRecordReader& name(std::string_view record_name);

  template <class T>
  JsonRecordReader& field(std::string_view key, T& out) {
    return read_field(key, out, json_detail::is_optional<T>::value, false);
  }
  template <class T>
  JsonRecordReader& defaulted(std::string_view key, T& out) {
    return read_field(key, out, true, true);
  }
  // A key of the object form only: it has no place in the array form and may be missing.
  template <class T>
  JsonRecordReader& object_only(std::string_view key, std::optional<T>& out) {
    if (done_ || !value_.is_object()) return *this;
    auto found = value_.member(key);
    if (!found) return *this;
    std::string text;
    if (!read_value(found->first, out, text)) fail_at(found->second, std::move(text));
    return *this;
  }
  // Whether the object form holds the key with a value other than null (never the array form).
  bool has_key(std::string_view key) const {
    if (!value_.is_object()) return false;
    auto found = value_.member(key);
    return found && !found->first.is_null();
  }

  // Ends the read: the array-length checks that need the field count. True when nothing failed.
  bool finish();

 private:
  // The field's value and its position (key position, or array index); none when it is absent,
  // after recording the error an absent required field makes.
  std::optional<std::pair<JsonValue, std::size_t>> locate(std::string_view key, bool object_missing_ok,
                                                          bool array_missing_ok);
  void fail_at(std::size_t position, std::string text);

  template <class T>
  JsonRecordReader& read_field(std::string_view key, T& out, bool object_missing_ok, bool array_missing_ok) {
    if (done_) return *this;
    auto found = locate(key, object_missing_ok, array_missing_ok);
    if (!found) return *this;
    std::string text;
    if (!read_value(found->first, out, text)) fail_at(found->second, std::move(text));
    return *this;
  }

  JsonValue value_;
  std::string& error_;
  std::string_view name_;
  bool done_ = false;  // the value is no record at all
  std::size_t fields_ = 0;
  // The error kept so far and where it arose; an array too short for a required field is
  // worded at the end, when the field count is known.
  std::size_t error_position_ = std::numeric_limits<std::size_t>::max();
  std::string error_text_;
  bool error_is_short_array_ = false;
};

template <class T>
bool read_value(JsonValue v, T& out, std::string& error) {
  using namespace json_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v, out, error);
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (!read_double(v, width_name<T>(), d, error)) return false;
    // From half a step above the largest float on, the nearest float is the infinity of that sign.
    constexpr double kOverflow = std::is_same_v<T, float> ? 0x1.ffffffp127 : std::numeric_limits<double>::infinity();
    if (d >= kOverflow) out = std::numeric_limits<T>::infinity();
    else if (d <= -kOverflow) out = -std::numeric_limits<T>::infinity();
    else out = static_cast<T>(d);
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t n = 0;
    if (!read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), width_name<T>(), n, error))
      return false;
    out = static_cast<T>(n);
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t n = 0;
    if (!read_unsigned(v, std::numeric_limits<T>::max(), width_name<T>(), n, error)) return false;
    out = static_cast<T>(n);
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    std::size_t index = 0;
    if constexpr (RefusingWords<T>) {
      if (!read_word(v, json_variants(T{}), json_refusal(T{}), words_in_any_case<T>(), index, error)) return false;
    } else if (!read_variant(v, json_variants(T{}), index, error)) {
      return false;
    }
    out = static_cast<T>(index);
    return true;
  } else if constexpr (is_open_word<T>::value) {
    std::string text;
    if (!read_string(v, "a string", text, error)) return false;
    out = T::of_text(text);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v, "a string", out, error);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    std::string text;
    if (!read_string(v, "path string", text, error)) return false;
    out = std::filesystem::path(std::move(text));
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(v, inner, error)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (is_vector<T>::value) {
    std::size_t size = 0;
    if (!expect_array(v, "a sequence", size, error)) return false;
    T items;
    items.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      typename T::value_type item{};
      if (!read_value(v.element(i), item, error)) return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  } else if constexpr (is_std_array<T>::value || is_tuple_like<T>::value) {
    constexpr std::size_t kCount = std::tuple_size_v<T>;
    std::size_t size = 0;
    if (!expect_array(v, tuple_expectation(kCount), size, error)) return false;
    T result{};
    bool ok = true;
    std::size_t index = 0;
    std::apply(
        [&](auto&... elements) {
          ((ok = ok && (index < size ? read_value(v.element(index), elements, error)
                                     : (error = invalid_length(index, tuple_expectation(kCount)), false)),
            ++index),
           ...);
        },
        result);
    if (!ok) return false;
    if (size > kCount) {
      error = invalid_length(size, "fewer elements in array");
      return false;
    }
    out = std::move(result);
    return true;
  } else if constexpr (is_map<T>::value) {
    if (!expect_object(v, "a map", error)) return false;
    T result;
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto [key, element] = v.member_at(i);
      typename T::mapped_type item{};
      if (!read_value(element, item, error)) return false;
      result.insert_or_assign(std::string(key), std::move(item));
    }
    out = std::move(result);
    return true;
  } else {
    T record{};
    JsonRecordReader reader(v, error);
    read_json(reader, record);
    if (!reader.finish()) return false;
    out = std::move(record);
    return true;
  }
}

// The deepest nesting of arrays and objects a command's arguments may have. Deeper trees would be
// copied and written out recursively, which a hostile body could use to overflow the stack.
inline constexpr std::size_t kMaxArgumentDepth = 64;

// Whether a command body can be read at all: valid JSON (strict: UTF-8 throughout, no lone
// surrogates, no number out of range, nothing after the value), nested at most kMaxArgumentDepth
// deep. A value other than an object is readable: it names no arguments. The error is the
// sentence for the caller.
Status check_argument_text(std::string_view text);

// Whether any text inside the value holds a NUL character, which no path or name may hold.
bool holds_nul_text(JsonValue value);

// A parsed stored text; owns the tree that its root points into.
class JsonDocument {
 public:
  // White space may surround the value, nothing else may follow it. A stored copy is written
  // only by our own writer, so an object with a key twice is damaged and the text is refused
  // ("duplicate field `k`").
  static Result<JsonDocument> parse(std::string_view text);
  // The body of a command call. A key given twice anywhere inside an argument refuses that
  // argument when it is read (see `repeated_keys`); the parsed tree keeps only one of the values,
  // so the call must never run on it.
  static Result<JsonDocument> parse_arguments(std::string_view text);
  JsonValue root() const { return JsonValue(*tree_); }
  // For each top-level key whose value (or the key itself) repeats a key: the reader's text for
  // the first repeat, "duplicate field `k`".
  const std::map<std::string, std::string, std::less<>>& repeated_keys() const { return repeated_; }

  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

 private:
  explicit JsonDocument(std::unique_ptr<nlohmann::ordered_json> tree);
  std::unique_ptr<nlohmann::ordered_json> tree_;
  std::map<std::string, std::string, std::less<>> repeated_;
};

// Reads a stored copy (settings, stored recipes) from its text.
template <class T>
Result<T> read_json_text(std::string_view text) {
  auto document = JsonDocument::parse(text);
  if (!document) return std::move(document).error();
  T out{};
  std::string error;
  // A stored record that cannot be read is a fault of the library data, not of user input.
  if (!read_value(document->root(), out, error)) return json_to_db_error(reader_error_text(error));
  return out;
}

// The named arguments of one command call. The first failure is kept as the sentence the front
// end gets ("invalid args `bounds` for command `list_photos`: …", "command x missing required key
// y"); later reads do nothing.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, JsonValue args) : command_(command), args_(args) {}
  CommandArgs(std::string_view command, const nlohmann::ordered_json& args) : CommandArgs(command, JsonValue(args)) {}
  // Over a parsed call body: an argument that repeated a key is refused when it is read.
  CommandArgs(std::string_view command, const JsonDocument& body)
      : command_(command), args_(body.root()), repeated_(&body.repeated_keys()) {}

  template <class T>
  CommandArgs& required(std::string_view key, T& out) {
    if (error_) return *this;
    auto value = lookup(key);
    if (!value) {
      error_ = missing_key(key);
      return *this;
    }
    read_into(key, *value, out);
    return *this;
  }

  // A missing key or null is none.
  template <class T>
  CommandArgs& optional(std::string_view key, std::optional<T>& out) {
    if (error_) return *this;
    auto value = lookup(key);
    if (!value) {
      out.reset();
      return *this;
    }
    read_into(key, *value, out);
    return *this;
  }

  bool ok() const { return !error_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<JsonValue> lookup(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  std::string invalid_args(std::string_view key, std::string_view reader_error) const;

  template <class T>
  void read_into(std::string_view key, JsonValue value, T& out) {
    if (repeated_) {
      if (auto found = repeated_->find(key); found != repeated_->end()) {
        error_ = invalid_args(key, found->second);
        return;
      }
    }
    T read{};
    std::string text;
    if (!read_value(value, read, text)) {
      error_ = invalid_args(key, text);
      return;
    }
    out = std::move(read);
  }

  std::string command_;
  JsonValue args_;
  const std::map<std::string, std::string, std::less<>>* repeated_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace moxel::core
