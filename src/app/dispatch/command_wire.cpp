/*
 * Describes the catalogue's commands by running them: each probed body is called with empty
 * arguments and empty services while a probe notes what it tries to read. The resulting shapes are
 * then written out as JSON.
 */
#include "app/dispatch/command_wire.hpp"

#include <algorithm>

#include "app/runtime/command_input.hpp"
#include "core/json_writer.hpp"

namespace moxel::app::dispatch {

namespace {

std::string_view class_name(CommandClass kind) {
  switch (kind) {
    case CommandClass::Sync: return "sync";
    case CommandClass::Async: return "async";
    case CommandClass::Handler: return "handler";
    case CommandClass::Deferred: return "deferred";
  }
  // Reached only by a value outside the four enumerators.
  return "sync";
}

}  // namespace

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes, own_readers;
  const Services before_setup;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const std::string name(entry.name);
    if (!entry.arguments_probed) {
      own_readers.push_back(CommandShape{name, entry.kind, entry.reads_state, {}, false});
      continue;
    }
    // A fresh probe for each command keeps its reads apart from those of the command before.
    ArgumentProbe probe;
    // Before set-up every body answers once it has read its arguments; the answer is not wanted.
    entry.body(CommandCall{name, "{}", {}}, before_setup);
    shapes.push_back(CommandShape{name, entry.kind, entry.reads_state, probe.reads()});
  }
  // Only this second group is sorted; the probed commands keep the order of the catalogue.
  std::sort(own_readers.begin(), own_readers.end(),
            [](const CommandShape& a, const CommandShape& b) { return a.name < b.name; });
  shapes.insert(shapes.end(), own_readers.begin(), own_readers.end());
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
    // Null says the arguments are not known, while a probed command that reads none gets an empty
    // array.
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

}  // namespace moxel::app::dispatch
