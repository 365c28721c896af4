/*
 * Opens a library file through its database rows: a photo leads to its folder, and the folder's
 * path goes with the file's to `core::open_library_file`.
 */
#include "index/library_files.hpp"

#include "index/library_folders.hpp"
#include "index/photo_listings.hpp"

namespace moxel::index {

core::Result<core::FileHandle> open_folder_file(const LibraryDb& db, std::int64_t folder_id, const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto folder, folder_by_id(db, folder_id));
  if (!folder) return core::CoreError::not_found(path + " belongs to no library folder");
  return core::open_library_file(folder->path, path);
}

// The row supplies only the folder; `path` is used as the caller gave it.
core::Result<core::FileHandle> open_photo_file(const LibraryDb& db, std::int64_t photo_id, const std::string& path) {
  MOXEL_ASSIGN_OR_RETURN(auto row, photo_by_id(db, photo_id));
  if (!row) return core::CoreError::not_found(path + " is no longer in the library");
  return open_folder_file(db, row->folder_id, path);
}

}  // namespace moxel::index
