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

// Gathers the interfaces of the declared records met while forms are asked for, each once.
class TypeScriptTypes {
 public:
  struct Interface {
    std::string name;
    std::string body;  // the lines between the braces
  };

  template <class T>
  std::string form_of();

  // The fields of an argument record as an object type: a std::optional field may be left out.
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

  std::vector<Interface> interfaces_;
  std::map<std::string, const void*, std::less<>> named_;  // name → the record's tag
  std::vector<std::string> faults_;
};

namespace wire_detail {
template <class T>
struct is_map : std::false_type {};
template <class T, class C, class A>
struct is_map<std::map<std::string, T, C, A>> : std::true_type {};

// One address per record type, to tell two records of one name apart.
template <class R>
inline constexpr char kRecordTag = 0;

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
  else if constexpr (is_optional<T>::value) return form_of<typename T::value_type>() + " | null";
  else if constexpr (is_vector<T>::value) return wire_detail::grouped(form_of<typename T::value_type>()) + "[]";
  else if constexpr (is_std_array<T>::value || is_tuple_like<T>::value)
    return tuple_form<T>(std::make_index_sequence<std::tuple_size_v<T>>{});
  else if constexpr (wire_detail::is_map<T>::value) return "Record<string, " + form_of<typename T::mapped_type>() + ">";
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
  const std::string name(R::json_name);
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
  interfaces_.push_back(Interface{name, std::move(body)});
  return name;
}

template <class Args>
std::string TypeScriptTypes::arguments_form() {
  std::string form;
  Args args{};
  core::for_each_json_field(args, [&](std::string_view key, auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    form += (form.empty() ? "{ " : "; ") + std::string(key) +
            (core::json_detail::is_optional<T>::value ? "?: " : ": ") + form_of<T>();
  });
  return form.empty() ? "Record<string, never>" : form + " }";
}

}  // namespace moxel::app
