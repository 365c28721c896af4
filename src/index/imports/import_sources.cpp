#include "index/imports/import_sources.hpp"

#include <string>

namespace moxel::index {

core::Result<std::vector<std::int64_t>> forget_source(const LibraryDb& db, std::int64_t folder_id) {
  auto guard = db.lock();
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(
      auto is_source,
      query_i64(conn, "SELECT EXISTS(SELECT 1 FROM folders WHERE id = ?1 AND kind = 'source')", {folder_id}));
  if (!is_source) return std::vector<std::int64_t>();

  MOXEL_ASSIGN_OR_RETURN(auto ids,
                         query_i64_column(conn, "SELECT id FROM photos WHERE folder_id = ?1 ORDER BY id", {folder_id}));
  // `search_hits` is cut like the others, not rebuilt; `filter_state` stays as it is.
  for (const char* table : {"search_hits", "text_hits", "tag_hits", "person_hits", "camera_hits", "missing_hits",
                            "share_hits", "utag_hits"}) {
    MOXEL_RETURN_IF_ERROR(conn.execute(
        std::string("DELETE FROM ") + table + " WHERE photo_id IN (SELECT id FROM photos WHERE folder_id = ?1)",
        {folder_id}));
  }
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM folders WHERE id = ?1 AND kind = 'source'", {folder_id}));
  return ids;
}

}  // namespace moxel::index
