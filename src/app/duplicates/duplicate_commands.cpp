// The duplicate worker's status as the front end asks for it.
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/folders/folder_records.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/duplicates/duplicate_worker.hpp"

namespace moxel::app {

using namespace dispatch;

namespace {

CommandAnswer duplicate_status(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  auto counts = index::duplicate_counts(*state->library);
  if (!counts) return answer_error(counts.error());
  index::DuplicateStatus status = *counts;
  status.paused = state->duplicate_worker && index::duplicate_worker_paused(*state->duplicate_worker);
  status.held = false;
  return answer_value(status);
}

}  // namespace

void add_duplicate_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("duplicate_status", Sync, ReadsState, duplicate_status);
}

}  // namespace moxel::app
