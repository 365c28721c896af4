/*
 * Collects command declarations in a vector, in order, and finds them by name. Both add forms
 * build an entry and pass it to declare, the one place that appends, so its check for repeated
 * names covers them all.
 */
#include "app/runtime/command_table.hpp"

#include <algorithm>
#include <utility>

namespace moxel::app {

void CommandTable::add(std::string_view name, CommandRun run, StateNeed state, CommandBody body) {
  add(name, run, state, ErrorForm::Sentence, std::move(body));
}

void CommandTable::add(std::string_view name, CommandRun run, StateNeed state, ErrorForm form, CommandBody body) {
  // The values follow the member order of CatalogueEntry; waits_on lies further down and is set on
  // its own.
  CatalogueEntry entry{name, run.kind(), state == StateNeed::ReadsState, std::move(body), form};
  entry.waits_on = run.waits_on();
  declare(std::move(entry));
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
  // Points into entries_, so a later declare that grows the vector invalidates it.
  return it == entries_.end() ? nullptr : &*it;
}

std::map<std::string, std::size_t> CommandTable::body_limits() const {
  std::map<std::string, std::size_t> limits;
  for (const CatalogueEntry& entry : entries_)
    if (entry.body_limit > 0) limits.emplace(entry.name, entry.body_limit);
  return limits;
}

}  // namespace moxel::app
