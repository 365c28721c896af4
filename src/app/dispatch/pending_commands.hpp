// The commands whose feature has not landed. Each still reads its arguments as the command
// declares them, so the front end gets the same argument and state errors it will get once the
// body exists; only a call that reads cleanly answers "This part of Moxel is not built yet.".
#pragma once

#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/shell/app_state.hpp"
#include "app/shell/command_handler.hpp"

namespace moxel::app::dispatch {

CommandAnswer answer_pending(const CatalogueEntry& entry, const CommandCall& call, const AppStateSlot& slot);

// Names of the table that are not in the catalogue, catalogue names without a built wrapper that
// the table lacks (given the built names), built names the table still holds, and entries that
// name an unknown kind. Empty when sound.
std::vector<std::string> pending_table_faults(const std::vector<std::string>& built_names);

}  // namespace moxel::app::dispatch
