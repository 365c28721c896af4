#include "index/trips/trip_rows.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

#include "core/calendar.hpp"
#include "core/text.hpp"

namespace moxel::index {

// In time order, then by id, as the oldest-first list index gives them. Read row by row, the camera
// texts looked up without a copy, as a library holds a million of them.
core::Status append_trip_rows(Connection& conn, std::int64_t since, std::int64_t until, TripCameraNumbers& cameras,
                              std::vector<TripPhotoRow>& out) {
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      prepare_bound(conn,
                    "SELECT taken_at, gps_lat, gps_lon, kind, camera FROM photos INDEXED BY idx_photos_trips "
                    "WHERE missing = 0 AND dup = 0 AND hidden = 0 AND (taken_at IS NULL) = 0 AND taken_at >= ?1 AND "
                    "taken_at < ?2 "
                    "ORDER BY taken_at, id",
                    std::vector<SqlValue>{since, until}));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
    if (!more) break;
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t taken_at, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(const auto lat, stmt->read_opt_f64(1));
    MOXEL_ASSIGN_OR_RETURN(const auto lon, stmt->read_opt_f64(2));
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t kind, stmt->read_i64(3));
    TripPhotoRow row;
    if (lat && lon) row.position = std::pair{*lat, *lon};
    const ColumnType camera_type = stmt->column_type(4);
    // A stored value of another kind fails as the typed read does.
    if (camera_type != ColumnType::Null && camera_type != ColumnType::Text) return stmt->read_text(4).error();
    const std::string_view camera = stmt->column_text_unchecked(4);
    if (!camera.empty()) {
      auto it = cameras.find(camera);
      if (it == cameras.end())
        it = cameras.emplace(std::string(camera), static_cast<std::uint32_t>(cameras.size())).first;
      row.camera_id = it->second;
    }
    row.day = core::day_number(taken_at);
    row.taken_at = taken_at;
    row.is_video = kind == 1;
    out.push_back(row);
  }
  return {};
}

#ifdef MOXEL_TEST_SEAMS
core::Result<std::vector<TripPhotoRow>> trip_photo_rows(const LibraryDb& db, std::int64_t until) {
  ConnectionGuard conn(db);
  TripCameraNumbers cameras;
  std::vector<TripPhotoRow> out;
  MOXEL_RETURN_IF_ERROR(append_trip_rows(*conn, kTripsEpoch, until + 86400, cameras, out));
  return out;
}
#endif

core::Result<std::vector<RoutePoint>> trip_route_rows(const LibraryDb& db, std::int64_t since, std::int64_t until) {
  ConnectionGuard conn(db);
  return query_rows_as<RoutePoint, std::int64_t, double, double>(
      *conn,
      "SELECT taken_at, gps_lat, gps_lon FROM photos\n"
      "                      WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at >= ?1 AND taken_at < ?2 "
      "AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
      "                      ORDER BY taken_at, id",
      {std::max(since, kTripsEpoch), until});
}

core::Result<std::vector<TripName>> trip_names_by_day(const LibraryDb& db) {
  ConnectionGuard conn(db);
  return query_rows_as<TripName, std::int64_t, std::string>(
      *conn, "SELECT start_day, name FROM trip_names ORDER BY start_day");
}

std::optional<std::string> trip_name_within(const std::vector<TripName>& names, std::int64_t since,
                                            std::int64_t until) {
  const std::int64_t first = core::day_number(since);
  const std::int64_t last = core::day_number(until);
  for (const TripName& n : names)
    if (n.start_day >= first && n.start_day < last) return n.name;
  return std::nullopt;
}

core::Status replace_trip_names(const LibraryDb& db, std::int64_t since, std::int64_t until, const std::string& name) {
  const std::int64_t first = core::day_number(since);
  // A trip within one day (or a range given backwards) still holds its first day, whose name the
  // insert below replaces.
  const std::int64_t last = std::max(first, core::day_number(until) - 1);
  const std::string trimmed(core::trim_unicode_space(name));
  ConnectionGuard conn(db);
  // One transaction, so a failed insert cannot leave the trip's old name deleted.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(*conn));
  MOXEL_RETURN_IF_ERROR(run_sql(*conn, "DELETE FROM trip_names WHERE start_day BETWEEN ?1 AND ?2", {first, last}));
  if (!trimmed.empty())
    MOXEL_RETURN_IF_ERROR(run_sql(*conn, "INSERT INTO trip_names (start_day, name) VALUES (?1, ?2)", {first, trimmed}));
  return tx.commit();
}

}  // namespace moxel::index
