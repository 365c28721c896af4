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

}  // namespace

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes, bare;
  for (const app::CatalogueEntry& entry : app::dispatch::command_catalogue()) {
    const std::string name(entry.name);
    if (!entry.wire) bare.push_back(CommandShape{name, entry.kind, entry.reads_state, {}, false});
    else shapes.push_back(CommandShape{name, entry.kind, entry.reads_state, entry.wire.argument_reads()});
  }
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
    if (!shape.arguments_known) {
      w.null();
      w.end_object();
      continue;
    }
    w.begin_array();
    for (const app::ArgumentRead& read : shape.arguments) {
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
