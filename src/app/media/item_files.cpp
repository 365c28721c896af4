#include "app/media/item_files.hpp"

#include <sys/stat.h>

#include "core/cloud_refs.hpp"
#include "index/library_folders.hpp"

namespace moxel::app {

core::Result<core::FileHandle> open_item_file(const index::LibraryDb& db, const index::PhotoRow& row) {
  if (row.missing) return core::CoreError::not_found(row.path + " is marked missing");
  if (core::is_cloud_ref(row.path)) {
    MOXEL_ASSIGN_OR_RETURN(std::string local, core::fetch_cloud_item(row.path, true));
    return core::open_library_file(local);
  }
  MOXEL_ASSIGN_OR_RETURN(auto folder, index::folder_by_id(db, row.folder_id));
  if (!folder) return core::CoreError::not_found(row.path + " belongs to no library folder");
  return core::open_library_file(folder->path, row.path);
}

int item_file_failure_status(const core::CoreError& error, const std::string& path) {
  switch (error.kind()) {
    case core::ErrorKind::NotFound: return 404;
    case core::ErrorKind::Db: return 500;
    default: break;
  }
  struct stat named {};
  if (!core::is_cloud_ref(path) && ::lstat(path.c_str(), &named) != 0) return 404;
  return 415;
}

}  // namespace moxel::app
