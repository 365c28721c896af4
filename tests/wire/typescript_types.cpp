/*
 * Turns wire type descriptions into TypeScript text by recursion. Simple kinds become inline text,
 * while a named record is answered by its name and its body is kept as an interface. Answers and
 * plain fields go through record_form, argument groups through argument_record_form; both claim
 * the name in named_ first, so each record is written once.
 */
#include "typescript_types.hpp"

#include <string_view>

namespace moxel::wire {

namespace {

using app::WireField;
using app::WireKind;
using app::WireType;

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(between)) + part;
  return text;
}

// A space marks a compound form: "number | null" becomes "(number | null)[]", since a bare "number
// | null[]" would make only null the array.
std::string grouped(const std::string& form) { return form.find(' ') == std::string::npos ? form : "(" + form + ")"; }

// Each key of a record, an inline record's keys in its place.
template <class Visit>
void for_each_key(const WireType& record, Visit&& visit) {
  for (const WireField& field : record.fields) {
    if (field.inline_fields) for_each_key(*field.type, visit);
    else visit(field.key, *field.type);
  }
}

}  // namespace

std::string TypeScriptTypes::form_of(const WireType& type) {
  switch (type.kind) {
    case WireKind::Void: return "void";
    case WireKind::Boolean: return "boolean";
    case WireKind::Number: return "number";
    case WireKind::String: return "string";
    case WireKind::Unknown: return "unknown";
    case WireKind::Enum: {
      std::string form;
      for (std::string_view name : type.variants()) form += (form.empty() ? "'" : " | '") + std::string(name) + "'";
      return form;
    }
    case WireKind::Optional: return form_of(*type.element) + " | null";
    case WireKind::Array: return grouped(form_of(*type.element)) + "[]";
    case WireKind::Tuple: {
      std::vector<std::string> elements;
      for (const WireField& element : type.fields) elements.push_back(form_of(*element.type));
      return "[" + joined(elements, ", ") + "]";
    }
    case WireKind::Map: return "Record<string, " + form_of(*type.element) + ">";
    case WireKind::Record: return record_form(type);
  }
  return "never";
}

bool TypeScriptTypes::takes_name(const WireType& record, bool as_arguments) {
  std::string name(record.name);
  // The name is bound to the record's address and its form. A second record of that name is a
  // fault, and so is one record used both as an argument group and as a value.
  auto [known, added] = named_.try_emplace(name, &record, as_arguments);
  if (!added && known->second != std::pair(&record, as_arguments)) faults_.push_back("two records are named " + name);
  return added;
}

std::string TypeScriptTypes::record_form(const WireType& record) {
  std::string name(record.name);
  // The name is taken before the fields are visited, so a record that reaches itself gets its name
  // back instead of recursing forever.
  if (!takes_name(record, false)) return name;
  std::string body;
  for_each_key(record, [&](std::string_view key, const WireType& type) {
    // Only a sparse record may drop an optional key; otherwise the key stays, with null as a
    // possible value.
    const bool may_be_left_out = record.sparse && type.kind == WireKind::Optional;
    body += "  " + std::string(key) + (may_be_left_out ? "?: " : ": ") + form_of(type) + ";\n";
  });
  // Added after the fields' forms, which puts the records they name first.
  interfaces_.push_back(Interface{name, std::move(body), {}});
  return name;
}

void TypeScriptTypes::add_argument_parts(const WireType& args, ArgumentParts& parts) {
  for (const WireField& field : args.fields) {
    if (field.inline_fields) {
      // A named inline record stays a shared type; an unnamed one is flattened into the caller's
      // parts, at any depth.
      if (!field.type->name.empty()) parts.shared.push_back(argument_record_form(*field.type));
      else add_argument_parts(*field.type, parts);
    } else {
      parts.fields.push_back(std::string(field.key) + (field.type->kind == WireKind::Optional ? "?: " : ": ") +
                             form_of(*field.type));
    }
  }
}

std::string TypeScriptTypes::argument_record_form(const WireType& record) {
  std::string name(record.name);
  if (!takes_name(record, true)) return name;
  ArgumentParts parts;
  add_argument_parts(record, parts);
  std::string body;
  for (const std::string& field : parts.fields) body += "  " + field + ";\n";
  interfaces_.push_back(Interface{name, std::move(body), joined(parts.shared, ", ")});
  return name;
}

std::string TypeScriptTypes::arguments_form(const WireType& args) {
  if (!args.name.empty()) return argument_record_form(args);
  ArgumentParts parts;
  add_argument_parts(args, parts);
  // Own fields follow the shared names: A with a field offset gives "A & { offset: number }".
  if (!parts.fields.empty()) parts.shared.push_back("{ " + joined(parts.fields, "; ") + " }");
  return parts.shared.empty() ? "Record<string, never>" : joined(parts.shared, " & ");
}

}  // namespace moxel::wire
