// Starting, queueing and cancelling folder scans.
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/scan/scan_services.hpp"

namespace moxel::app {

using namespace dispatch;

void add_scan_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("start_scan", Sync, ReadsState, [](const CommandCall& c, const AppStateSlot& s) {
    CommandInput in(c, s);
    auto state = in.state();
    std::optional<std::int64_t> folder_id;
    std::optional<bool> full;
    in.optional("folderId", folder_id).optional("full", full);
    if (in.failed()) return in.failure();
    return answer_status(start_scan(*state, folder_id, full.value_or(false)));
  });
  table.add("scan_folders", Handler, ReadsState, [](const CommandCall& c, const AppStateSlot& s) {
    CommandInput in(c, s);
    auto state = in.state();
    std::vector<std::string> paths;
    in.required("paths", paths);
    if (in.failed()) return in.failure();
    return answer_result(scan_folders(*state, paths));
  });
  table.add("cancel_scan", Sync, ReadsState, [](const CommandCall& c, const AppStateSlot& s) {
    CommandInput in(c, s);
    auto state = in.state();
    if (in.failed()) return in.failure();
    cancel_scan(*state);
    return answer_null();
  });
}

}  // namespace moxel::app
