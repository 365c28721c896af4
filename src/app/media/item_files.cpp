/*
 * Turns a library row into an open file handle, and failures into reply statuses or a sentence for
 * the user. The other openers and the thumbnail functions go through `open_item_file`, so the
 * missing mark and the folder check are applied in one place. Thumbnail making looks for a stored
 * picture first, then opens the item and hands that handle to the decoder. Cloud items take a
 * separate branch throughout, since their path is a reference and not a name on disk.
 */
#include "app/media/item_files.hpp"

#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/log.hpp"
#include "image/thumbs.hpp"
#include "index/library_files.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

core::Result<core::FileHandle> open_item_file(const index::LibraryDb& db, const index::PhotoRow& row) {
  if (row.missing) return core::CoreError::not_found(row.path + " is marked missing");
  // The fetched copy is opened by its local path, so the row's folder plays no part for a cloud
  // item.
  if (core::is_cloud_ref(row.path)) {
    MOXEL_ASSIGN_OR_RETURN(std::string local, core::fetch_cloud_item(row.path, true));
    return core::open_library_file(local);
  }
  return index::open_folder_file(db, row.folder_id, row.path);
}

int item_file_failure_status(const core::CoreError& error) {
  // Tested first, so a database fault is answered as 500 whatever `found_nothing` would say of it.
  if (error.kind() == core::ErrorKind::Db) return 500;
  return core::found_nothing(error) ? 404 : 415;
}

int kept_picture_failure_status(const core::CoreError& error) { return core::is_disk_full(error) ? 503 : 500; }

core::Result<std::optional<core::FileHandle>> open_item_file_to_decode(const index::LibraryDb& db,
                                                                       const index::PhotoRow& row) {
  // An empty optional is a success here: callers must test both the result and the handle inside
  // it.
  if (core::is_cloud_ref(row.path)) return std::optional<core::FileHandle>();
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, open_item_file(db, row));
  return std::optional<core::FileHandle>(std::move(file));
}

core::Result<std::optional<core::FileHandle>> open_checked_item_file(const index::LibraryDb& db,
                                                                     const index::PhotoRow& row,
                                                                     std::string_view gone) {
  auto file = open_item_file_to_decode(db, row);
  // Only `NotFound` changes kind. A row marked missing comes back as `Invalid` carrying `gone`,
  // and `item_file_gone` is then true; a `Db` error passes through unchanged and gives false.
  if (file.ok() || file.error().kind() != core::ErrorKind::NotFound) return file;
  core::log_failure("[files] opening " + row.path, file.error());
  return core::CoreError::invalid(std::string(gone));
}

bool item_file_gone(const core::Result<std::optional<core::FileHandle>>& opened) {
  // The open refuses no file with `Invalid`: that is the sentence of no file of the library.
  return !opened.ok() && opened.error().kind() == core::ErrorKind::Invalid;
}

core::Result<std::filesystem::path> ensure_item_thumbnail(const index::LibraryDb& db,
                                                          const std::filesystem::path& thumbs_folder,
                                                          image::ThumbKind kind, std::int64_t id, std::int64_t mtime,
                                                          std::int64_t size, const std::filesystem::path& photo_path) {
  // A stored thumbnail returns before any database read or file open.
  if (std::filesystem::path made = image::thumb_path(thumbs_folder, kind, id, mtime, size);
      image::thumbnail_present(made))
    return made;
  if (!core::is_cloud_ref(photo_path.string())) {
    // The row is read again for its folder and missing mark, which the arguments lack.
    MOXEL_ASSIGN_OR_RETURN(auto row, index::photo_by_id(db, id));
    if (!row) return core::CoreError::not_found(photo_path.string() + " is no longer in the library");
    // Decoded from the file as opened here, never opened by its name again.
    MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, open_item_file(db, *row));
    return image::ensure_thumbnail(thumbs_folder, kind, id, mtime, size, file, photo_path);
  }
  return image::ensure_thumbnail(thumbs_folder, kind, id, mtime, size, photo_path);
}

image::ThumbMaker library_thumbnail_maker(std::shared_ptr<const index::LibraryDb> library) {
  // The lambda shares ownership of the library, keeping it alive as long as the maker.
  return [library = std::move(library)](
             const std::filesystem::path& thumbs_folder, image::ThumbKind kind, std::int64_t id, std::int64_t mtime,
             std::int64_t size, const std::filesystem::path& photo_path, const image::CheckedPhotoFile& opened) {
    // A file the request brought was opened by `open_item_file` already.
    if (opened) return image::ensure_thumbnail(thumbs_folder, kind, id, mtime, size, *opened, photo_path);
    return ensure_item_thumbnail(*library, thumbs_folder, kind, id, mtime, size, photo_path);
  };
}

}  // namespace moxel::app
