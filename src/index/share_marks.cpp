/*
 * Moves photos between the marks for waiting, found in the master folder and private, and keeps
 * share_hits and the search hits in step. The functions that change marks do so in one transaction
 * and refresh the hits before the commit, so both become visible together. recompute_share_marks
 * takes the contents listed in share_remarks, compares them with the master area and then empties
 * the list. The counts come from share_tally and the list of waiting photos from photos, both
 * through the same waiting condition. For a finished copy, record_master_copy marks and logs the
 * source, while add_master_copy_photo gives the copied file a row of its own.
 */
#include "index/share_marks.hpp"

#include <sys/stat.h>

#include <utility>

#include "core/clock.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/filter_hits.hpp"
#include "index/master_folder.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/file_keys.hpp"
#include "index/scan/folder_walk.hpp"
#include "index/scan/scan_records.hpp"
#include "index/settings.hpp"

namespace moxel::index {

// The columns are named without a table, so the condition fits any table that has share and
// folder_id. It does not look at missing or dup; queries that care add those tests themselves.
std::string waiting_for_master_sql() {
  return "share = 0 AND folder_id IN (SELECT id FROM folders WHERE feeds_master = 1) AND EXISTS " +
         setting_subquery(core::kMasterFolder);
}

namespace {

// kWaitingCount further down is built from this during static initialisation, which follows the
// order of definition, so this has to stay above it.
const std::string kWaiting = waiting_for_master_sql();

// The number of rows is read from the connection directly after the run, because another writing
// statement in between would replace it.
core::Result<std::int64_t> run_counted(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> values,
                                       const SqlCondition& area) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_with_condition(conn, sql, values, area));
  MOXEL_RETURN_IF_ERROR(stmt->run());
  return conn.changes();
}

// Two counts from one single-row statement.
core::Result<std::pair<std::int64_t, std::int64_t>> count_pair(const LibraryDb& db, const std::string& sql) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto row, (query_row_as<std::pair<std::int64_t, std::int64_t>, std::int64_t, std::int64_t>(
                                       guard.connection(), sql)));
  return row.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

// Binds ?1 to the new mark, ?2 to the id, ?3 to from_a and ?4 to from_b, the last only when it is
// given, so the values must match the placeholders in sql. The test of the old mark sits in the
// statement, so an id that has another mark adds nothing: for ids 7, 7 and 9, with 9 already at
// the target and 7 not, the result is 1.
core::Result<std::int64_t> update_each(const LibraryDb& db, const std::vector<std::int64_t>& ids, std::string_view sql,
                                       std::int64_t to, std::int64_t from_a, std::optional<std::int64_t> from_b) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  std::int64_t changed = 0;
  for (std::int64_t id : ids) {
    MOXEL_ASSIGN_OR_RETURN(auto done,
                           from_b ? conn.execute(sql, {to, id, from_a, *from_b}) : conn.execute(sql, {to, id, from_a}));
    changed += done;
  }
  MOXEL_RETURN_IF_ERROR(refresh_share_hits_of(conn, ids));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return changed;
}

// Whole seconds, rounded down: 1999 ms gives 1. A clock before 1970 gives 0.
std::int64_t seconds_now() {
  const std::int64_t ms = core::SystemClock().now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

struct FileFacts {
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

// The path is copied into a string because stat needs a terminating zero, which a string_view does
// not promise. Any failure of stat gives nothing, not only a file that is absent.
std::optional<FileFacts> file_facts(std::string_view path) {
  struct stat facts {};
  if (::stat(std::string(path).c_str(), &facts) != 0) return std::nullopt;
  return FileFacts{static_cast<std::int64_t>(facts.st_size), modified_ms_of(facts)};
}

// Takes over what is known of the source photo, so the copy need not be decoded. Size and
// modification time are not among these facts, as they come from the copied file itself.
MediaFacts facts_of(const PhotoRow& row) {
  MediaFacts facts;
  facts.kind = row.kind == core::MediaKind::Video ? 1 : 0;
  facts.width = row.width;
  facts.height = row.height;
  facts.taken_at = row.taken_at;
  facts.camera = row.camera;
  facts.gps_lat = row.gps_lat;
  facts.gps_lon = row.gps_lon;
  facts.duration_ms = row.duration_ms;
  return facts;
}

}  // namespace

core::Result<std::int64_t> recompute_share_marks(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto area, master_copy_area(db));
  if (!area) return std::int64_t{0};
  const SqlCondition in_area = in_master_area_sql(*area);
  const std::int64_t master = area->folder_id;

  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // Only the contents the file's triggers named since the last recompute can have a mark out of
  // step: every other content was brought in line then, and nothing it depends on has changed.
  MOXEL_ASSIGN_OR_RETURN(auto named, query_column<std::string>(conn, "SELECT hash FROM share_remarks"));
  MOXEL_ASSIGN_OR_RETURN(auto checked, get_setting(conn, core::kMasterCopiesChecked));
  // An empty list is not enough to stop here: until the setting is stored, the one-time check
  // below still has to run.
  if (named.empty() && checked) return std::int64_t{0};
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));

  // Of one content: the photos waiting whose copy is in the area (marked found), and the photos
  // marked found whose copies there are all missing (sent back to waiting).
  struct Change {
    std::int64_t id;
    std::int64_t share;
  };
  std::vector<std::int64_t> changed;
  // Each content is read through the index of hashes alone (the planner would rather walk the
  // master folder's rows, or every photo, for the area and the feeding folders).
  const std::string copy_there = "EXISTS (SELECT 1 FROM photos INDEXED BY idx_photos_hash WHERE hash = ?1 AND ";
  // copy_there ends inside an open EXISTS bracket, which each use closes after adding its missing
  // test and the area. Say a waiting photo has hash h: a present row of h in the area marks it
  // found. If that row later goes missing and no other present one exists there, the photo goes
  // back to waiting. A found photo whose content has no row in the area at all is left alone.
  // INDEXED BY makes the statement fail if idx_photos_hash is dropped, so the index must stay.
  const std::string statement =
      "SELECT id, share FROM photos INDEXED BY idx_photos_hash WHERE hash = ?1 AND folder_id != ?2 AND ((share = 0 "
      "AND missing = 0 AND folder_id IN (SELECT id FROM folders WHERE feeds_master = 1) AND " +
      copy_there + "missing = 0 AND " + in_area.sql + ")) OR (share = " + std::to_string(kShareInMaster) + " AND " +
      copy_there + "missing = 1 AND " + in_area.sql + ") AND NOT " + copy_there + "missing = 0 AND " + in_area.sql +
      ")))";
  for (const std::string& hash : named) {
    MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_with_condition(conn, statement, {hash, master}, in_area));
    // The rows are collected before the first update, so no read of photos is still in progress
    // while its marks change.
    MOXEL_ASSIGN_OR_RETURN(auto rows, (read_rows_as<Change, std::int64_t, std::int64_t>(*stmt)));
    for (const Change& row : rows) {
      const std::int64_t wanted = row.share == kShareNew ? kShareInMaster : kShareNew;
      MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET share = ?2 WHERE id = ?1", {row.id, wanted}));
      changed.push_back(row.id);
    }
  }

  std::int64_t unchecked = 0;
  // Unlike the loop above, this also sends back photos whose content has no row in the area at
  // all. The inner hash IS NOT NULL is essential: one NULL in the list would keep NOT IN from ever
  // being true, and nothing would be cleared.
  if (!checked) {
    // Marks written before copies were tracked by content are checked once against the area.
    MOXEL_ASSIGN_OR_RETURN(
        auto cleared,
        run_counted(conn,
                    "UPDATE photos SET share = ?2\n"
                    "                     WHERE share = ?1 AND hash IS NOT NULL AND folder_id != ?3\n"
                    "                       AND hash NOT IN (SELECT hash FROM photos WHERE missing = 0 AND " +
                        in_area.sql + " AND hash IS NOT NULL)",
                    {kShareInMaster, kShareNew, master}, in_area));
    unchecked = cleared;
    // Stored in the same transaction as the check, so the setting cannot be there without the
    // check's result.
    MOXEL_RETURN_IF_ERROR(set_setting(conn, core::kMasterCopiesChecked, "1"));
  }
  // Every content named is in line now, including those the marks just written named again.
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM share_remarks"));
  // The one-time check yields a number but no ids, so its changes need the full rebuild, which
  // covers the changed photos too.
  if (unchecked != 0) MOXEL_RETURN_IF_ERROR(refresh_share_hits(conn));
  else if (!changed.empty()) MOXEL_RETURN_IF_ERROR(refresh_share_hits_of(conn, changed));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  // No photo is counted twice: one just marked found has a present copy, and one just sent back no
  // longer has the mark the check looks for.
  return static_cast<std::int64_t>(changed.size()) + unchecked;
}

// Leaves the hits untouched when no share filter is set or its value has no condition. It opens no
// transaction, so the caller's must cover the moment when share_hits is empty.
core::Status refresh_share_hits(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(auto kind, filter_value(conn, "share"));
  if (!kind) return {};
  const auto condition = share_filter_sql(*kind);
  if (!condition) return {};
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM share_hits"));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "INSERT INTO share_hits(photo_id) SELECT id FROM photos WHERE " + *condition));
  return rebuild_search_hits(conn);
}

core::Status refresh_share_hits_of(Connection& conn, const std::vector<std::int64_t>& ids) {
  MOXEL_ASSIGN_OR_RETURN(auto kind, filter_value(conn, "share"));
  if (!kind) return {};
  const auto condition = share_filter_sql(*kind);
  if (!condition) return {};
  for (const std::int64_t id : ids) {
    // Removing the row first lets an id occur twice or be listed already, and drops a photo that
    // no longer meets the condition.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM share_hits WHERE photo_id = ?1", {id}));
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "INSERT INTO share_hits(photo_id) SELECT id FROM photos WHERE id = ?1 AND " + *condition, {id}));
  }
  return refresh_search_hits_of(conn, ids);
}

core::Result<std::int64_t> set_photo_share_either(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  return update_each(db, ids, "UPDATE photos SET share = ?1 WHERE id = ?2 AND share IN (?3, ?4)", kSharePrivate,
                     kShareNew, kShareInMaster);
}

// The mark held before is not remembered: a photo made private from kShareInMaster comes back as
// kShareNew.
core::Result<std::int64_t> set_photo_share_from(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  return update_each(db, ids, "UPDATE photos SET share = ?1 WHERE id = ?2 AND share = ?3", kShareNew, kSharePrivate,
                     std::nullopt);
}

core::Result<std::int64_t> photo_share_mark(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto mark,
                         query_optional_i64(guard.connection(), "SELECT share FROM photos WHERE id = ?1", {photo_id}));
  // An unknown id also gives 0, the same as a photo whose mark is 0.
  return mark.value_or(0);
}

namespace {
// The counts add up the file's tally by folder and marks, whose columns the waiting test names as
// the photos' do, so that they cost the same in any library.
const std::string kWaitingCount =
    "(SELECT coalesce(sum(n), 0) FROM share_tally WHERE missing = 0 AND dup = 0 AND " + kWaiting + ")";
}  // namespace

core::Result<ShareCounts> share_counts_db(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto counts, count_pair(db, "SELECT " + kWaitingCount +
                                                         ", (SELECT coalesce(sum(n), 0) FROM share_tally WHERE "
                                                         "missing = 0 AND dup = 0 AND share = 3)"));
  return ShareCounts{counts.first, counts.second};
}

// The second number tests neither missing nor dup, so it includes missing photos and duplicates,
// which the waiting count leaves out.
core::Result<MasterCopyCounts> master_copy_counts(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(
      auto counts,
      count_pair(db, "SELECT " + kWaitingCount + ", (SELECT coalesce(sum(n), 0) FROM share_tally WHERE share = 4)"));
  return MasterCopyCounts{counts.first, counts.second};
}

core::Result<std::vector<MasterCopyItem>> photos_waiting_for_master(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt, guard->prepare_cached(
                     "SELECT id, path, taken_at, size, folder_id FROM photos WHERE missing = 0 AND dup = 0 AND " +
                     kWaiting + " ORDER BY id"));
  // The types follow the order of the selected columns, so a change to one needs the same change
  // to the other.
  return read_rows_as<MasterCopyItem, std::int64_t, std::string, std::optional<std::int64_t>, std::int64_t,
                      std::int64_t>(*stmt);
}

core::Status record_master_copy(const LibraryDb& db, std::int64_t photo_id, std::string_view source,
                                std::string_view dest, std::string_view outcome) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  // Only a photo still at kShareNew is marked. One made private in the meantime keeps its mark,
  // but the copy is logged all the same.
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET share = ?2 WHERE id = ?1 AND share = ?3",
                                {photo_id, kShareInMaster, kShareNew}));
  MOXEL_RETURN_IF_ERROR(
      run_sql(conn, "INSERT INTO master_log(at, photo_id, source, dest, outcome) VALUES (?1, ?2, ?3, ?4, ?5)",
              {seconds_now(), photo_id, source, dest, outcome}));
  MOXEL_RETURN_IF_ERROR(refresh_share_hits_of(conn, {photo_id}));
  return tx.commit();
}

// Writes only the log row and leaves dest unset. The mark does not change, so a waiting photo goes
// on waiting.
core::Status log_master_problem(const LibraryDb& db, std::int64_t photo_id, std::string_view source,
                                std::string_view outcome, std::string_view detail) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(),
                 "INSERT INTO master_log(at, photo_id, source, outcome, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
                 {seconds_now(), photo_id, source, outcome, detail});
}

// Succeeds without writing anything when there is no master folder, the source photo is unknown or
// the copied file cannot be read.
core::Status add_master_copy_photo(const LibraryDb& db, std::int64_t source_id, std::string_view copy_path,
                                   std::string_view hash) {
  MOXEL_ASSIGN_OR_RETURN(auto master, master_folder_id(db));
  if (!master) return {};
  MOXEL_ASSIGN_OR_RETURN(auto source, photo_by_id(db, source_id));
  if (!source) return {};
  const auto facts = file_facts(copy_path);
  if (!facts) return {};

  std::optional<std::int64_t> exif_at;
  std::optional<std::string> quick_key;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto row, (query_row<std::optional<std::int64_t>, std::optional<std::string>>(
                      guard.connection(), "SELECT exif_at, quick_key FROM photos WHERE id = ?1", {source_id})));
    // The source was found above, but the connection was not held in between, so the row can be
    // gone by now.
    if (!row) return core::db_error("Query returned no rows");
    std::tie(exif_at, quick_key) = std::move(*row);
  }
  // Without a usable quick key on the source, one is computed from the copy, before the first
  // write.
  if (!quick_key || is_quick_key_marker(*quick_key)) {
    auto own = hash_file_quick(std::string(copy_path));
    if (!own.ok()) return {};
    quick_key = std::move(own).value();
  }

  MOXEL_ASSIGN_OR_RETURN(
      auto copy_id, upsert_photo(db, *master, copy_path, facts->size, facts->mtime_ms, facts_of(*source), exif_at));
  MOXEL_RETURN_IF_ERROR(set_photo_keys(db, copy_id, *quick_key, std::string(hash)));
  {
    ConnectionGuard guard(db);
    // A source that already has a hash keeps both its keys.
    MOXEL_RETURN_IF_ERROR(run_sql(guard.connection(),
                                  "UPDATE photos SET quick_key = ?2, hash = ?3 WHERE id = ?1 AND hash IS NULL",
                                  {source_id, *quick_key, hash}));
  }
  // Comes last, when the copy's row has been given its keys and a source without a hash has
  // received this one.
  return mark_hash_group(db, hash);
}

}  // namespace moxel::index
