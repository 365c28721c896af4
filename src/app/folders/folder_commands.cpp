// Commands the handler answers itself: adding a folder and the network-rescan interval
// (`scan_folders` lives with the scan commands).
#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

using namespace dispatch;

void add_folder_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("add_folder", Handler, ReadsState, [](const CommandCall& c, const AppStateSlot& s) {
    CommandInput in(c, s);
    auto state = in.state();
    std::string path;
    in.required("path", path);
    if (in.failed()) return in.failure();
    return answer_result(index::add_library_folder(*state->library, path));
  });
  table.add("set_network_rescan", Handler, ReadsState, [](const CommandCall& c, const AppStateSlot& s) {
    // Nothing rescans network folders on a timer: the interval is checked, then refused as not built.
    CommandInput in(c, s);
    std::optional<std::uint32_t> minutes;
    in.optional("minutes", minutes);
    return in.failed() ? in.failure() : answer_not_built();
  });
}

}  // namespace moxel::app
