/*
 * Turns stored hashes and keeper choices into duplicate marks, listings of sets, a list of
 * deletable copies and progress counts. Re-marking loads the sets, compares them with the marks
 * already in the table and writes the difference; choosing a keeper stores the choice and then
 * re-marks. The listings and the deletable check share one path query for the sync folder copies.
 * No function calls another that takes the database handle while it holds a connection guard,
 * hence the inner scopes.
 */
#include "index/duplicates/duplicate_sets.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "index/duplicates/duplicate_carry_over.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"

namespace moxel::index {

namespace {

// The copies that lie in the sync folder, told by their path alone.
core::Result<std::set<std::int64_t>> sync_folder_copy_ids(const LibraryDb& db,
                                                          const std::optional<MasterCopyArea>& area) {
  std::set<std::int64_t> ids;
  // No area gives an empty set, so a caller that does not test the area itself finds no copy in
  // the sync folder.
  if (!area) return ids;
  const SqlCondition condition = in_sync_folder_sql(area);
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      prepare_with_condition(guard.connection(), "SELECT id FROM photos WHERE " + condition.sql, {}, condition));
  for (;;) {
    // An error ends the call rather than giving a partial set, in which a sync folder copy would
    // pass for an ordinary one.
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
    if (!row) break;
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t id, stmt->read_i64(0));
    ids.insert(id);
  }
  return ids;
}

}  // namespace

core::Result<std::int64_t> mark_duplicates(const LibraryDb& db) {
  MOXEL_RETURN_IF_ERROR(recompute_share_marks(db));
  MOXEL_ASSIGN_OR_RETURN(auto groups, load_duplicate_groups(db));
  std::set<std::int64_t> wanted;
  for (const auto& group : groups)
    for (const auto& photo : group.photos)
      if (photo.id != group.keeper) wanted.insert(photo.id);

  std::vector<std::int64_t> to_mark, to_unmark;
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    // SQLite refuses to prepare this statement if the named index is gone or does not fit the
    // WHERE clause, so the two must change together.
    MOXEL_ASSIGN_OR_RETURN(
        auto marked_rows,
        query_i64_column(conn, "SELECT id FROM photos INDEXED BY idx_photos_marked_copies WHERE dup = 1"));
    // Sorted because set_difference needs both ranges in order, and the query promises none.
    const std::set<std::int64_t> marked(marked_rows.begin(), marked_rows.end());
    // With copies 4, 7 and 9, keeper 7 and marks on 7 and 9, wanted is {4, 9}: 4 gets marked, 7
    // unmarked, 9 is not written, and the answer is 2.
    std::set_difference(wanted.begin(), wanted.end(), marked.begin(), marked.end(), std::back_inserter(to_mark));
    // Also catches marked copies whose set no longer exists, since those are in no loaded group.
    std::set_difference(marked.begin(), marked.end(), wanted.begin(), wanted.end(), std::back_inserter(to_unmark));
    if (!to_mark.empty() || !to_unmark.empty()) {
      MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
      for (std::int64_t id : to_mark) {
        MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE photos SET dup = 1 WHERE id = ?1", {id}));
      }
      for (std::int64_t id : to_unmark) {
        MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE photos SET dup = 0 WHERE id = ?1", {id}));
      }
      MOXEL_RETURN_IF_ERROR(tx.commit());
    }
  }
  // Runs even when no mark changed. If it fails, the call fails but the marks above are already
  // committed.
  MOXEL_RETURN_IF_ERROR(carry_over_to_keepers(db));
  return static_cast<std::int64_t>(to_mark.size() + to_unmark.size());
}

core::Status set_duplicate_keeper_db(const LibraryDb& db, std::int64_t id) {
  {
    // Together, so that a failed second write cannot leave the content with no chosen copy.
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    // Must come before the next update, as it clears the chosen copy too. For an unknown or
    // unhashed id the subquery gives NULL, which equals nothing, so neither update touches a row.
    MOXEL_RETURN_IF_ERROR(conn.execute(
        "UPDATE photos SET keep_pick = 0 WHERE hash IS NOT NULL AND hash = (SELECT hash FROM photos WHERE id = ?1)",
        {id}));
    MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE photos SET keep_pick = 1 WHERE id = ?1 AND hash IS NOT NULL", {id}));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  // The choice is already committed here, so it stays stored if re-marking fails.
  MOXEL_RETURN_IF_ERROR(mark_duplicates(db));
  return {};
}

core::Result<std::vector<DuplicateGroup>> duplicate_group_records(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto area, master_copy_area(db));
  MOXEL_ASSIGN_OR_RETURN(auto groups, load_duplicate_groups(db));
  if (!area) return groups;
  MOXEL_ASSIGN_OR_RETURN(const auto sync_copies, sync_folder_copy_ids(db, area));
  std::vector<DuplicateGroup> kept;
  for (auto& group : groups) {
    // The keeper stays even when it lies in the sync folder. With copies 3, 5 and 8, keeper 3 and
    // sync copies 3 and 8, the set becomes 3 and 5; without 5 it would shrink to one and be
    // dropped.
    std::erase_if(group.photos,
                  [&](const PhotoRow& photo) { return photo.id != group.keeper && sync_copies.contains(photo.id); });
    if (group.photos.size() >= 2) kept.push_back(std::move(group));
  }
  return kept;
}

core::Result<std::vector<DuplicateGroup>> duplicate_group_ids(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto area, master_copy_area(db));
  MOXEL_ASSIGN_OR_RETURN(auto groups, load_duplicate_groups(db));
  if (!area) return groups;
  MOXEL_ASSIGN_OR_RETURN(const auto sync_copies, sync_folder_copy_ids(db, area));
  for (auto& group : groups)
    for (const auto& photo : group.photos)
      if (photo.id != group.keeper && sync_copies.contains(photo.id)) group.synced.push_back(photo.id);
  return groups;
}

core::Result<std::vector<PhotoRow>> same_hash_photos(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  MOXEL_ASSIGN_OR_RETURN(auto area, master_copy_area(db));
  MOXEL_ASSIGN_OR_RETURN(const auto sync_copies, sync_folder_copy_ids(db, area));
  // Holds every given id, even those skipped below, so none of them can count as a survivor.
  const std::set<std::int64_t> given(ids.begin(), ids.end());
  std::vector<PhotoRow> deletable;
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  for (std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           conn.prepare_cached("SELECT " + std::string(kPhotoColumns) +
                                               " FROM photos WHERE id = ?1 AND missing = 0 AND hash IS NOT NULL"));
    const SqlValue values[] = {id};
    MOXEL_ASSIGN_OR_RETURN(auto row, query_photo_row(*stmt, values));
    // Unknown, missing and unhashed ids are passed over without an error.
    if (!row) continue;
    if (sync_copies.contains(row->id)) continue;
    MOXEL_ASSIGN_OR_RETURN(
        auto others,
        query_i64_column(conn,
                         "SELECT id FROM photos WHERE hash = (SELECT hash FROM photos WHERE id = ?1) AND hash IS "
                         "NOT NULL AND missing = 0 AND id != ?1",
                         {id}));
    // Given 1 and 2 of copies 1, 2 and 3, both may go because 3 remains; given all three, none
    // may. With no other copy this is false.
    const bool survivor =
        std::any_of(others.begin(), others.end(), [&](std::int64_t other) { return !given.contains(other); });
    if (survivor) deletable.push_back(std::move(*row));
  }
  return deletable;
}

core::Result<DuplicateStatus> duplicate_counts(const LibraryDb& db) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // The items, the photos still to hash, the videos still without a quick key, the videos whose
  // quick key another present video shares and that wait for their hash, the sets with their
  // copies and the marked copies are all counted by the file's triggers as they change.
  MOXEL_ASSIGN_OR_RETURN(
      auto kept,
      (query_row<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                 std::int64_t>(
          conn,
          "SELECT p.present, p.unhashed_photos, p.unkeyed_videos, (SELECT coalesce(sum(waiting), 0) FROM "
          "colliding_keys WHERE kind = 1), s.sets, s.extra_files, s.extra_bytes, s.marked FROM duplicate_progress p, "
          "duplicate_sets s WHERE p.id = 1 AND s.id = 1")));
  // The join gives no row when either counter row is absent, which is reported as an error instead
  // of as zeros.
  if (!kept) return core::db_error("Query returned no rows");
  // The names follow the SELECT's column order; all are the same type, so a swap would compile
  // unnoticed.
  const auto [total, waiting_photos, unkeyed_videos, shared_key_videos, sets, extra_files, extra_bytes, marked] = *kept;
  // With 100 items, 6 photos, 3 unkeyed videos and 1 colliding video waiting, 10 wait and 90 are
  // done.
  const std::int64_t waiting = waiting_photos + unkeyed_videos + shared_key_videos;
  return DuplicateStatus{total - waiting, total, sets, extra_files, extra_bytes, marked, false, false};
}

}  // namespace moxel::index
