// The command wire as the back end declares it: each command's name, class, state need and the
// arguments of its declared record. The front end's calls are checked against this description.
#pragma once

#include <string>
#include <vector>

#include "app/runtime/command_table.hpp"
#include "app/runtime/wire_types.hpp"

namespace moxel::wire {

struct CommandShape {
  std::string name;
  app::CommandClass kind = app::CommandClass::Sync;
  bool reads_state = false;
  // In reading order, from the command's declared argument record.
  std::vector<app::ArgumentRead> arguments;
  // False for a command declared with a bare body and no record.
  bool arguments_known = true;
};

// Every catalogue command with a declared record, in catalogue order, then by name those declared
// with a bare body, as kind "shell".
std::vector<CommandShape> command_shapes();

// The same as one JSON array of {name, kind, readsState, arguments: [{key, required, form}] or
// null when not known}.
std::string command_shapes_json();

}  // namespace moxel::wire
