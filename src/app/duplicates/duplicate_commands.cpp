// The duplicates view: the sets of identical files, the worker's progress, the choice of the copy
// to keep and sending the extra copies to the Trash.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/duplicates/duplicate_removal.hpp"
#include "app/folders/folder_records.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/duplicates/duplicate_worker.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

CommandAnswer duplicate_status(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto counts = index::duplicate_counts(*state->library);
  if (!counts) return answer_error(counts.error());
  index::DuplicateStatus status = *counts;
  status.paused = state->duplicate_worker && index::duplicate_worker_paused(*state->duplicate_worker);
  status.held = false;
  return answer_value(status);
}

CommandAnswer duplicate_groups(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::optional<bool> with_synced;
  in.optional("withSynced", with_synced);
  if (in.failed()) return in.failure();
  if (with_synced.value_or(false)) return answer_result(index::duplicate_group_ids(*state->library));
  return answer_result(index::duplicate_group_records(*state->library));
}

CommandAnswer remove_duplicates(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::vector<std::int64_t> ids;
  in.required("ids", ids);
  if (in.failed()) return in.failure();
  return answer_result(remove_duplicate_copies(*state->library, *state->desktop_files, ids));
}

CommandAnswer set_duplicate_keeper(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const index::LibraryDb& db = *state->library;
  return answer_status(
      index::with_undo(db, "Chose the copy to keep", false, [&] { return index::set_duplicate_keeper_db(db, id); }));
}

}  // namespace

void add_duplicate_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("duplicate_status", Sync, ReadsState, duplicate_status);
  table.add("duplicate_groups", Sync, ReadsState, duplicate_groups);
  table.add("remove_duplicates", Sync, ReadsState, remove_duplicates);
  table.add("set_duplicate_keeper", Sync, ReadsState, set_duplicate_keeper);
}

}  // namespace moxel::app
