/*
 * Hands library items to the desktop's file manager. The command passes its ids to share_items,
 * which checks their number, turns them into paths through existing_item_paths and asks the
 * desktop to show those. An id that leads to no usable file is dropped without a word, so the
 * number answered can be smaller than the number asked for; an error comes when none is left.
 */
#include "app/share/share_sheet.hpp"

#include "app/browse/photo_ids_args.hpp"
#include "app/media/item_files.hpp"
#include "app/runtime/state_command.hpp"
#include "app/runtime/state_services.hpp"
#include "core/cloud_refs.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

core::Result<std::vector<std::filesystem::path>> existing_item_paths(const index::LibraryDb& db,
                                                                     const std::vector<std::int64_t>& ids) {
  std::vector<std::filesystem::path> paths;
  for (const std::int64_t id : ids) {
    auto row = index::photo_by_id(db, id);
    // Three cases are passed over alike: the lookup failed, no row has this id, or the row is
    // marked missing.
    if (!row || !*row || (*row)->missing) continue;
    // Only a file of the library is handed on: a link in its place, or a FIFO, is left out.
    if (!core::is_cloud_ref((*row)->path) && open_item_file(db, **row).ok()) paths.emplace_back((*row)->path);
  }
  if (paths.empty()) return core::CoreError::invalid("Those files are not there any more.");
  return paths;
}

core::Result<std::uint64_t> share_items(const LibraryService& library, const PlatformFacilities& facilities,
                                        const std::vector<std::int64_t>& ids) {
  // Counts the ids as given, before any lookup: 101 ids are refused even when half of them are
  // missing, and a repeated id counts each time.
  if (ids.size() > kMostShared) {
    return core::CoreError::invalid("The share sheet takes up to " + std::to_string(kMostShared) +
                                    " at a time. Pick fewer.");
  }
  MOXEL_ASSIGN_OR_RETURN(const auto paths, existing_item_paths(*library.library, ids));
  // Reached with at least one path, since existing_item_paths gives an error instead of an empty
  // list.
  if (auto shown = facilities.desktop_files->show_in_file_manager(paths); !shown.ok()) {
    return core::CoreError::invalid("Moxel could not show the files in your file manager: " +
                                    core::user_message(shown.error()));
  }
  return paths.size();
}

void add_share_sheet_commands(CommandTable& table) {
  declare_command_using<IdsArgs, std::uint64_t, const LibraryService, const PlatformFacilities>(
      table, "share_photos", CommandClass::Async,
      [](const LibraryService& library, const PlatformFacilities& facilities, const IdsArgs& args) -> CommandAnswer {
        auto shared = share_items(library, facilities, args.ids);
        if (!shared) return CommandAnswer::error(core::user_message(shared.error()));
        return answer_value(*shared);
      },
      ErrorForm::Text);
}

}  // namespace moxel::app
