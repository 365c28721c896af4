// The sync folder commands: the folder and its subfolder, which library folders feed it, the
// counts of what waits, and starting, stopping and watching the copy into it.
#include <optional>
#include <string>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/error_text.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/folder_records.hpp"
#include "app/sync/master_copy.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"

namespace moxel::app {

namespace {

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

core::Status set_folder_feeds(const SharedServices& state, const FolderFeedsArgs& args) {
  const std::string label = args.feeds ? "Started syncing from a folder" : "Stopped syncing from a folder";
  const auto& db = *state.library;
  auto changed = index::with_undo(db, label, false, [&]() -> core::Result<bool> {
    MOXEL_RETURN_IF_ERROR(index::set_folder_feeds_db(db, args.id, args.feeds));
    return true;
  });
  if (!changed.ok()) return std::move(changed).error();
  return {};
}

// A command of the copy service, which set-up provides after the state.
template <class Answer, class Body>
void declare_copy_command(CommandTable& table, std::string_view name, Body body) {
  declare_command<NoArguments, Answer>(table, name, CommandClass::Sync, StateNeed::ReadsState,
                                       [body](CommandInput& in) -> CommandAnswer {
                                         auto state = in.service<const SharedServices>();
                                         if (in.failed()) return in.failure();
                                         auto copy = in.find<MasterCopy>();
                                         if (!copy) return CommandAnswer::error(std::string(kStillStarting));
                                         return answer_as<Answer>(body(*state, *copy));
                                       });
}

}  // namespace

void add_sync_commands(CommandTable& table) {
  using enum CommandClass;
  declare_state_command<NoArguments, std::optional<std::string>>(
      table, "get_master_folder", Sync,
      [](const SharedServices& state, const NoArguments&) { return index::master_folder_setting(*state.library); });
  declare_state_command<MasterFolderArgs, void>(table, "set_master_folder", Sync,
                                                [](const SharedServices& state, const MasterFolderArgs& args) {
                                                  return index::set_master_folder_db(*state.library, args.path);
                                                });
  declare_state_command<NoArguments, std::optional<std::string>>(
      table, "get_sync_subfolder", Sync,
      [](const SharedServices& state, const NoArguments&) { return index::sync_subfolder_setting(*state.library); });
  declare_state_command<SubfolderArgs, void>(table, "set_sync_subfolder", Sync,
                                             [](const SharedServices& state, const SubfolderArgs& args) {
                                               return index::set_sync_subfolder_db(*state.library, args.name);
                                             });
  declare_state_command<FolderFeedsArgs, void>(table, "set_folder_feeds", Sync, set_folder_feeds);
  declare_state_command<NoArguments, index::ShareCounts>(
      table, "share_counts", Sync,
      [](const SharedServices& state, const NoArguments&) { return index::share_counts_db(*state.library); });
  declare_copy_command<void>(table, "copy_to_master",
                             [](const SharedServices& state, MasterCopy& copy) { return copy_to_master(state, copy); });
  declare_copy_command<void>(table, "stop_master_copy", [](const SharedServices&, MasterCopy& copy) -> core::Status {
    stop_master_copy(copy);
    return {};
  });
  declare_copy_command<MasterCopyStatus>(
      table, "master_copy_status",
      [](const SharedServices& state, MasterCopy& copy) { return load_master_status(*state.library, copy.flag); });
}

}  // namespace moxel::app
