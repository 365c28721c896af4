/*
 * Reads the find's candidates from the library: photos with their positions, and the people a name
 * can refer to. Each function holds the connection for its query and copies the rows into plain
 * structs. The photo query grows with the limits given, while the people query is fixed.
 */
#include "index/find/find_queries.hpp"

#include "index/photo_rows.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

core::Result<std::vector<PhotoPoint>> find_photo_points(const LibraryDb& db, std::optional<std::int64_t> from,
                                                        std::optional<std::int64_t> to,
                                                        const std::vector<std::int64_t>& people,
                                                        const std::optional<PointBox>& box) {
  // Fixed fragments only; every value is bound. Each distinct shape is one cached statement.
  std::string sql = "SELECT id, gps_lat, gps_lon FROM " + std::string(people.empty() ? "photos" : kPhotosByTheirIds) +
                    " WHERE missing = 0 AND dup = 0 AND hidden = 0";
  // The placeholders are positional, so each value must be added in the order its "?" appears in
  // the text.
  std::vector<SqlValue> values;
  if (from) {
    sql += " AND taken_at >= ?";
    values.emplace_back(*from);
  }
  if (to) {
    sql += " AND taken_at < ?";
    values.emplace_back(*to);
  }
  // One subquery per person, joined by AND, so a photo must show all of them; a single IN list
  // would accept any one.
  for (std::int64_t person : people) {
    sql += " AND id IN (SELECT photo_id FROM faces WHERE person_id = ?)";
    values.emplace_back(person);
  }
  if (box) {
    sql += " AND gps_lat BETWEEN ? AND ?";
    values.emplace_back(box->south);
    values.emplace_back(box->north);
    // From west 170 to east -170, a longitude of 175 or -175 passes the OR form, where BETWEEN 170
    // AND -170 would match nothing. A photo without coordinates fails either test.
    sql += box->west <= box->east ? " AND gps_lon BETWEEN ? AND ?" : " AND (gps_lon >= ? OR gps_lon <= ?)";
    values.emplace_back(box->west);
    values.emplace_back(box->east);
  }
  sql += " ORDER BY taken_at DESC, id DESC";

  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto rows, (query_rows<std::int64_t, std::optional<double>, std::optional<double>>(
                                        guard.connection(), sql, std::span<const SqlValue>(values))));
  std::vector<PhotoPoint> points;
  points.reserve(rows.size());
  for (const auto& [id, lat, lon] : rows) {
    // One coordinate alone counts as no position. The zeros are then only filler, and 0, 0 is also
    // a real place, so callers must check the flag.
    const bool has_position = lat.has_value() && lon.has_value();
    points.push_back({id, has_position, has_position ? *lat : 0.0, has_position ? *lon : 0.0});
  }
  return points;
}

core::Result<std::vector<FindPerson>> list_named_people(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // The LEFT JOIN keeps named people without any face; COUNT skips their NULL and gives 0.
  MOXEL_ASSIGN_OR_RETURN(
      auto rows,
      (query_rows<std::int64_t, std::string, std::int64_t>(
          guard.connection(),
          "SELECT p.id, p.name, COUNT(DISTINCT f.photo_id) FROM people p LEFT JOIN faces f ON f.person_id = p.id\n"
          "                  WHERE p.name IS NOT NULL AND p.name != '' AND p.hidden = 0 GROUP BY p.id ORDER BY "
          "p.name COLLATE NOCASE")));
  std::vector<FindPerson> people;
  people.reserve(rows.size());
  for (auto& [id, name, photos] : rows) people.push_back({id, std::move(name), static_cast<std::uint64_t>(photos)});
  return people;
}

}  // namespace moxel::index
