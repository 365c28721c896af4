/*
 * Sets and clears the user's hidden mark on rows of `photos`, and answers how many and which
 * photos are hidden. Both marking functions run their whole id list in one transaction and commit
 * after the last id, so an error on one id ends the call before the commit. The numbers they
 * return are rows that changed, not ids given.
 */
#include "index/hidden_marks.hpp"

#include "index/photo_rows.hpp"
#include "index/user_tag_hits.hpp"

namespace moxel::index {

void set_show_hidden_db(const LibraryDb& db, bool on) { db.set_show_hidden(on); }

core::Result<std::int64_t> mark_photos_hidden(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  std::int64_t hidden = 0;
  for (std::int64_t id : ids) {
    // The test on the old value leaves the marks 2 and 3 of import sources alone, and an id given
    // twice is counted once.
    MOXEL_ASSIGN_OR_RETURN(auto changed,
                           conn.execute("UPDATE photos SET hidden = 1 WHERE id = ?1 AND hidden = 0", {id}));
    hidden += changed;
    MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM picks WHERE photo_id = ?1", {id}));
  }
  // Runs before the commit on the same connection, so it belongs to the same transaction as the
  // marks.
  MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return hidden;
}

core::Result<std::int64_t> mark_photos_unhidden(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  std::int64_t shown = 0;
  for (std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto changed,
                           conn.execute("UPDATE photos SET hidden = 0 WHERE id = ?1 AND hidden = 1", {id}));
    shown += changed;
  }
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return shown;
}

core::Result<std::int64_t> count_hidden(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // The index of the hidden items alone, which the planner would pass over for a list index.
  return query_i64(guard.connection(),
                   "SELECT COUNT(*) FROM photos INDEXED BY idx_photos_hidden WHERE missing = 0 AND hidden = 1");
}

core::Result<std::vector<std::int64_t>> hidden_ids_among(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  // The ids travel as one JSON parameter, so the statement does not grow with the list; an id
  // given twice comes back once.
  return query_i64_column(
      guard.connection(),
      "SELECT id FROM photos WHERE hidden = 1 AND id IN (SELECT value FROM json_each(?1)) ORDER BY id",
      {id_list_value(ids)});
}

}  // namespace moxel::index
