#include "index/photo_listings.hpp"

#include "core/calendar.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace moxel::index {

namespace {

struct FilteredSql {
  PhotoFilter filter;
  std::string sql;
};

// "…WHERE missing = 0" + filter, ready for the listing's own tail.
FilteredSql filtered(std::string head, const PhotoQuery& query, bool show_hidden) {
  FilteredSql out{photo_filter_from_query(query, show_hidden), std::move(head)};
  out.sql += append_photo_filter_sql(out.filter);
  return out;
}

core::Result<Statement> prepare_filtered(Connection& conn, const FilteredSql& sql,
                                         std::vector<NamedValue> extra = {}) {
  auto stmt = conn.prepare(sql.sql);
  if (!stmt.ok()) return std::move(stmt).error();
  auto params = photo_filter_params(sql.filter);
  for (auto& value : extra) params.push_back(std::move(value));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(params));
  return stmt;
}

core::Result<std::optional<PhotoRow>> photo_by_id_on(Connection& conn, std::int64_t id) {
  auto stmt = conn.prepare("SELECT " + std::string(PHOTO_COLUMNS) + " FROM photos WHERE id = ?1");
  if (!stmt.ok()) return std::move(stmt).error();
  const SqlValue values[] = {id};
  return query_photo_row(*stmt, values);
}

// The day of SQLite's date(t, 'unixepoch') as a count of days since 1970-01-01; none where date()
// gives NULL (before noon of Julian day 0, or after 9999-12-31).
std::optional<std::int64_t> sqlite_day_number(std::optional<std::int64_t> seconds) {
  constexpr std::int64_t kFirst = -210866760000;
  constexpr std::int64_t kLast = 253402300799;
  if (!seconds || *seconds < kFirst || *seconds > kLast) return std::nullopt;
  return core::day_number(*seconds);
}

}  // namespace

core::Result<std::optional<PhotoRow>> photo_by_id(const LibraryDb& db, std::int64_t id) {
  if (auto reader = db.lock_reader()) {
    auto row = photo_by_id_on(reader->connection(), id);
    if (row.ok()) return row;
  }
  auto guard = db.lock();
  return photo_by_id_on(guard.connection(), id);
}

core::Result<std::vector<PhotoRow>> list_photos_page(const LibraryDb& db, const PhotoQuery& query,
                                                     std::int64_t offset, std::int64_t limit) {
  const bool show_hidden = db.show_hidden();
  auto sql = filtered("SELECT " + std::string(PHOTO_COLUMNS) + " FROM photos WHERE missing = 0", query, show_hidden);
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  sql.sql += " LIMIT :limit OFFSET :offset";
  auto guard = db.lock();
  auto stmt = prepare_filtered(guard.connection(), sql, {{":limit", limit}, {":offset", offset}});
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<PhotoRow>(*stmt, [](Statement& s) { return map_photo_row(s); });
}

core::Result<std::vector<PhotoRow>> list_photos_unfiltered(const LibraryDb& db, std::int64_t offset,
                                                           std::int64_t limit) {
  return list_photos_page(db, PhotoQuery{}, offset, limit);
}

core::Result<std::vector<std::int64_t>> list_filtered_photo_ids(const LibraryDb& db, const PhotoQuery& query) {
  auto sql = filtered("SELECT id FROM photos WHERE missing = 0", query, db.show_hidden());
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  auto guard = db.lock();
  auto stmt = prepare_filtered(guard.connection(), sql);
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<std::int64_t>(*stmt, [](Statement& s) { return s.read_i64(0); });
}

core::Result<std::int64_t> count_filtered_photos(const LibraryDb& db, const PhotoQuery& query) {
  auto sql = filtered("SELECT COUNT(*) FROM photos WHERE missing = 0", query, db.show_hidden());
  auto guard = db.lock();
  auto stmt = prepare_filtered(guard.connection(), sql);
  if (!stmt.ok()) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return core::db_error("Query returned no rows");
  return stmt->read_i64(0);
}

core::Result<std::vector<PhotoRow>> photos_at_positions(const LibraryDb& db, const PhotoQuery& query,
                                                        const std::vector<std::int64_t>& positions) {
  if (positions.size() > kMaxPositions) return core::CoreError::invalid("Too many items selected.");
  std::vector<PhotoRow> rows;
  for (std::int64_t position : positions) {
    if (position < 0) continue;
    auto page = list_photos_page(db, query, position, 1);
    if (!page.ok()) return std::move(page).error();
    if (!page->empty()) rows.push_back(std::move(page->front()));
  }
  return rows;
}

core::Result<std::optional<std::int64_t>> photo_position_in_list(const LibraryDb& db, const PhotoQuery& query,
                                                                 std::int64_t id) {
  auto sql = filtered("SELECT id FROM photos WHERE missing = 0", query, db.show_hidden());
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  auto guard = db.lock();
  auto stmt = prepare_filtered(guard.connection(), sql);
  if (!stmt.ok()) return std::move(stmt).error();
  for (std::int64_t position = 0;; ++position) {
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return std::optional<std::int64_t>();
    auto row_id = stmt->read_i64(0);
    if (!row_id.ok()) return std::move(row_id).error();
    if (*row_id == id) return std::optional<std::int64_t>(position);
  }
}

core::Result<std::vector<GeoPoint>> list_geo_points_db(const LibraryDb& db, const PhotoQuery& query) {
  auto sql = filtered(
      "SELECT id, gps_lat, gps_lon FROM photos WHERE missing = 0 AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL", query,
      false);
  sql.sql += " ORDER BY id";
  auto guard = db.lock();
  auto stmt = prepare_filtered(guard.connection(), sql);
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<GeoPoint>(*stmt, [](Statement& s) -> core::Result<GeoPoint> {
    auto id = s.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto lat = s.read_f64(1);
    if (!lat.ok()) return std::move(lat).error();
    auto lon = s.read_f64(2);
    if (!lon.ok()) return std::move(lon).error();
    return GeoPoint{*id, *lat, *lon};
  });
}

core::Result<std::vector<DayGroup>> list_day_groups_db(const LibraryDb& db, const PhotoQuery& query) {
  // The groups are those of "SELECT CASE WHEN taken_at IS NULL THEN NULL ELSE date(taken_at, 'unixepoch')
  // END AS day, COUNT(*) … GROUP BY day ORDER BY day IS NULL, day DESC|ASC". Counting days here from
  // the dates in index order spares SQLite a sort of every row, which a large library cannot afford.
  auto sql = filtered("SELECT taken_at FROM photos WHERE missing = 0", query, db.show_hidden());
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  std::vector<std::pair<std::int64_t, std::int64_t>> days;  // (day number, count), in row order
  std::int64_t undated = 0;
  std::int64_t last_day = 0;
  {
    auto guard = db.lock();
    auto stmt = prepare_filtered(guard.connection(), sql);
    if (!stmt.ok()) return std::move(stmt).error();
    for (;;) {
      auto more = stmt->step();
      if (!more.ok()) return std::move(more).error();
      if (!*more) break;
      const ColumnType type = stmt->column_type(0);
      if (type != ColumnType::Integer && type != ColumnType::Null) return std::move(stmt->read_opt_i64(0)).error();
      const auto day = sqlite_day_number(type == ColumnType::Null ? std::nullopt
                                                                  : std::optional<std::int64_t>(stmt->column_int64_unchecked(0)));
      if (!day) {
        ++undated;
      } else if (!days.empty() && days.back().first == *day) {
        ++days.back().second;
      } else {
        days.emplace_back(*day, 1);
      }
    }
  }
  std::sort(days.begin(), days.end());
  std::vector<DayGroup> groups;
  for (const auto& [day, count] : days) {
    if (!groups.empty() && last_day == day) {
      groups.back().count += count;
      continue;
    }
    groups.push_back(DayGroup{core::day_text(day), count, 0});
    last_day = day;
  }
  // SQLite orders the texts by bytes, which differs from day order only for years before 0.
  std::sort(groups.begin(), groups.end(), [&](const DayGroup& a, const DayGroup& b) {
    return query.order == SortOrder::Newest ? *a.day > *b.day : *a.day < *b.day;
  });
  if (undated > 0) groups.push_back(DayGroup{std::nullopt, undated, 0});
  std::int64_t index = 0;
  for (auto& group : groups) {
    group.first_index = index;
    index += group.count;
  }
  return groups;
}

core::Result<std::vector<PhotoSizeMtime>> list_photo_size_mtime(const LibraryDb& db) {
  auto guard = db.lock();
  auto stmt = guard->prepare("SELECT id, mtime, size FROM photos");
  if (!stmt.ok()) return std::move(stmt).error();
  return collect_rows<PhotoSizeMtime>(*stmt, [](Statement& s) -> core::Result<PhotoSizeMtime> {
    auto id = s.read_i64(0);
    if (!id.ok()) return std::move(id).error();
    auto mtime = s.read_i64(1);
    if (!mtime.ok()) return std::move(mtime).error();
    auto size = s.read_i64(2);
    if (!size.ok()) return std::move(size).error();
    return PhotoSizeMtime{*id, *mtime, *size};
  });
}

core::Result<std::int64_t> select_max_photo_id(const LibraryDb& db) {
  auto guard = db.lock();
  return query_i64(guard.connection(), "SELECT COALESCE(MAX(id), 0) FROM photos");
}

}  // namespace moxel::index
