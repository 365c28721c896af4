// Whether a library item lies in a cloud drive, and whether only a placeholder of it is here.
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/folders/folder_records.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"
#include "platform/cloud_mounts.hpp"

namespace moxel::app {

using namespace dispatch;

namespace {

// A missing item or a failed look-up answers null, as a local file does: the details pane then
// shows no Cloud line.
CommandAnswer cloud_state(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const auto photo = index::photo_by_id(*state->library, id);
  if (!photo || !*photo || core::is_cloud_ref((*photo)->path)) return answer_null();
  const auto found = platform::cloud_file_state((*photo)->path);
  if (!found) return answer_null();
  return answer_value(CloudState{found->source, found->online_only, std::nullopt});
}

}  // namespace

void add_cloud_state_command(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("cloud_state", Async, ReadsState, cloud_state);
}

}  // namespace moxel::app
