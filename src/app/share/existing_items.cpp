/*
 * Resolves library ids to paths that can be handed on, asking the catalogue first and then the
 * disk for each id.
 */
#include "app/share/existing_items.hpp"

#include <sys/stat.h>

#include "index/photo_listings.hpp"

namespace moxel::app {

core::Result<std::vector<std::filesystem::path>> existing_item_paths(const index::LibraryDb& db,
                                                                     const std::vector<std::int64_t>& ids) {
  std::vector<std::filesystem::path> paths;
  for (const std::int64_t id : ids) {
    auto row = index::photo_by_id(db, id);
    if (!row || !*row || (*row)->missing) continue;
    struct stat info {};
    // stat follows symbolic links, so the type tested here is that of the link's target.
    if (::stat((*row)->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    paths.emplace_back((*row)->path);
  }
  if (paths.empty()) return core::CoreError::invalid("Those files are not there any more.");
  return paths;
}

}  // namespace moxel::app
