// Whether a library item lies in a cloud drive, whether only a placeholder of it is here, and why
// the cloud client cannot download it when that is so.
#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/cloud_files.hpp"
#include "app/folders/folder_records.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"
#include "platform/cloud_clients.hpp"

namespace moxel::app {

namespace {

// A missing item or a failed look-up answers null, as a local file does: the details pane then
// shows no Cloud line. The body runs on the blocking pool, where the clients may be asked.
CommandAnswer cloud_state(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const auto photo = index::photo_by_id(*state->library, id);
  if (!photo || !*photo || core::is_cloud_ref((*photo)->path)) return answer_null();
  const auto cloud = slot.find<CloudFiles>();
  const auto clients = cloud && cloud->clients ? cloud->clients : platform::make_linux_cloud_clients();
  const auto found = explain_cloud_file((*photo)->path, *clients);
  if (!found) return answer_null();
  return answer_value(*found);
}

}  // namespace

void add_cloud_state_command(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("cloud_state", Async, ReadsState, ErrorForm::Text, cloud_state);
}

}  // namespace moxel::app
