// The compact JSON form of the records the back end answers and sends: keys in declared order,
// every key written, none as null, shortest round-trip numbers.
//
// A record's form is one function found by argument-dependent lookup:
//
//   void write_json(JsonWriter& w, const ScanDone& r) {
//     w.object().field("folders", r.folders).field("found", r.found);
//   }
//
// `field` takes any value `write_value` takes: integers, floats (a float as 32-bit, a double as
// 64-bit), bool, text, std::optional (none is null), vectors and arrays, pairs and tuples (JSON
// arrays), unit enumerations and nested records. A unit enumeration `E` is written by name; it
// provides `std::span<const std::string_view> json_variants(E)` listing its names by underlying
// value 0, 1, 2, …
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace moxel::core {

class JsonObjectWriter;

class JsonWriter {
 public:
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // Non-finite values are written as null; whole values keep ".0".
  void number(double value);
  void number(float value);
  // Ill-formed UTF-8 sequences are written as U+FFFD.
  void string(std::string_view value);
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  // Opens an object that is closed when the returned writer goes out of scope.
  JsonObjectWriter object();

  // Room for `bytes` more of text: a large answer whose size is known roughly is then written
  // without the copies of a growing buffer.
  void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool after_value_ = false;
};

template <class T>
void write_value(JsonWriter& w, const T& value);

class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(JsonWriter& w) : w_(&w) { w.begin_object(); }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;
  ~JsonObjectWriter() { w_->end_object(); }

  template <class T>
  JsonObjectWriter& field(std::string_view name, const T& value) {
    w_->key(name);
    write_value(*w_, value);
    return *this;
  }
  JsonObjectWriter& field(std::string_view name, const char* value) {
    w_->key(name);
    w_->string(value);
    return *this;
  }

 private:
  JsonWriter* w_;
};

inline JsonObjectWriter JsonWriter::object() { return JsonObjectWriter(*this); }

// A variant table built from an existing name function of an enumeration whose values run
// 0 … N-1, so the names are spelled once:
//   static const auto kNames = json_variant_table<TaskKind, 14>(task_kind_name);
template <class E, std::size_t N>
std::array<std::string_view, N> json_variant_table(std::string_view (*name)(E)) {
  std::array<std::string_view, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = name(static_cast<E>(i));
  return names;
}

// The shortest text that reads back as the same value, as the writer puts it (no null handling).
std::string format_json_number(double value);
std::string format_json_number(float value);

// Standard Base64 with padding, no line breaks: binary data inside a record.
std::string base64_encode(std::span<const std::uint8_t> bytes);

namespace json_detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple_like : std::false_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};
template <class... Ts>
struct is_tuple_like<std::tuple<Ts...>> : std::true_type {};
}  // namespace json_detail

template <class T>
void write_value(JsonWriter& w, const T& value) {
  using namespace json_detail;
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_enum_v<T>) {
    w.string(json_variants(value)[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(std::string_view(value));
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_value(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (is_vector<T>::value || is_std_array<T>::value) {
    w.begin_array();
    for (const auto& element : value) write_value(w, element);
    w.end_array();
  } else if constexpr (is_tuple_like<T>::value) {
    w.begin_array();
    std::apply([&w](const auto&... elements) { (write_value(w, elements), ...); }, value);
    w.end_array();
  } else {
    write_json(w, value);
  }
}

// The whole JSON text of one value.
template <class T>
std::string to_json(const T& value) {
  JsonWriter w;
  write_value(w, value);
  return w.take();
}

}  // namespace moxel::core
