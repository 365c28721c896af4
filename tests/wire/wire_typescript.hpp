// The front end's generated types (ui/src/api/wire.generated.ts): the argument and answer types of
// every command declared with records, the payload of every declared event, and the names of the
// commands and events not declared so yet.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/runtime/event_sink.hpp"
#include "app/runtime/wire_types.hpp"
#include "typescript_types.hpp"

namespace moxel::wire {

// An event of the back end with its payload's shape (void for an event that carries none).
struct EventWire {
  std::string_view name;
  const app::WireType* payload;
};

template <class Payload>
EventWire event_wire(app::EventKind<Payload> event) {
  return {event.name, &app::kWireType<Payload>};
}

// Every event declared with its payload, in the order of kEventNames.
const std::vector<EventWire>& declared_events();

// The whole text of the generated file. `faults` gets what would make it wrong: two records of one
// name, a declared event the back end does not list.
std::string wire_typescript(std::vector<std::string>& faults);

}  // namespace moxel::wire
