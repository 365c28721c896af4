// The TypeScript form of the JSON the back end reads and writes, from the C++ types themselves: the
// front end's types of arguments, answers and event payloads are generated from these forms.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.hpp"

namespace moxel::app {

// A value a body takes as whatever JSON it holds (the payload one page relays to the others),
// which the body reads itself: it stands in a declared record only to give the front end its type.
struct AnyJson {};

// One argument a declared record asks for, in the words the check of the front end's calls reads.
struct ArgumentRead {
  std::string key;
  bool required = false;  // a missing key fails the call; an optional one may also be null
  std::string form;
};

// The JSON form an argument of type T takes, in the front end's type words: "number", "string",
// "boolean", "number[]", "number | null", "record" (an object, or its array form), "tuple", "map",
// "unknown" (any JSON).
template <class T>
std::string argument_form() {
  using namespace core::json_detail;
  if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_arithmetic_v<T>) return "number";
  else if constexpr (std::is_enum_v<T> || std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>)
    return "string";
  else if constexpr (std::is_same_v<T, AnyJson>) return "unknown";
  else if constexpr (is_optional<T>::value) return argument_form<typename T::value_type>() + " | null";
  else if constexpr (is_vector<T>::value) {
    const std::string element = argument_form<typename T::value_type>();
    return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
  } else if constexpr (is_std_array<T>::value || is_tuple_like<T>::value) return "tuple";
  else if constexpr (is_map<T>::value) return "map";
  else return "record";
}

// The arguments of a declared record in reading order: a std::optional field is optional (and may
// be null), any other required; an inline record's fields stand in its place.
template <class Args>
std::vector<ArgumentRead> argument_reads() {
  std::vector<ArgumentRead> reads;
  Args args{};
  core::for_each_json_field(args, [&reads](std::string_view key, auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    if constexpr (core::json_detail::is_optional<T>::value)
      reads.push_back(ArgumentRead{std::string(key), false, argument_form<typename T::value_type>()});
    else reads.push_back(ArgumentRead{std::string(key), true, argument_form<T>()});
  });
  return reads;
}

// Gathers the interfaces of the declared records met while forms are asked for, each once.
class TypeScriptTypes {
 public:
  struct Interface {
    std::string name;
    std::string body;     // the lines between the braces
    std::string extends;  // the argument records whose keys it takes in, if any
  };

  template <class T>
  std::string form_of();

  // The fields of an argument record as an object type: a std::optional field may be left out. A
  // declared record among them (put inline, or the record itself) is named, so that the commands
  // sharing a group of arguments share its type.
  template <class Args>
  std::string arguments_form();

  // In the order met, each record after the records its fields name.
  const std::vector<Interface>& interfaces() const { return interfaces_; }
  // "two records are named X": a name the front end could not tell apart.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  template <class R>
  std::string record_form();
  template <class Tuple, std::size_t... I>
  std::string tuple_form(std::index_sequence<I...>);

  // An argument record's own keys ("key?: form") and the names of the declared records it takes in.
  struct ArgumentParts {
    std::vector<std::string> fields;
    std::vector<std::string> shared;
  };
  template <class Args>
  void add_argument_parts(ArgumentParts& parts);
  template <class R>
  std::string argument_record_form();

  std::vector<Interface> interfaces_;
  std::map<std::string, const void*, std::less<>> named_;  // name → the record's tag
  std::vector<std::string> faults_;
};

namespace wire_detail {
// One address per record type, to tell two records of one name apart; an argument record's
// interface, whose keys may be left out, is another form than the record's answer.
template <class R>
inline constexpr char kRecordTag = 0;
template <class R>
inline constexpr char kArgumentTag = 0;

inline std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(between)) + part;
  return text;
}

inline std::string grouped(const std::string& form) {
  return form.find(' ') == std::string::npos ? form : "(" + form + ")";
}
}  // namespace wire_detail

template <class T>
std::string TypeScriptTypes::form_of() {
  using namespace core::json_detail;
  // A command that answers nothing sends null, which the front end awaits and drops.
  if constexpr (std::is_void_v<T>) return "void";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_arithmetic_v<T>) return "number";
  else if constexpr (std::is_enum_v<T>) {
    std::string form;
    for (std::string_view name : json_variants(T{})) form += (form.empty() ? "'" : " | '") + std::string(name) + "'";
    return form;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) return "string";
  else if constexpr (std::is_same_v<T, AnyJson>) return "unknown";
  else if constexpr (is_optional<T>::value) return form_of<typename T::value_type>() + " | null";
  else if constexpr (is_vector<T>::value) return wire_detail::grouped(form_of<typename T::value_type>()) + "[]";
  else if constexpr (is_std_array<T>::value || is_tuple_like<T>::value)
    return tuple_form<T>(std::make_index_sequence<std::tuple_size_v<T>>{});
  else if constexpr (is_map<T>::value) return "Record<string, " + form_of<typename T::mapped_type>() + ">";
  else if constexpr (core::DeclaredRecord<T>) return record_form<T>();
  else static_assert(core::DeclaredRecord<T>, "a record on the wire declares its fields (core/json_record.hpp)");
}

template <class Tuple, std::size_t... I>
std::string TypeScriptTypes::tuple_form(std::index_sequence<I...>) {
  std::string form = "[";
  ((form += (I == 0 ? "" : ", ") + form_of<std::tuple_element_t<I, Tuple>>()), ...);
  return form + "]";
}

// A record the front end sends with its std::optional keys often left out declares
// `static constexpr bool json_sparse = true`: in its TypeScript form those keys may be missing.
template <class R>
concept SparseRecord = requires {
  requires R::json_sparse;
};

template <class R>
std::string TypeScriptTypes::record_form() {
  std::string name(R::json_name);
  const void* tag = &wire_detail::kRecordTag<R>;
  auto [known, added] = named_.try_emplace(name, tag);
  if (!added) {
    if (known->second != tag) faults_.push_back("two records are named " + name);
    return name;
  }
  std::string body;
  R record{};
  core::for_each_json_field(record, [&](std::string_view key, auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    const bool may_be_left_out = SparseRecord<R> && core::json_detail::is_optional<T>::value;
    body += "  " + std::string(key) + (may_be_left_out ? "?: " : ": ") + form_of<T>() + ";\n";
  });
  interfaces_.push_back(Interface{name, std::move(body), {}});
  return name;
}

template <class Args>
void TypeScriptTypes::add_argument_parts(ArgumentParts& parts) {
  auto add = [&]<class R, class T>(const auto& field, T R::*) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, core::JsonInline<R, T>>) {
      if constexpr (core::DeclaredRecord<T>) parts.shared.push_back(argument_record_form<T>());
      else add_argument_parts<T>(parts);
    } else {
      parts.fields.push_back(std::string(field.key) + (core::json_detail::is_optional<T>::value ? "?: " : ": ") +
                             form_of<T>());
    }
  };
  std::apply([&](const auto&... fields) { (add(fields, fields.member), ...); }, Args::json_fields());
}

template <class R>
std::string TypeScriptTypes::argument_record_form() {
  std::string name(R::json_name);
  const void* tag = &wire_detail::kArgumentTag<R>;
  auto [known, added] = named_.try_emplace(name, tag);
  if (!added) {
    if (known->second != tag) faults_.push_back("two records are named " + name);
    return name;
  }
  ArgumentParts parts;
  add_argument_parts<R>(parts);
  std::string body;
  for (const std::string& field : parts.fields) body += "  " + field + ";\n";
  interfaces_.push_back(Interface{name, std::move(body), wire_detail::joined(parts.shared, ", ")});
  return name;
}

template <class Args>
std::string TypeScriptTypes::arguments_form() {
  if constexpr (core::DeclaredRecord<Args>) {
    return argument_record_form<Args>();
  } else {
    ArgumentParts parts;
    add_argument_parts<Args>(parts);
    if (!parts.fields.empty()) parts.shared.push_back("{ " + wire_detail::joined(parts.fields, "; ") + " }");
    return parts.shared.empty() ? "Record<string, never>" : wire_detail::joined(parts.shared, " & ");
  }
}

}  // namespace moxel::app
