// Showing an item's file in the file manager, selected in its folder.
#include <filesystem>
#include <system_error>

#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

bool readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status);
}

CommandAnswer show_in_folder(const LibraryService& library, const PlatformFacilities& facilities, const IdArgs& args) {
  const auto photo = index::photo_by_id(*library.library, args.id);
  if (!photo || !*photo) return CommandAnswer::error("not in the library");
  const std::string& path = (*photo)->path;
  if (core::is_cloud_ref(path)) return CommandAnswer::error("That picture is in a cloud library, not in a folder.");
  // A file that is gone while its folder is still there is still asked for: the file manager
  // then opens the folder.
  const std::filesystem::path file(path);
  if (!readable(file) && !readable(file.parent_path())) return CommandAnswer::error("its folder is not available");
  if (!facilities.desktop_files) return CommandAnswer::error("Moxel cannot show files on this computer.");
  const auto shown = facilities.desktop_files->show_in_file_manager({file});
  if (!shown.ok()) return answer_display(shown.error());
  return answer_null();
}

}  // namespace

void add_show_in_folder_command(CommandTable& table) {
  declare_command_using<IdArgs, void, const LibraryService, const PlatformFacilities>(
      table, "show_in_folder", CommandClass::Sync, show_in_folder);
}

}  // namespace moxel::app
