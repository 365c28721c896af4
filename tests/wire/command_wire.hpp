// The command wire as the back end declares it: each command's name, class, state need and the
// arguments of its declared record. The front end's calls are checked against this description.
#pragma once

#include <string>
#include <vector>

#include "app/runtime/command_table.hpp"
#include "app/runtime/wire_types.hpp"

namespace moxel::wire {

// One argument a declared record asks for, in the words the check of the front end's calls reads.
struct ArgumentRead {
  std::string key;
  bool required = false;  // a missing key fails the call; an optional one may also be null
  std::string form;
};

// The JSON form an argument of this shape takes, in the front end's type words: "number", "string",
// "boolean", "number[]", "number | null", "record" (an object, or its array form), "tuple", "map",
// "unknown" (any JSON).
std::string argument_form(const app::WireType& type);
template <class T>
std::string argument_form() {
  return argument_form(app::kWireType<T>);
}

// The arguments of a declared record in reading order: a std::optional field is optional (and may
// be null), any other required; an inline record's fields stand in its place.
std::vector<ArgumentRead> argument_reads(const app::WireType& record);

struct CommandShape {
  std::string name;
  app::CommandClass kind = app::CommandClass::Sync;
  bool reads_state = false;
  // In reading order, from the command's declared argument record.
  std::vector<ArgumentRead> arguments;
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
