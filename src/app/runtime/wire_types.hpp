// The shape of the JSON the back end reads and writes, as constant data made from the C++ types
// themselves. Each command's declaration carries the shapes of its argument and answer types, and
// the wire tests make the front end's types and the check of its calls from them (tests/wire): the
// program holds the shapes as data and none of the code that reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json_record.hpp"

namespace moxel::app {

// A value a body takes as whatever JSON it holds (the payload one page relays to the others),
// which the body reads itself: it stands in a declared record only to give the front end its type.
struct AnyJson {};

enum class WireKind : std::uint8_t {
  Void,
  Boolean,
  Number,
  String,
  Enum,
  Unknown,
  Optional,
  Array,
  Tuple,
  Map,
  Record
};

struct WireType;

// A field of a record, or an element of a tuple (with no key).
struct WireField {
  std::string_view key;
  const WireType* type = nullptr;
  bool inline_fields = false;  // a record whose fields stand in its place (core::json_inline)
  bool object_only = false;    // a key the array form has no place for (core::json_object_key)
};

struct WireType {
  WireKind kind = WireKind::Void;
  const WireType* element = nullptr;    // of an Optional or an Array, a Map's values
  std::span<const WireField> fields{};  // of a Record, or the elements of a Tuple
  std::string_view name{};              // a Record's name in the front end; none for an argument record
  bool sparse = false;                  // a Record whose std::optional keys the front end may leave out
  std::span<const std::string_view> (*variants)() = nullptr;  // an Enum's words
};

// A record the front end sends with its std::optional keys often left out declares
// `static constexpr bool json_sparse = true`: in its TypeScript form those keys may be missing.
template <class R>
concept SparseRecord = requires {
  requires R::json_sparse;
};

template <class T>
constexpr WireType make_wire_type();

// The shape of T, one object per type (its address tells two records of one name apart). A record
// among them has a name (core::DeclaredRecord).
template <class T>
inline constexpr WireType kWireType = make_wire_type<T>();

namespace wire_detail {
template <class R>
constexpr WireType record_type();

// An argument record needs no name of its own.
template <class R>
inline constexpr WireType kArgumentRecord = record_type<R>();
}  // namespace wire_detail

// The shape of a declaration's argument record: named or not.
template <class Args>
constexpr const WireType* argument_wire_type() {
  if constexpr (core::DeclaredRecord<Args>) return &kWireType<Args>;
  else return &wire_detail::kArgumentRecord<Args>;
}

namespace wire_detail {
template <class R, class T>
constexpr WireField field_of(const core::JsonField<R, T>& field) {
  return WireField{field.key, &kWireType<T>, false, field.object_only};
}
template <class R, class T>
constexpr WireField field_of(const core::JsonInline<R, T>&) {
  return WireField{{}, argument_wire_type<T>(), true};
}
template <class R>
inline constexpr auto kFields = std::apply(
    [](const auto&... field) { return std::array<WireField, sizeof...(field)>{field_of(field)...}; }, R::json_fields());

template <class Tuple, std::size_t... I>
constexpr auto elements_of(std::index_sequence<I...>) {
  return std::array<WireField, sizeof...(I)>{WireField{{}, &kWireType<std::tuple_element_t<I, Tuple>>, false}...};
}
template <class Tuple>
inline constexpr auto kElements = elements_of<Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>{});

template <class R>
constexpr WireType record_type() {
  static_assert(core::JsonFieldList<R>, "a record on the wire declares its fields (core/json_record.hpp)");
  WireType type{.kind = WireKind::Record, .fields = kFields<R>};
  if constexpr (core::DeclaredRecord<R>) type.name = R::json_name;
  type.sparse = SparseRecord<R>;
  return type;
}
}  // namespace wire_detail

template <class T>
constexpr WireType make_wire_type() {
  using namespace core::json_detail;
  // A command that answers nothing sends null, which the front end awaits and drops.
  if constexpr (std::is_void_v<T>) return WireType{.kind = WireKind::Void};
  else if constexpr (std::is_same_v<T, bool>) return WireType{.kind = WireKind::Boolean};
  else if constexpr (std::is_arithmetic_v<T>) return WireType{.kind = WireKind::Number};
  else if constexpr (std::is_enum_v<T>)
    return WireType{.kind = WireKind::Enum, .variants = +[] { return json_variants(T{}); }};
  // The front end sends one of the set's words; the back end takes any text there.
  else if constexpr (core::is_open_word<T>::value) return make_wire_type<typename T::word_type>();
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>)
    return WireType{.kind = WireKind::String};
  else if constexpr (std::is_same_v<T, AnyJson>) return WireType{.kind = WireKind::Unknown};
  else if constexpr (is_optional<T>::value)
    return WireType{.kind = WireKind::Optional, .element = &kWireType<typename T::value_type>};
  else if constexpr (is_vector<T>::value)
    return WireType{.kind = WireKind::Array, .element = &kWireType<typename T::value_type>};
  else if constexpr (is_std_array<T>::value || is_tuple_like<T>::value)
    return WireType{.kind = WireKind::Tuple, .fields = wire_detail::kElements<T>};
  else if constexpr (is_map<T>::value)
    return WireType{.kind = WireKind::Map, .element = &kWireType<typename T::mapped_type>};
  else if constexpr (core::DeclaredRecord<T>) return wire_detail::record_type<T>();
  else
    static_assert(core::DeclaredRecord<T>,
                  "a record on the wire declares its fields and its name (core/json_record.hpp)");
}

}  // namespace moxel::app
