// Starting, queueing and cancelling folder scans.
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/scan/scan_services.hpp"

namespace moxel::app {

namespace {

struct StartScanArgs {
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

void add_scan_commands(CommandTable& table) {
  using enum CommandClass;
  declare_state_command<StartScanArgs, void>(table, "start_scan", Sync,
                                             [](const SharedServices& state, const StartScanArgs& args) {
                                               return start_scan(state, args.folder_id, args.full.value_or(false));
                                             });
  declare_state_command<ScanPathsArgs, ScanStart>(
      table, "scan_folders", Handler,
      [](const SharedServices& state, const ScanPathsArgs& args) { return scan_folders(state, args.paths); });
  declare_state_command<NoArguments, void>(table, "cancel_scan", Sync, [](const SharedServices& state, NoArguments) {
    cancel_scan(state);
    return core::Status();
  });
}

}  // namespace moxel::app
