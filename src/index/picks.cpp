#include "index/picks.hpp"

#include <algorithm>
#include <string>

#include "index/filter_hits.hpp"
#include "index/user_tag_hits.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kPickSql =
    "INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT id, ?2 FROM photos WHERE id = ?1";

std::int64_t pick_time(const core::Clock& clock) { return std::max<std::int64_t>(clock.now_ms(), 0); }

// Runs `change` and the refresh of the user-tag hits as one unit, so that a failed refresh leaves
// no change behind.
template <class Change>
core::Status change_with_refresh(const LibraryDb& db, Change&& change) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(change(conn));
  MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  return tx.commit();
}

}  // namespace

core::Status set_pick(const LibraryDb& db, std::int64_t photo_id, bool picked, const core::Clock& clock) {
  const std::int64_t now = picked ? pick_time(clock) : 0;
  return change_with_refresh(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(picked ? conn.execute(kPickSql, {photo_id, now})
                                 : conn.execute("DELETE FROM picks WHERE photo_id = ?1", {photo_id}));
    return {};
  });
}

core::Status pick_photos(const LibraryDb& db, const std::vector<std::int64_t>& ids, const core::Clock& clock) {
  const std::int64_t now = pick_time(clock);
  return change_with_refresh(db, [&](Connection& conn) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(auto insert, conn.prepare_cached(kPickSql));
    for (std::int64_t id : ids) {
      insert->reset();
      MOXEL_RETURN_IF_ERROR(insert->bind_values({id, now}));
      MOXEL_RETURN_IF_ERROR(insert->run());
    }
    return {};
  });
}

core::Status pick_matching_photos(const LibraryDb& db, const PhotoQuery& query, const core::Clock& clock) {
  const std::int64_t now = pick_time(clock);
  return change_with_refresh(db, [&](Connection& conn) -> core::Status {
    MOXEL_ASSIGN_OR_RETURN(const PhotoFilter filter, photo_filter_on(conn, query, db.show_hidden()));
    // In the order of the picks' key, so that each row is appended where in the view's order it
    // would be written into any page of the table. The view's rows are read in that order too: the
    // listing indexes would give a view of most of the library in date order, for a sort of all its
    // ids, so `missing` is kept out of their reach (+missing) and the rows come from the table itself
    // or from an index whose entries run in id order (one folder, the found photos).
    const std::string sql =
        "INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT id, :now FROM photos WHERE +missing = 0" +
        append_photo_filter_sql(filter) + " ORDER BY id";
    MOXEL_ASSIGN_OR_RETURN(auto insert, conn.prepare_cached(sql));
    auto params = photo_filter_params(filter);
    params.push_back({":now", now});
    MOXEL_RETURN_IF_ERROR(insert->bind_named(params));
    return insert->run();
  });
}

core::Result<std::int64_t> count_picked_in_view(const LibraryDb& db, const PhotoQuery& query) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const PhotoFilter filter, photo_filter_on(guard.connection(), query, db.show_hidden()));
  const std::string sql = "SELECT COUNT(*) FROM " + std::string(kPhotosByTheirIds) +
                          " WHERE id IN (SELECT photo_id FROM picks) AND missing = 0" + append_photo_filter_sql(filter);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare_cached(sql));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(photo_filter_params(filter)));
  MOXEL_ASSIGN_OR_RETURN(const bool row, stmt->step());
  if (!row) return core::db_error("Query returned no rows");
  return stmt->read_i64(0);
}

core::Status clear_all_picks(const LibraryDb& db) {
  return change_with_refresh(db, [](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM picks"));
    return {};
  });
}

// The picks lead their join to the photos (CROSS JOIN): SQLite would rather walk a list index over
// the whole library and look each item up among the picks.
core::Result<std::vector<std::int64_t>> list_pick_ids(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_i64_column(
      guard.connection(),
      "SELECT k.photo_id FROM picks k CROSS JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0 ORDER "
      "BY k.picked_at, k.rowid");
}

core::Result<std::int64_t> count_picked_videos(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_i64(
      guard.connection(),
      "SELECT COUNT(*) FROM picks k CROSS JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0 AND p.kind = 1");
}

core::Result<std::vector<PhotoRow>> list_picked_records(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_photo_rows(guard.connection(),
                          "SELECT " + std::string(kPhotoColumns) + " FROM " + std::string(kPhotosByTheirIds) +
                              " WHERE missing = 0 AND id IN (SELECT photo_id FROM picks) ORDER BY " +
                              std::string(order_sql(SortOrder::Newest)));
}

core::Result<std::vector<std::int64_t>> list_picked_photo_ids(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_i64_column(guard.connection(),
                          "SELECT id FROM " + std::string(kPhotosByTheirIds) +
                              " WHERE missing = 0 AND id IN (SELECT photo_id FROM picks) ORDER BY " +
                              std::string(order_sql(SortOrder::Newest)));
}

core::Result<std::vector<PhotoRow>> photos_among_ids(const LibraryDb& db, const std::vector<std::int64_t>& ids,
                                                     bool photos_only, std::int64_t limit) {
  std::string sql =
      "SELECT " + std::string(kPhotoColumns) + " FROM " + std::string(kPhotosByTheirIds) + " WHERE missing = 0";
  if (photos_only) sql += " AND kind = 0";
  sql += " AND id IN (SELECT value FROM json_each(?1)) ORDER BY ";
  sql += order_sql(SortOrder::Newest);
  sql += " LIMIT ?2";
  ConnectionGuard guard(db);
  return query_photo_rows(guard.connection(), sql, {id_list_value(ids), limit});
}

core::Result<std::pair<std::int64_t, std::int64_t>> kind_counts_of_ids(const LibraryDb& db,
                                                                       const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto row, (query_row<std::int64_t, std::int64_t>(
                                       guard.connection(),
                                       "SELECT COALESCE(SUM(kind = 0), 0), COALESCE(SUM(kind = 1), 0) FROM " +
                                           std::string(kPhotosByTheirIds) +
                                           " WHERE missing = 0 AND id IN (SELECT value FROM json_each(?1))",
                                       {id_list_value(ids)})));
  if (!row) return core::db_error("Query returned no rows");
  return std::make_pair(std::get<0>(*row), std::get<1>(*row));
}

}  // namespace moxel::index
