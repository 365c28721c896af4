// Commands the handler answers itself: adding a folder and the network-rescan interval
// (`scan_folders` lives with the scan commands).
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/folder_states.hpp"
#include "app/folders/network_rescan.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

void add_folder_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("add_folder", Handler, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    std::string path;
    in.required("path", path);
    if (in.failed()) return in.failure();
    // Looked at through the probes first: a path that hangs would hold the handler with it.
    if (!path.empty() && path.front() == '/')
      if (auto answers = check_folder_answers(path); !answers.ok()) return answer_error(answers.error());
    auto folder = index::folder_path_to_add(path);
    if (!folder.ok()) return answer_error(folder.error());
    return answer_result(index::add_library_folder(*state->library, *folder));
  });
  table.add("set_network_rescan", Handler, ReadsState, [](const CommandCall& c, const Services& s) {
    // The interval is its own service: absent before set-up and in screen-saver mode.
    auto rescan = s.find<NetworkRescanSetting>();
    if (!s.find<const SharedServices>() || !rescan) return CommandAnswer::error(state_error_text("auto", c.name));
    CommandInput in(c, s);
    std::optional<std::uint32_t> minutes;
    in.optional("minutes", minutes);
    if (in.failed()) return in.failure();
    rescan->set_minutes(minutes);
    return answer_null();
  });
}

}  // namespace moxel::app
