#include "app/dispatch/command_wire.hpp"

#include "app/folders/open_dialog.hpp"
#include "app/shell/shell_commands.hpp"
#include "core/json_writer.hpp"

namespace moxel::app::dispatch {

namespace {

std::string_view class_name(CommandClass kind) {
  switch (kind) {
    case CommandClass::Sync: return "sync";
    case CommandClass::Async: return "async";
    case CommandClass::Handler: return "handler";
  }
  return "sync";
}

}  // namespace

std::vector<CommandShape> command_shapes() {
  std::vector<CommandShape> shapes;
  const AppStateSlot before_setup;
  for (const CatalogueEntry& entry : command_catalogue()) {
    ArgumentProbe probe;
    const std::string name(entry.name);
    (void)entry.body(CommandCall{name, "{}", {}}, before_setup);
    shapes.push_back(CommandShape{name, entry.kind, entry.reads_state, probe.reads()});
  }
  std::vector<std::string_view> shell_names(shell_command_names().begin(), shell_command_names().end());
  shell_names.push_back(kOpenDialogCommand);
  for (std::string_view name : shell_names)
    shapes.push_back(CommandShape{std::string(name), CommandClass::Handler, false, {}, false});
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
