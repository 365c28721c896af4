// The commands whose feature has not landed. Each is declared like a built one, with its class and
// state need, and still reads its arguments as the command declares them, so the front end gets
// the same argument and state errors it will get once the body exists; only a call that reads
// cleanly answers "This part of Moxel is not built yet.". A command leaves this table when its
// feature declares it with a body.
#pragma once

#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"

namespace moxel::app::dispatch {

void add_pending_commands(CommandTable& table);

// Arguments of the table that name an unknown kind, and names of the table that are also among
// the built names. Empty when sound.
std::vector<std::string> pending_table_faults(const std::vector<std::string>& built_names);

}  // namespace moxel::app::dispatch
