/*
 * Flattens the catalogue of commands into one shape per command, its arguments listed by key, need
 * and form, and writes those shapes as JSON. command_shapes walks the catalogue, argument_reads
 * flattens a command's argument record, and argument_form spells each field's type as short text.
 * The JSON is built from command_shapes, so it keeps the same order.
 */
#include "command_wire.hpp"

#include <algorithm>

#include "app/dispatch/command_catalogue.hpp"
#include "core/json_writer.hpp"

namespace moxel::wire {

namespace {

std::string_view class_name(app::CommandClass kind) {
  using app::CommandClass;
  switch (kind) {
    case CommandClass::Sync: return "sync";
    case CommandClass::Async: return "async";
    case CommandClass::Handler: return "handler";
    case CommandClass::Deferred: return "deferred";
  }
  return "sync";
}

void add_reads(const app::WireType& record, std::vector<ArgumentRead>& reads) {
  for (const app::WireField& field : record.fields) {
    // An inline field adds its record's fields in its place, under their own keys; its own key is
    // not listed. An optional string becomes not required with form "string", since the flag
    // already tells what " | null" would.
    if (field.inline_fields) add_reads(*field.type, reads);
    else if (field.type->kind == app::WireKind::Optional)
      reads.push_back(ArgumentRead{std::string(field.key), false, argument_form(*field.type->element)});
    else reads.push_back(ArgumentRead{std::string(field.key), true, argument_form(*field.type)});
  }
}

}  // namespace

std::string argument_form(const app::WireType& type) {
  using app::WireKind;
  switch (type.kind) {
    case WireKind::Boolean: return "boolean";
    case WireKind::Number: return "number";
    case WireKind::String:
    case WireKind::Enum: return "string";
    case WireKind::Unknown: return "unknown";
    case WireKind::Optional: return argument_form(*type.element) + " | null";
    case WireKind::Array: {
      const std::string element = argument_form(*type.element);
      // A space means a compound form, which needs parentheses: an array of optional strings is
      // "(string | null)[]", while "string | null[]" would put the brackets on null alone. Nested
      // plain arrays stay bare, as "number[][]".
      return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
    }
    case WireKind::Tuple: return "tuple";
    case WireKind::Map: return "map";
    case WireKind::Record: return "record";
    case WireKind::Void: return "void";
  }
  return "unknown";
}

std::vector<ArgumentRead> argument_reads(const app::WireType& record) {
  std::vector<ArgumentRead> reads;
  add_reads(record, reads);
  return reads;
}

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes, bare;
  for (const app::CatalogueEntry& entry : app::dispatch::command_catalogue()) {
    const std::string name(entry.name);
    if (!entry.wire) bare.push_back(CommandShape{name, entry.kind, entry.reads_state, {}, false});
    else shapes.push_back(CommandShape{name, entry.kind, entry.reads_state, argument_reads(*entry.wire.arguments)});
  }
  // Commands with a wire description keep catalogue order; those without follow, sorted by name.
  std::sort(bare.begin(), bare.end(), [](const CommandShape& a, const CommandShape& b) { return a.name < b.name; });
  shapes.insert(shapes.end(), bare.begin(), bare.end());
  return shapes;
}

std::string command_shapes_json() {
  core::JsonWriter w;
  w.begin_array();
  for (const CommandShape& shape : command_shapes()) {
    w.begin_object();
    w.key("name");
    w.string(shape.name);
    w.key("kind");
    w.string(shape.arguments_known ? class_name(shape.kind) : "shell");
    w.key("readsState");
    w.boolean(shape.reads_state);
    w.key("arguments");
    // Null means the arguments are not known; a command known to take none gets an empty array.
    if (!shape.arguments_known) {
      w.null();
      w.end_object();
      continue;
    }
    w.begin_array();
    for (const ArgumentRead& read : shape.arguments) {
      auto object = w.object();
      object.field("key", read.key).field("required", read.required).field("form", read.form);
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace moxel::wire
