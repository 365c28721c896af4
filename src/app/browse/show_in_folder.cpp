// Showing an item's file in the file manager, selected in its folder.
#include <filesystem>
#include <system_error>

#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

bool readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

CommandAnswer show_in_folder(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::int64_t id = 0;
  in.required("id", id);
  if (in.failed()) return in.failure();
  const auto photo = index::photo_by_id(*state->library, id);
  if (!photo || !*photo) return CommandAnswer::error("not in the library");
  const std::string& path = (*photo)->path;
  if (core::is_cloud_ref(path)) return CommandAnswer::error("That picture is in a cloud library, not in a folder.");
  // A file that is gone while its folder is still there is still asked for: the file manager
  // then opens the folder.
  const std::filesystem::path file(path);
  if (!readable(file) && !readable(file.parent_path())) return CommandAnswer::error("its folder is not available");
  if (!state->desktop_files) return CommandAnswer::error("Moxel cannot show files on this computer.");
  const auto shown = state->desktop_files->show_in_file_manager({file});
  if (!shown.ok()) return answer_display(shown.error());
  return answer_null();
}

}  // namespace

void add_show_in_folder_command(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("show_in_folder", Sync, ReadsState, show_in_folder);
}

}  // namespace moxel::app
