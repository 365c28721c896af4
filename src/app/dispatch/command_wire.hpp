// The command wire as the back end sees it: each command's name, class, state need and the
// arguments its body reads. The front end's calls are checked against this description.
#pragma once

#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/runtime/command_input.hpp"

namespace moxel::app::dispatch {

struct CommandShape {
  std::string name;
  CommandClass kind = CommandClass::Sync;
  bool reads_state = false;
  // In reading order. Found by running the body before set-up with no arguments under a probe,
  // so an argument read only after the state is in hand, or only on some branch, is not listed.
  std::vector<ArgumentRead> arguments;
  // False for the commands whose bodies read the call's text themselves and are not probed.
  bool arguments_known = true;
};

// Every catalogue command whose arguments are probed, in catalogue order, then by name those whose
// bodies read the call themselves (the open dialog, the version, the window-to-window events, the
// known folders), as kind "shell".
std::vector<CommandShape> command_shapes();

// The same as one JSON array of {name, kind, readsState, arguments: [{key, required, form}] or
// null when not known}.
std::string command_shapes_json();

}  // namespace moxel::app::dispatch
