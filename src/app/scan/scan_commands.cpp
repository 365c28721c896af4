// Starting, queueing and cancelling folder scans.
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state_command.hpp"
#include "app/scan/scan_services.hpp"

namespace moxel::app {

namespace {

struct StartScanArgs {
  // An optional rather than a reserved number, so that no id has to stand for "every folder".
  std::optional<std::int64_t> folder_id;  // none scans every folder
  std::optional<bool> full;               // absent is false
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("folderId", &StartScanArgs::folder_id),
                      core::json_field("full", &StartScanArgs::full)};
  }
};

struct ScanPathsArgs {
  std::vector<std::string> paths;
  static constexpr auto json_fields() { return std::tuple{core::json_field("paths", &ScanPathsArgs::paths)}; }
};

}  // namespace

// Ties the three scan commands to their bodies in scan_services.cpp. Each lambda names the
// services it takes in its template arguments, in the same order as its parameters, and passes on
// what the body returns.
void add_scan_commands(CommandTable& table) {
  using enum CommandClass;
  using Library = const LibraryService;
  using Scans = const ScanService;
  using Folders = const DataFolders;
  declare_command_using<StartScanArgs, void, Library, Scans>(
      table, "start_scan", Sync, [](Library& library, Scans& scans, const StartScanArgs& args) {
        // A missing "full" becomes false here, so the body gets a plain bool.
        return start_scan(library, scans, args.folder_id, args.full.value_or(false));
      });
  // The one command here that also takes the data folders: each path is checked against the data
  // folder before it is registered.
  declare_command_using<ScanPathsArgs, ScanStart, Library, Scans, Folders>(
      table, "scan_folders", Handler, [](Library& library, Scans& scans, Folders& folders, const ScanPathsArgs& args) {
        return scan_folders(library, scans, folders, args.paths);
      });
  declare_command_using<NoArguments, void, Library, Scans>(table, "cancel_scan", Sync,
                                                           [](Library& library, Scans& scans, NoArguments) {
                                                             cancel_scan(library, scans);
                                                             // The body returns nothing, so a plain success is
                                                             // answered, whether or not a scan was running.
                                                             return core::Status();
                                                           });
}

}  // namespace moxel::app
