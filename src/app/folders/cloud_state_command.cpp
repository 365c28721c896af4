// Whether a library item lies in a cloud drive, whether only a placeholder of it is here, and why
// the cloud client cannot download it when that is so.
#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "app/folders/cloud_files.hpp"
#include "app/folders/folder_records.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"
#include "platform/cloud_clients.hpp"

namespace moxel::app {

namespace {

// A missing item or a failed look-up answers null, as a local file does: the details pane then
// shows no Cloud line. The body runs on the blocking pool, where the clients may be asked.
std::optional<CloudState> cloud_state(const index::LibraryDb& db, const std::shared_ptr<CloudFiles>& cloud,
                                      std::int64_t id) {
  const auto photo = index::photo_by_id(db, id);
  if (!photo || !*photo || core::is_cloud_ref((*photo)->path)) return std::nullopt;
  const auto clients = cloud && cloud->clients ? cloud->clients : platform::make_linux_cloud_clients();
  return explain_cloud_file((*photo)->path, *clients);
}

}  // namespace

void add_cloud_state_command(CommandTable& table) {
  declare_command_using<IdArgs, std::optional<CloudState>, const LibraryService, Optional<CloudFiles>>(
      table, "cloud_state", CommandClass::Async,
      [](const LibraryService& library, const std::shared_ptr<CloudFiles>& cloud, const IdArgs& args) {
        return cloud_state(*library.library, cloud, args.id);
      },
      ErrorForm::Text);
}

}  // namespace moxel::app
