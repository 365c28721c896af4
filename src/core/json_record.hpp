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
// own keys, so two records sharing a group of counts declare the group once.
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
};

template <class R, class T>
struct JsonInline {
  T R::*member;
};

template <class R, class T>
constexpr JsonField<R, T> json_field(std::string_view key, T R::*member) {
  return {key, member};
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

template <DeclaredRecord R>
void read_json(JsonRecordReader& reader, R& record) {
  reader.name(R::json_name);
  for_each_json_field(record, [&reader](std::string_view key, auto& value) {
    if constexpr (DefaultedRecord<R>) reader.defaulted(key, value);
    else reader.field(key, value);
  });
}

}  // namespace moxel::core
