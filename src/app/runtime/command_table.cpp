#include "app/runtime/command_table.hpp"

#include <algorithm>
#include <utility>

namespace moxel::app {

void CommandTable::add(std::string_view name, CommandClass kind, StateNeed state, CommandBody body) {
  declare(CatalogueEntry{name, kind, state == StateNeed::ReadsState, std::move(body)});
}

void CommandTable::add(std::string_view name, CommandClass kind, StateNeed state, ErrorForm form, CommandBody body) {
  declare(CatalogueEntry{name, kind, state == StateNeed::ReadsState, std::move(body), form});
}

void CommandTable::declare(CatalogueEntry entry) {
  if (find(entry.name)) {
    faults_.push_back("declared twice: " + std::string(entry.name));
    return;
  }
  entries_.push_back(std::move(entry));
}

const CatalogueEntry* CommandTable::find(std::string_view name) const {
  // Exact, case-sensitive match of the whole name; a few hundred short names need no index.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const CatalogueEntry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

}  // namespace moxel::app
