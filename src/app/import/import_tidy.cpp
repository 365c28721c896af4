/*
 * Clears what earlier runs left behind: sources without a folder are forgotten before unused Inbox
 * folders are swept, and a failed sweep goes unlogged.
 */
#include "app/import/import_tidy.hpp"

#include <string>

#include "app/import/open_sources.hpp"
#include "core/log.hpp"
#include "index/imports/import_sources.hpp"

namespace moxel::app {

void tidy_import_sources(const ImportServices& state) {
  forget_vanished_sources(state);
  auto swept = index::sweep_inbox_leftovers(*state.library, state.folders.inbox_dir);
  if (swept.ok() && *swept > 0) core::log_line("[import] " + std::to_string(*swept) + " unused Inbox folders removed");
}

}  // namespace moxel::app
