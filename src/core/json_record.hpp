// Records whose JSON form is declared once, as a list of keys and members: the same list writes
// the record, reads it, and describes it to the front end's generated types.
//
//   struct ScanDone {
//     std::uint64_t folders = 0;
//     std::uint64_t found = 0;
//     static constexpr std::string_view json_name = "ScanDone";
//     static constexpr auto json_fields() {
//       return std::tuple{core::json_field("folders", &ScanDone::folders),
//                         core::json_field("found", &ScanDone::found)};
//     }
//   };
//
// Fields are written and read in the declared order; a std::optional member is null when none and
// may be missing when read. A record that declares `static constexpr bool json_defaulted = true`
// reads a missing key as the member's default. `json_inline` puts the fields of a nested record among the record's
// own keys, so two records sharing a group of counts declare the group once. A record is read from
// its object or from an array of its fields in declared order; `json_object_key` declares an
// optional key that only the object form may hold.
#pragma once

#include <concepts>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::core {

template <class R, class T>
struct JsonField {
  std::string_view key;
  T R::*member;
  bool object_only = false;  // a key of the object form alone: it has no place in the array form
};

template <class R, class T>
struct JsonInline {
  T R::*member;
};

template <class R, class T>
constexpr JsonField<R, T> json_field(std::string_view key, T R::*member) {
  return {key, member};
}

// An optional key the object form may hold beyond the record's fields in order, which the array
// form does not have.
template <class R, class T>
constexpr JsonField<R, T> json_object_key(std::string_view key, T R::*member) {
  static_assert(json_detail::is_optional<T>::value, "a key of the object form alone may be missing");
  return {key, member, true};
}

template <class R, class T>
constexpr JsonInline<R, T> json_inline(T R::*member) {
  return {member};
}

// A record that lists its fields; argument records need no name of their own.
template <class T>
concept JsonFieldList = requires {
  T::json_fields();
};

// A record the front end knows by its name.
template <class T>
concept DeclaredRecord = JsonFieldList<T> && requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
};

template <class Record, class Visit>
void for_each_json_field(Record& record, Visit&& visit);

namespace json_detail {
template <class Record, class R, class T, class Visit>
void visit_json_field(Record& record, const JsonField<R, T>& field, Visit& visit) {
  visit(field.key, record.*(field.member));
}
template <class Record, class R, class T, class Visit>
void visit_json_field(Record& record, const JsonInline<R, T>& field, Visit& visit) {
  for_each_json_field(record.*(field.member), visit);
}
}  // namespace json_detail

// Calls `visit(key, member)` for each field in declared order; `Record` may be const.
template <class Record, class Visit>
void for_each_json_field(Record& record, Visit&& visit) {
  using R = std::remove_const_t<Record>;
  std::apply([&](const auto&... fields) { (json_detail::visit_json_field(record, fields, visit), ...); },
             R::json_fields());
}

template <DeclaredRecord R>
void write_json(JsonWriter& w, const R& record) {
  auto object = w.object();
  for_each_json_field(record, [&object](std::string_view key, const auto& value) { object.field(key, value); });
}

template <class T>
concept DefaultedRecord = requires {
  requires T::json_defaulted;
};

namespace json_detail {
template <class Outer, class Record>
void read_json_fields(JsonRecordReader& reader, Record& record);

template <class Outer, class Record, class R, class T>
void read_json_field(JsonRecordReader& reader, Record& record, const JsonField<R, T>& field) {
  T& value = record.*(field.member);
  if constexpr (is_optional<T>::value) {
    if (field.object_only) {
      reader.object_only(field.key, value);
      return;
    }
  }
  if constexpr (DefaultedRecord<Outer>) reader.defaulted(field.key, value);
  else reader.field(field.key, value);
}
template <class Outer, class Record, class R, class T>
void read_json_field(JsonRecordReader& reader, Record& record, const JsonInline<R, T>& field) {
  read_json_fields<Outer>(reader, record.*(field.member));
}

// The fields in declared order, those of an inlined record in its place; the outer record says
// whether a missing key takes its default.
template <class Outer, class Record>
void read_json_fields(JsonRecordReader& reader, Record& record) {
  std::apply([&](const auto&... fields) { (read_json_field<Outer>(reader, record, fields), ...); },
             Record::json_fields());
}
}  // namespace json_detail

template <DeclaredRecord R>
void read_json(JsonRecordReader& reader, R& record) {
  reader.name(R::json_name);
  json_detail::read_json_fields<R>(reader, record);
}

}  // namespace moxel::core
