// Commands the handler answers itself: adding a folder and the network-rescan interval
// (`scan_folders` lives with the scan commands).
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/folder_states.hpp"
#include "app/folders/network_rescan.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

namespace {

struct AddFolderArgs {
  std::string path;
  static constexpr auto json_fields() { return std::tuple{core::json_field("path", &AddFolderArgs::path)}; }
};

struct RescanArgs {
  std::optional<std::uint32_t> minutes;  // none never rescans
  static constexpr auto json_fields() { return std::tuple{core::json_field("minutes", &RescanArgs::minutes)}; }
};

core::Result<std::int64_t> add_folder(const index::LibraryDb& db, const DataFolders& folders,
                                      const AddFolderArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(auto folder, library_folder_to_add(folders.data_dir, args.path));
  return index::add_library_folder(db, folder);
}

}  // namespace

void add_folder_commands(CommandTable& table) {
  using enum CommandClass;
  declare_command_using<AddFolderArgs, std::int64_t, const LibraryService, const DataFolders>(
      table, "add_folder", Handler,
      [](const LibraryService& library, const DataFolders& folders, const AddFolderArgs& args) {
        return add_folder(*library.library, folders, args);
      });
  // The interval is its own service, under its own key: absent before set-up and in screen-saver
  // mode. Set-up provides it before the library; until the library is there too the command still
  // answers the interval's state error.
  declare_command_using<RescanArgs, void, NetworkRescanSetting, Optional<const LibraryService>>(
      table, "set_network_rescan", Handler,
      [](NetworkRescanSetting& rescan, const std::shared_ptr<const LibraryService>& library,
         const RescanArgs& args) -> CommandAnswer {
        if (!library)
          return CommandAnswer::error(state_error_text(NetworkRescanSetting::kServiceKey, "set_network_rescan"));
        rescan.set_minutes(args.minutes);
        return answer_null();
      });
}

}  // namespace moxel::app
