// The fixed set of commands the front end may call: each name, how it runs, and whether it needs
// the application state before it can answer.
#pragma once

#include <span>
#include <string_view>

namespace moxel::app::dispatch {

enum class CommandClass {
  Sync,     // answered on the event-loop thread before the handler returns
  Async,    // answered later from the blocking pool
  Handler,  // read and answered by the handler itself
};

struct CatalogueEntry {
  std::string_view name;
  CommandClass kind;
  bool reads_state;  // false for the commands that answer before set-up has run
};

std::span<const CatalogueEntry> command_catalogue();
// Exact match only: no trimming, no case folding. Null for an unknown name.
const CatalogueEntry* find_command(std::string_view name);

}  // namespace moxel::app::dispatch
