// The sync folder commands: the folder and its subfolder, which library folders feed it, the
// counts of what waits, and starting, stopping and watching the copy into it.
#include <optional>
#include <string>

#include "app/runtime/state_services.hpp"
#include "app/runtime/error_text.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/folder_records.hpp"
#include "app/folders/folder_states.hpp"
#include "app/sync/master_copy.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

// `path` may be absent: set_master_folder then clears the setting instead of checking a folder.
struct MasterFolderArgs {
  std::optional<std::string> path;
  static constexpr auto json_fields() { return std::tuple{core::json_field("path", &MasterFolderArgs::path)}; }
};

struct SubfolderArgs {
  std::string name;
  static constexpr auto json_fields() { return std::tuple{core::json_field("name", &SubfolderArgs::name)}; }
};

struct FolderFeedsArgs {
  std::int64_t id = 0;
  bool feeds = false;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("id", &FolderFeedsArgs::id), core::json_field("feeds", &FolderFeedsArgs::feeds)};
  }
};

// Runs the write as the body of with_undo, under a label picked by the direction: `feeds` true
// gives "Started syncing from a folder", false the "Stopped" one. A failed write leaves the body
// early with its error.
core::Status set_folder_feeds(const index::LibraryDb& db, const FolderFeedsArgs& args) {
  const std::string label = args.feeds ? "Started syncing from a folder" : "Stopped syncing from a folder";
  auto changed = index::with_undo(db, label, false, [&]() -> core::Result<bool> {
    MOXEL_RETURN_IF_ERROR(index::set_folder_feeds_db(db, args.id, args.feeds));
    return true;
  });
  // The bool inside `changed` is dropped, because the command answers with no value; only an error
  // is handed on.
  if (!changed.ok()) return std::move(changed).error();
  return {};
}

// A command of the copy service, which set-up provides after the state; `body` is
// `(const MasterCopyJob&, MasterCopy&)`.
template <class Answer, class Body>
void declare_copy_command(CommandTable& table, std::string_view name, Body body) {
  // The library and the activity list are required services, while the copy service and the event
  // sink are optional and reach the lambda as pointers that may be null.
  declare_command_using<NoArguments, Answer, const LibraryService, const ActivityService, Optional<MasterCopy>,
                        Optional<EventSink>>(
      table, name, CommandClass::Sync,
      [body](const LibraryService& library, const ActivityService& activity, const std::shared_ptr<MasterCopy>& copy,
             const std::shared_ptr<EventSink>& events, const NoArguments&) -> CommandAnswer {
        // Must come before `*copy` below: until set-up has provided the service the pointer is
        // null, and the call is refused with the still-starting text.
        if (!copy) return CommandAnswer::error(std::string(kStillStarting));
        // The job is put together afresh for each call and holds shared pointers, so a body that
        // copies it into background work keeps the library alive after the command has returned.
        // `events` may still be null in it.
        return answer_as<Answer>(body(MasterCopyJob{library.library, activity.tracker, events}, *copy));
      });
}

}  // namespace

// Commands on settings and counts work on the library alone, apart from set_master_folder, which
// also needs the data folder. The three copy commands go through declare_copy_command and so share
// its refusal during set-up.
void add_sync_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, std::optional<std::string>>(
      table, "get_master_folder", Sync,
      [](const index::LibraryDb& db, const NoArguments&) { return index::master_folder_setting(db); });
  declare_command_using<MasterFolderArgs, void, const LibraryService, const DataFolders>(
      table, "set_master_folder", Sync,
      [](const LibraryService& library, const DataFolders& folders, const MasterFolderArgs& args) -> core::Status {
        // Clearing the setting returns here, so no folder check can stand in its way.
        if (!args.path) return index::set_master_folder_db(*library.library, std::nullopt);
        // An error from the check ends the command before anything is written. What is stored is
        // the folder the check returns, not the text the page sent.
        MOXEL_ASSIGN_OR_RETURN(auto folder, library_folder_to_add(folders.data_dir, *args.path));
        return index::set_master_folder_db(*library.library, folder);
      });
  declare_library_command<NoArguments, std::optional<std::string>>(
      table, "get_sync_subfolder", Sync,
      [](const index::LibraryDb& db, const NoArguments&) { return index::sync_subfolder_setting(db); });
  declare_library_command<SubfolderArgs, void>(table, "set_sync_subfolder", Sync,
                                               [](const index::LibraryDb& db, const SubfolderArgs& args) {
                                                 return index::set_sync_subfolder_db(db, args.name);
                                               });
  declare_library_command<FolderFeedsArgs, void>(table, "set_folder_feeds", Sync, set_folder_feeds);
  declare_library_command<NoArguments, index::ShareCounts>(
      table, "share_counts", Sync,
      [](const index::LibraryDb& db, const NoArguments&) { return index::share_counts_db(db); });
  // The answer tells whether the run was admitted, not how the copy went.
  declare_copy_command<void>(table, "copy_to_master",
                             [](const MasterCopyJob& job, MasterCopy& copy) { return copy_to_master(job, copy); });
  // Answers success whether or not a copy was running, since stop_master_copy returns nothing to
  // pass on.
  declare_copy_command<void>(table, "stop_master_copy", [](const MasterCopyJob&, MasterCopy& copy) -> core::Status {
    stop_master_copy(copy);
    return {};
  });
  // Hands over the flag that admits the runs together with the library, so the status is read
  // against the same flag the copy uses.
  declare_copy_command<MasterCopyStatus>(table, "master_copy_status", [](const MasterCopyJob& job, MasterCopy& copy) {
    return load_master_status(*job.library, copy.flag);
  });
}

}  // namespace moxel::app
