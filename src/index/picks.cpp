#include "index/picks.hpp"

#include <algorithm>
#include <string>

#include "index/filter_hits.hpp"
#include "index/user_tag_hits.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kPickSql =
    "INSERT OR IGNORE INTO picks(photo_id, picked_at) SELECT id, ?2 FROM photos WHERE id = ?1";

// The dormant picks, of missing photos. Every pick has its photo (the foreign key takes a pick away
// with its photo), so the present picks are the others: the few missing photos are found by the
// list index and each looked up among the picks, where a join looked every pick's photo up in the
// whole table. `missing <> 0` is spelled as the two ranges that index serves.
constexpr std::string_view kDormantPicks =
    " FROM picks WHERE photo_id IN (SELECT id FROM photos WHERE missing < 0 OR missing > 0)";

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

// Read in the picks' key order and put in pick order here: the picks of one call share their time,
// so the rows come in long runs already in order, where SQLite's sort of a million rows took most
// of a second. The dormant picks of missing photos are few and found first, then passed over in
// the one pass, where a test of each pick against them cost as much again as the pass.
core::Result<std::vector<std::int64_t>> list_pick_ids(const LibraryDb& db) {
  std::vector<std::pair<std::int64_t, std::int64_t>> picks;  // (picked_at, photo id)
  {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(const auto dormant, query_i64_column(conn, "SELECT photo_id" + std::string(kDormantPicks) +
                                                                          " ORDER BY photo_id"));
    MOXEL_ASSIGN_OR_RETURN(auto all, conn.prepare_cached("SELECT picked_at, photo_id FROM picks ORDER BY photo_id"));
    auto next_dormant = dormant.begin();
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool row, all->step());
      if (!row) break;
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t id, all->read_i64(1));
      while (next_dormant != dormant.end() && *next_dormant < id) ++next_dormant;
      if (next_dormant != dormant.end() && *next_dormant == id) continue;
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t picked_at, all->read_i64(0));
      picks.emplace_back(picked_at, id);
    }
  }
  const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(picks.begin(), picks.end(), by_time)) std::stable_sort(picks.begin(), picks.end(), by_time);
  std::vector<std::int64_t> ids;
  ids.reserve(picks.size());
  for (const auto& pick : picks) ids.push_back(pick.second);
  return ids;
}

core::Result<PickCounts> count_picks(const LibraryDb& db) {
  ConnectionGuard guard(db);
  const std::string sql = "SELECT (SELECT COUNT(*) FROM picks), (SELECT COUNT(*)" + std::string(kDormantPicks) + ")";
  MOXEL_ASSIGN_OR_RETURN(auto row, (query_row<std::int64_t, std::int64_t>(guard.connection(), sql)));
  if (!row) return core::db_error("Query returned no rows");
  const auto [stored, dormant] = *row;
  return PickCounts{stored, stored - dormant};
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
