// The duplicates view: the sets of identical files, the worker's progress, the choice of the copy
// to keep and sending the extra copies to the Trash.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/duplicates/duplicate_removal.hpp"
#include "app/browse/photo_ids_args.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/duplicates/duplicate_worker.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

// The flag is optional, and duplicate_groups treats a missing one as false.
struct DuplicateGroupsArgs {
  std::optional<bool> with_synced;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("withSynced", &DuplicateGroupsArgs::with_synced)};
  }
};

// The counts come from the library and the paused flag from the worker, so the status can be
// answered when there is no worker.
core::Result<index::DuplicateStatus> duplicate_status(const LibraryService& library, const AnalysisServices& models,
                                                      NoArguments) {
  MOXEL_ASSIGN_OR_RETURN(index::DuplicateStatus status, index::duplicate_counts(*library.library));
  // Without a worker the test stops at the null pointer and paused is false.
  status.paused = models.duplicate_worker && index::duplicate_worker_paused(*models.duplicate_worker);
  status.held = false;
  return status;
}

core::Result<std::vector<index::DuplicateGroup>> duplicate_groups(const index::LibraryDb& db,
                                                                  const DuplicateGroupsArgs& args) {
  // Both queries return the same record type, so the caller gets one shape of answer whichever is
  // chosen. A missing flag and an explicit false both lead to the second query.
  if (args.with_synced.value_or(false)) return index::duplicate_group_ids(db);
  return index::duplicate_group_records(db);
}

// The answer lists the ids that really went to the Trash, which can be fewer than were asked for.
// A copy is left out when its file no longer matches the index, when no kept copy with the same
// bytes is found on disk, or when the move fails.
core::Result<std::vector<std::int64_t>> remove_duplicates(const LibraryService& library,
                                                          const PlatformFacilities& facilities, const IdsArgs& args) {
  return remove_duplicate_copies(*library.library, *facilities.desktop_files, args.ids);
}

// The choice is written inside with_undo, under the label given here, so it must not be set by
// calling the index function directly.
core::Status set_duplicate_keeper(const index::LibraryDb& db, const IdArgs& args) {
  return index::with_undo(db, "Chose the copy to keep", false,
                          [&] { return index::set_duplicate_keeper_db(db, args.id); });
}

}  // namespace

// All four are synchronous, so each is answered on the calling thread before the dispatch handler
// returns.
void add_duplicate_commands(CommandTable& table) {
  using enum CommandClass;
  // The services are named in the order in which the body takes them, ahead of its arguments.
  declare_command_using<NoArguments, index::DuplicateStatus, const LibraryService, const AnalysisServices>(
      table, "duplicate_status", Sync, duplicate_status);
  declare_library_command<DuplicateGroupsArgs, std::vector<index::DuplicateGroup>>(table, "duplicate_groups", Sync,
                                                                                   duplicate_groups);
  declare_command_using<IdsArgs, std::vector<std::int64_t>, const LibraryService, const PlatformFacilities>(
      table, "remove_duplicates", Sync, remove_duplicates);
  // The library form hands the body the database alone, which is enough for a command that needs
  // no other service.
  declare_library_command<IdArgs, void>(table, "set_duplicate_keeper", Sync, set_duplicate_keeper);
}

}  // namespace moxel::app
