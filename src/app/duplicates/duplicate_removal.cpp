#include "app/duplicates/duplicate_removal.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_records.hpp"

namespace moxel::app {

bool file_is_still_the_indexed_copy(const index::PhotoRow& row) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(row.path, error);
  if (error || canonical.string() != row.path) return false;
  struct stat info {};
  if (::lstat(row.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_size == row.size && index::modified_ms_of(info) == row.mtime;
}

core::Result<std::vector<std::int64_t>> remove_duplicate_copies(const index::LibraryDb& db,
                                                                platform::DesktopFiles& desktop,
                                                                const std::vector<std::int64_t>& ids) {
  MOXEL_ASSIGN_OR_RETURN(auto removable, index::same_hash_photos(db, ids));
  std::vector<std::int64_t> moved;
  for (const auto& row : removable) {
    if (!file_is_still_the_indexed_copy(row)) continue;
    auto trashed = desktop.move_to_trash(row.path);
    if (!trashed.ok()) {
      core::log_failure("moving a duplicate to the Trash", trashed.error());
      continue;
    }
    if (*trashed != platform::TrashOutcome::Trashed) continue;  // never deleted instead
    MOXEL_RETURN_IF_ERROR(index::mark_photo_missing(db, row.id));
    moved.push_back(row.id);
  }
  MOXEL_RETURN_IF_ERROR(index::mark_duplicates(db));
  return moved;
}

}  // namespace moxel::app
