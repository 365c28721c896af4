/*
 * Finds the present photos that share one photo's hash and drops those the caller is about to
 * remove.
 */
#include "index/duplicates/kept_copies.hpp"

#include <set>
#include <string>

namespace moxel::index {

core::Result<std::vector<PhotoRow>> kept_copies_of(const LibraryDb& db, std::int64_t id,
                                                   const std::vector<std::int64_t>& given) {
  // A set makes each lookup below cheap, and ids repeated in `given` do no harm.
  const std::set<std::int64_t> leaving(given.begin(), given.end());
  ConnectionGuard guard(db);
  // An unknown id or a NULL hash makes the comparison NULL, so the result is empty.
  MOXEL_ASSIGN_OR_RETURN(auto copies,
                         query_photo_rows(guard.connection(),
                                          "SELECT " + std::string(kPhotoColumns) +
                                              " FROM photos WHERE hash = (SELECT hash FROM photos WHERE id = ?1) AND "
                                              "hash IS NOT NULL AND missing = 0 AND id != ?1",
                                          {id}));
  std::erase_if(copies, [&](const PhotoRow& row) { return leaving.contains(row.id); });
  return copies;
}

}  // namespace moxel::index
