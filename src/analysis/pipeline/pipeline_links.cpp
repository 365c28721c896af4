/*
 * Binds the duplicate key callables to the index functions of one library; all four share a single
 * handle and hand its failures back as results.
 */
#include "analysis/pipeline/pipeline_links.hpp"

#include <memory>

#include "index/duplicates/duplicate_keys.hpp"

namespace moxel::analysis {

DuplicateKeyLinks library_duplicate_keys(index::LibraryDb library) {
  // std::function needs callables that can be copied, so they share the handle through a pointer.
  // It lives until the last copy of any of them is gone, whatever becomes of the caller's own
  // handle.
  auto db = std::make_shared<index::LibraryDb>(std::move(library));
  DuplicateKeyLinks links;
  links.set_photo_keys = [db](std::int64_t id, std::string_view quick_key, const std::optional<std::string>& hash) {
    return index::set_photo_keys(*db, id, quick_key, hash);
  };
  links.same_size_candidates =
      [db](std::int64_t id, std::int64_t size,
           std::int64_t mtime) -> core::Result<std::vector<std::pair<std::int64_t, std::string>>> {
    auto found = index::same_size_candidates(*db, id, size, mtime);
    if (!found.ok()) return std::move(found).error();
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    candidates.reserve(found->size());
    for (auto& item : *found) candidates.emplace_back(item.id, std::move(item.path));
    return candidates;
  };
  links.mark_hash_group = [db](const std::string& hash) { return index::mark_hash_group(*db, hash); };
  links.photo_dup_flag = [db](std::int64_t id) { return index::photo_dup_flag(*db, id); };
  return links;
}

}  // namespace moxel::analysis
