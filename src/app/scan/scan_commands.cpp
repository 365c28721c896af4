// Starting, queueing and cancelling folder scans.
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/scan/scan_services.hpp"

namespace moxel::app {

void add_scan_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("start_scan", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    std::optional<std::int64_t> folder_id;
    std::optional<bool> full;
    in.optional("folderId", folder_id).optional("full", full);
    if (in.failed()) return in.failure();
    return answer_status(start_scan(*state, folder_id, full.value_or(false)));
  });
  table.add("scan_folders", Handler, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    std::vector<std::string> paths;
    in.required("paths", paths);
    if (in.failed()) return in.failure();
    return answer_result(scan_folders(*state, paths));
  });
  table.add("cancel_scan", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    if (in.failed()) return in.failure();
    cancel_scan(*state);
    return answer_null();
  });
}

}  // namespace moxel::app
