#include "index/photo_listings.hpp"

#include "core/calendar.hpp"
#include "index/filter_hits.hpp"
#include "index/listing_cache.hpp"
#include "index/visible_days.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

namespace moxel::index {

namespace {

struct FilteredSql {
  PhotoFilter filter;
  std::string sql;
};

// Where a search view's rows are read from. Along a list index each item of the view is tested
// against the hits, which gives the listing's order without a sort and serves a page of a view of
// many hits; for a view of few it walks most of the library to find them. From the hits each is
// sought by its id (or, where the hits are a condition on the row, found through the condition's
// own index), at the cost of the hits alone, which a count, the day groups or a whole list read
// anyway.
enum class RowsFrom { ListIndex, Hits };

// "SELECT columns FROM photos WHERE missing = 0 AND where" + the filter (resolved on the listing's
// connection by `photo_filter_on`), ready for the listing's own tail.
FilteredSql filtered(const PhotoFilter& filter, std::string_view columns, std::string_view where = {},
                     RowsFrom from = RowsFrom::Hits) {
  const bool from_hits = from == RowsFrom::Hits && filter.in_search_hits;
  const bool joined = from_hits && !filter.search_condition;
  FilteredSql out{filter, "SELECT " + std::string(columns)};
  if (joined) out.sql += " FROM search_hits CROSS JOIN photos ON photos.id = search_hits.photo_id";
  else if (from_hits) out.sql += " FROM photos INDEXED BY " + filter.search_condition->index;
  else out.sql += " FROM photos";
  out.sql += " WHERE missing = 0";
  if (!where.empty()) out.sql += " AND " + std::string(where);
  PhotoFilter tested = filter;
  if (joined) tested.in_search_hits = false;  // the join has kept only the hits
  out.sql += append_photo_filter_sql(tested);
  return out;
}

// Where `wanted` rows from the start of the view are read at least cost: along the list index about
// wanted × library / hits items are walked, from the hits every hit is sought, read whole and
// sorted, which costs about four steps of the index each. The hits are counted no further than
// the most that are still cheaper to read whole.
core::Result<RowsFrom> rows_from_for(Connection& conn, const PhotoFilter& filter, std::int64_t wanted) {
  constexpr double kStepsPerHit = 4;
  if (!filter.in_search_hits) return RowsFrom::ListIndex;
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t library, query_i64(conn, "SELECT COALESCE(MAX(id), 0) FROM photos"));
  const double cheaper = std::max(static_cast<double>(wanted),
                                  std::sqrt(static_cast<double>(wanted) * static_cast<double>(library) / kStepsPerHit));
  if (cheaper >= static_cast<double>(library)) return RowsFrom::Hits;
  const auto most = static_cast<std::int64_t>(cheaper);
  const std::string hits = filter.search_condition
                               ? "SELECT 1 FROM photos INDEXED BY " + filter.search_condition->index + " WHERE " +
                                     filter.search_condition->condition
                               : std::string("SELECT 1 FROM search_hits");
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t counted,
                         query_i64(conn, "SELECT COUNT(*) FROM (" + hits + " LIMIT ?1)", {most + 1}));
  return counted <= most ? RowsFrom::Hits : RowsFrom::ListIndex;
}

// The offset and limit of a page as the rows it reads from the view's start.
std::int64_t rows_through(std::int64_t offset, std::int64_t limit) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  const std::int64_t from = std::max<std::int64_t>(offset, 0);
  const std::int64_t count = std::max<std::int64_t>(limit, 0);
  return from > kMost - count ? kMost : from + count;
}

core::Result<CachedStatement> prepare_filtered(Connection& conn, const FilteredSql& sql,
                                               std::vector<NamedValue> extra = {}) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql.sql));
  auto params = photo_filter_params(sql.filter);
  for (auto& value : extra) params.push_back(std::move(value));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(params));
  return stmt;
}

core::Result<std::optional<PhotoRow>> photo_by_id_on(Connection& conn, std::int64_t id) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         conn.prepare_cached("SELECT " + std::string(kPhotoColumns) + " FROM photos WHERE id = ?1"));
  const SqlValue values[] = {id};
  return query_photo_row(*stmt, values);
}

// Nothing set but the hidden mode: the Browse view of the whole library, which the list indexes
// serve from their leading equality columns.
bool whole_library(const PhotoFilter& f) {
  return !f.folder && !f.kind && !f.max_id && !f.since && !f.until && !f.undated_only && !f.in_search_hits &&
         f.bounds_state == PhotoFilter::BoundsState::None;
}

// The same read inside the listing's own transaction, where a max id at or above every id limits
// nothing: the grid asks with the snapshot of the largest id, which is the whole library until an
// item is added.
core::Result<bool> whole_library_now(Connection& conn, const PhotoFilter& f) {
  if (!f.max_id) return whole_library(f);
  PhotoFilter unlimited = f;
  unlimited.max_id.reset();
  if (!whole_library(unlimited)) return false;
  MOXEL_ASSIGN_OR_RETURN(auto top, query_i64(conn, "SELECT COALESCE(MAX(id), 0) FROM photos"));
  return *f.max_id >= top;
}

// The view of the photos without a location and nothing else, as `whole_library_now` reads the
// rest of the filter.
core::Result<bool> without_location_only_now(Connection& conn, const PhotoFilter& f) {
  if (!f.in_search_hits || !f.search_condition || f.search_condition->condition != kNoLocation) return false;
  PhotoFilter rest = f;
  rest.in_search_hits = false;
  rest.search_condition.reset();
  return whole_library_now(conn, rest);
}

// Their rows, through the index that holds them in date order.
const std::string& without_location_rows() {
  static const std::string rows =
      " FROM photos INDEXED BY idx_photos_no_location_days WHERE missing = 0 AND dup = 0 AND hidden = 0 AND " +
      std::string(kNoLocation);
  return rows;
}

// The rows a whole-library listing leaves out, as ranges of the list indexes: missing, dup and
// hidden lead them and are NOT NULL, so "x = 0" fails exactly where "x < 0" or "x > 0" holds.
constexpr std::string_view kLeftOutOfView =
    "SELECT COUNT(*) FROM (SELECT 1 FROM photos WHERE missing < 0 UNION ALL SELECT 1 FROM photos WHERE missing > 0 "
    "UNION ALL SELECT 1 FROM photos WHERE missing = 0 AND dup < 0 UNION ALL SELECT 1 FROM photos WHERE missing = 0 "
    "AND dup > 0 UNION ALL SELECT 1 FROM photos WHERE missing = 0 AND dup = 0 AND hidden < 0 UNION ALL SELECT 1 FROM "
    "photos WHERE missing = 0 AND dup = 0 AND hidden > 0 LIMIT ?1)";
constexpr std::string_view kLeftOutOfViewShowingHidden =
    "SELECT COUNT(*) FROM (SELECT 1 FROM photos WHERE missing < 0 UNION ALL SELECT 1 FROM photos WHERE missing > 0 "
    "UNION ALL SELECT 1 FROM photos WHERE missing = 0 AND dup < 0 UNION ALL SELECT 1 FROM photos WHERE missing = 0 "
    "AND dup > 0 UNION ALL SELECT 1 FROM photos WHERE missing = 0 AND dup = 0 AND hidden >= 2 LIMIT ?1)";

// The whole-library count as all rows less those left out. SQLite counts a table from its pages
// without reading their rows, and the rows left out (duplicates, hidden and missing items) are
// few; when they are not, none is returned and the caller counts the kept rows instead.
core::Result<std::optional<std::int64_t>> count_by_complement(Connection& conn, bool show_hidden) {
  MOXEL_ASSIGN_OR_RETURN(auto total, query_i64(conn, "SELECT COUNT(*) FROM photos"));
  const std::int64_t cap = total / 2;
  MOXEL_ASSIGN_OR_RETURN(auto left_out,
                         query_i64(conn, show_hidden ? kLeftOutOfViewShowingHidden : kLeftOutOfView, {cap + 1}));
  if (left_out > cap) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(total - left_out);
}

// Day counts from the listing's dates, counted here; SQLite's GROUP BY date() would sort every
// row, which a large library cannot afford. Along a list index a day's items come together; read
// from the hits they come in any order, and each day keeps one entry all the same.
core::Result<DayCounts> day_counts_row_by_row(Connection& conn, const FilteredSql& sql) {
  DayCounts counts;
  std::unordered_map<std::int64_t, std::size_t> entry_of_day;
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(conn, sql));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
    if (!more) break;
    const ColumnType type = stmt->column_type(0);
    if (type != ColumnType::Integer && type != ColumnType::Null) return std::move(stmt->read_opt_i64(0)).error();
    const auto day = sqlite_day_number(
        type == ColumnType::Null ? std::nullopt : std::optional<std::int64_t>(stmt->column_int64_unchecked(0)));
    if (!day) {
      ++counts.undated;
    } else if (!counts.days.empty() && counts.days.back().first == *day) {
      ++counts.days.back().second;
    } else if (const auto [entry, added] = entry_of_day.try_emplace(*day, counts.days.size()); added) {
      counts.days.emplace_back(*day, 1);
    } else {
      ++counts.days[entry->second].second;
    }
  }
  return counts;
}

// The groups of "SELECT CASE WHEN taken_at IS NULL THEN NULL ELSE date(taken_at, 'unixepoch') END
// AS day, COUNT(*) … GROUP BY day ORDER BY day IS NULL, day DESC|ASC".
std::vector<DayGroup> day_groups_of(DayCounts counts, SortOrder order) {
  std::sort(counts.days.begin(), counts.days.end());
  std::vector<DayGroup> groups;
  std::int64_t last_day = 0;
  for (const auto& [day, count] : counts.days) {
    if (!groups.empty() && last_day == day) {
      groups.back().count += count;
      continue;
    }
    groups.push_back(DayGroup{core::day_text(day), count, 0});
    last_day = day;
  }
  // SQLite orders the texts by bytes, which differs from day order only for years before 0.
  std::sort(groups.begin(), groups.end(), [&](const DayGroup& a, const DayGroup& b) {
    return order == SortOrder::Newest ? *a.day > *b.day : *a.day < *b.day;
  });
  if (counts.undated > 0) groups.push_back(DayGroup{std::nullopt, counts.undated, 0});
  std::int64_t index = 0;
  for (auto& group : groups) {
    group.first_index = index;
    index += group.count;
  }
  return groups;
}

// The listing in its order, one page at a time through :limit and :offset.
FilteredSql page_sql(const PhotoFilter& filter, SortOrder order, RowsFrom from) {
  auto sql = filtered(filter, kPhotoColumns, {}, from);
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(order);
  sql.sql += " LIMIT :limit OFFSET :offset";
  return sql;
}

// One part of the listing, the dated or the undated items, in its order from after `after` on
// (from its start when none). Within a part the leading term of the order is the same for every
// row, so it is left out: the list indexes then give the order without a sort.
FilteredSql keyset_sql(const PhotoFilter& filter, SortOrder order, bool dated, bool bounded, bool skipping,
                       RowsFrom from) {
  const bool newest = order == SortOrder::Newest;
  std::string where = dated ? "(taken_at IS NULL) = 0" : "(taken_at IS NULL) = 1 AND taken_at IS NULL";
  if (bounded) {
    if (dated)
      where += newest ? " AND (taken_at, id) < (:after_taken, :after_id)"
                      : " AND (taken_at, id) > (:after_taken, :after_id)";
    else where += newest ? " AND id < :after_id" : " AND id > :after_id";
  }
  auto sql = filtered(filter, kPhotoColumns, where, from);
  sql.sql += newest ? " ORDER BY taken_at DESC, id DESC" : " ORDER BY taken_at ASC, id ASC";
  sql.sql += skipping ? " LIMIT :limit OFFSET :skip" : " LIMIT :limit";
  return sql;
}

// Below this offset a page walks fewer index entries than its day is found in.
constexpr std::int64_t kDeepOffset = 2000;
constexpr std::int64_t kDaySeconds = 86400;

// A page deep in the whole library read from the start of the day that holds its offset: the kept
// day counts say which day that is, so the page skips only the items of that day before it, where
// OFFSET walks every item before the page. None when the counts cannot say: the view is not the
// whole library, the caller has a transaction open, or a date is not counted as a day (out of
// SQLite's calendar, or not a whole number).
core::Result<std::optional<std::vector<PhotoRow>>> page_from_its_day(Connection& conn, VisibleDayCounts& visible_days,
                                                                     const PhotoQuery& query, bool show_hidden,
                                                                     std::int64_t offset, std::int64_t limit) {
  using Page = std::optional<std::vector<PhotoRow>>;
  if (offset < kDeepOffset || limit <= 0 || show_hidden || conn.in_transaction()) return Page();
  const PhotoFilter filter = photo_filter_from_query(query, show_hidden);
  MOXEL_ASSIGN_OR_RETURN(const bool whole, whole_library_now(conn, filter));
  if (!whole) return Page();
  // The counts and the page are read from one snapshot.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(auto counts, visible_days.read(conn));
  if (!counts) return Page();
  // The items the counts call undated must be the undated ones, for the days to hold the others.
  MOXEL_ASSIGN_OR_RETURN(auto undated, query_i64(conn,
                                                 "SELECT COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND "
                                                 "hidden = 0 AND (taken_at IS NULL) = 1"));
  if (undated != counts->undated) return Page();
  const bool newest = query.order == SortOrder::Newest;
  auto& days = counts->days;
  std::sort(days.begin(), days.end(),
            [&](const auto& a, const auto& b) { return newest ? a.first > b.first : a.first < b.first; });
  std::int64_t before = 0;
  std::optional<std::int64_t> day;
  for (const auto& [number, count] : days) {
    if (offset < before + count) {
      day = number;
      break;
    }
    before += count;
  }
  std::vector<PhotoRow> rows;
  if (day) {
    // The day's first item comes right after this key in the listing's order.
    const std::int64_t after_taken = newest ? (*day + 1) * kDaySeconds : *day * kDaySeconds - 1;
    const std::int64_t after_id =
        newest ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt,
        prepare_filtered(
            conn, keyset_sql(filter, query.order, true, true, true, RowsFrom::ListIndex),
            {{":after_taken", after_taken}, {":after_id", after_id}, {":limit", limit}, {":skip", offset - before}}));
    MOXEL_ASSIGN_OR_RETURN(rows, read_photo_rows(*stmt));
  }
  const std::int64_t left = limit - static_cast<std::int64_t>(rows.size());
  if (left > 0) {
    const std::int64_t skip = day ? 0 : offset - before;
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt, prepare_filtered(conn, keyset_sql(filter, query.order, false, false, true, RowsFrom::ListIndex),
                                    {{":limit", left}, {":skip", skip}}));
    MOXEL_ASSIGN_OR_RETURN(auto undated_rows, read_photo_rows(*stmt));
    for (auto& row : undated_rows) rows.push_back(std::move(row));
  }
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return Page(std::move(rows));
}

}  // namespace

core::Result<std::optional<PhotoRow>> photo_by_id(const LibraryDb& db, std::int64_t id) {
  if (db.has_reader()) {
    ConnectionGuard reader(db, ConnectionGuard::Reader{});
    auto row = photo_by_id_on(reader.connection(), id);
    if (row.ok()) return row;
  }
  ConnectionGuard guard(db);
  return photo_by_id_on(guard.connection(), id);
}

core::Result<std::vector<PhotoRow>> list_photos_page(const LibraryDb& db, const PhotoQuery& query, std::int64_t offset,
                                                     std::int64_t limit) {
  const bool show_hidden = db.show_hidden();
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto from_day,
                         page_from_its_day(guard.connection(), db.visible_days(), query, show_hidden, offset, limit));
  if (from_day) return std::move(*from_day);
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(guard.connection(), query, show_hidden));
  MOXEL_ASSIGN_OR_RETURN(const RowsFrom from, rows_from_for(guard.connection(), filter, rows_through(offset, limit)));
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(guard.connection(), page_sql(filter, query.order, from),
                                                     {{":limit", limit}, {":offset", offset}}));
  return read_photo_rows(*stmt);
}

core::Result<std::vector<PhotoRow>> list_photos_after(const LibraryDb& db, const PhotoQuery& query,
                                                      const ListingKey& after, std::int64_t limit) {
  const bool show_hidden = db.show_hidden();
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // Undated items come after the dated ones in both orders.
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(conn, query, show_hidden));
  MOXEL_ASSIGN_OR_RETURN(const RowsFrom from, rows_from_for(conn, filter, rows_through(0, limit)));
  std::vector<PhotoRow> rows;
  if (after.taken_at) {
    const auto sql = keyset_sql(filter, query.order, true, true, false, from);
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt,
        prepare_filtered(conn, sql, {{":after_taken", *after.taken_at}, {":after_id", after.id}, {":limit", limit}}));
    MOXEL_ASSIGN_OR_RETURN(rows, read_photo_rows(*stmt));
  }
  const auto left = limit - static_cast<std::int64_t>(rows.size());
  if (left <= 0) return rows;
  const bool bounded = !after.taken_at;
  const auto sql = keyset_sql(filter, query.order, false, bounded, false, from);
  std::vector<NamedValue> values{{":limit", left}};
  if (bounded) values.push_back({":after_id", after.id});
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(conn, sql, std::move(values)));
  MOXEL_ASSIGN_OR_RETURN(auto undated, read_photo_rows(*stmt));
  for (auto& row : undated) rows.push_back(std::move(row));
  return rows;
}

core::Result<std::vector<PhotoRow>> list_photos_unfiltered(const LibraryDb& db, std::int64_t offset,
                                                           std::int64_t limit) {
  return list_photos_page(db, PhotoQuery{}, offset, limit);
}

core::Result<std::vector<std::int64_t>> list_filtered_photo_ids(const LibraryDb& db, const PhotoQuery& query) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(guard.connection(), query, db.show_hidden()));
  auto sql = filtered(filter, "id");
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(guard.connection(), sql));
  return read_column<std::int64_t>(*stmt);
}

core::Result<std::int64_t> count_filtered_photos(const LibraryDb& db, const PhotoQuery& query) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(conn, query, db.show_hidden()));
  const auto sql = filtered(filter, "COUNT(*)");
  const auto params = photo_filter_params(sql.filter);
  const bool callers_transaction = conn.in_transaction();
  // Taken here, under the guard, for the read below that runs while the guard is held.
  VisibleDayCounts& visible_days = db.visible_days();
  MOXEL_ASSIGN_OR_RETURN(
      auto counted, db.listing_cache().read_through(conn, sql.sql, params, [&]() -> core::Result<ListingCache::Value> {
        // The kept day counts of the view follow another writer's changes from its log alone,
        // where the count below reads the table's pages again.
        MOXEL_ASSIGN_OR_RETURN(const bool whole, whole_library_now(conn, sql.filter));
        if (whole && !sql.filter.show_hidden && !callers_transaction) {
          MOXEL_ASSIGN_OR_RETURN(auto days, visible_days.read(conn));
          if (days) {
            std::int64_t total = days->undated;
            for (const auto& day : days->days) total += day.second;
            return ListingCache::Value(total);
          }
        }
        if (whole) {
          MOXEL_ASSIGN_OR_RETURN(auto quick, count_by_complement(conn, sql.filter.show_hidden));
          if (quick) return ListingCache::Value(*quick);
        }
        MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(conn, sql));
        MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
        if (!row) return core::db_error("Query returned no rows");
        MOXEL_ASSIGN_OR_RETURN(auto count, stmt->read_i64(0));
        return ListingCache::Value(count);
      }));
  return std::get<std::int64_t>(counted);
}

core::Result<std::vector<PhotoRow>> photos_at_positions(const LibraryDb& db, const PhotoQuery& query,
                                                        const std::vector<std::int64_t>& positions) {
  if (positions.size() > kMaxPositions) return core::CoreError::invalid("Too many items selected.");
  std::vector<PhotoRow> rows;
  if (std::none_of(positions.begin(), positions.end(), [](std::int64_t position) { return position >= 0; }))
    return rows;
  // One statement for every position: only :offset changes between them.
  const std::int64_t last = *std::max_element(positions.begin(), positions.end());
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(guard.connection(), query, db.show_hidden()));
  MOXEL_ASSIGN_OR_RETURN(const RowsFrom from, rows_from_for(guard.connection(), filter, rows_through(last, 1)));
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(guard.connection(), page_sql(filter, query.order, from),
                                                     {{":limit", 1}, {":offset", 0}}));
  for (std::int64_t position : positions) {
    if (position < 0) continue;
    stmt->reset();
    const NamedValue offset[] = {{":offset", position}};
    MOXEL_RETURN_IF_ERROR(stmt->bind_named(offset));
    MOXEL_ASSIGN_OR_RETURN(auto found, stmt->step());
    if (!found) continue;
    MOXEL_ASSIGN_OR_RETURN(auto row, map_photo_row(*stmt));
    rows.push_back(std::move(row));
  }
  return rows;
}

core::Result<std::optional<std::int64_t>> photo_position_in_list(const LibraryDb& db, const PhotoQuery& query,
                                                                 std::int64_t id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(guard.connection(), query, db.show_hidden()));
  auto sql = filtered(filter, "id");
  sql.sql += " ORDER BY ";
  sql.sql += order_sql(query.order);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(guard.connection(), sql));
  for (std::int64_t position = 0;; ++position) {
    MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
    if (!more) return std::optional<std::int64_t>();
    MOXEL_ASSIGN_OR_RETURN(auto row_id, stmt->read_i64(0));
    if (row_id == id) return std::optional<std::int64_t>(position);
  }
}

core::Result<std::vector<GeoPoint>> list_geo_points_db(const LibraryDb& db, const PhotoQuery& query) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(guard.connection(), query, false));
  // Read along idx_photos_map_points, which holds every column the statement reads or tests.
  auto sql = filtered(filter, "id, gps_lat, gps_lon", "gps_lat IS NOT NULL AND gps_lon IS NOT NULL");
  sql.sql += " ORDER BY id";
  MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_filtered(guard.connection(), sql));
  return read_rows_as<GeoPoint, std::int64_t, double, double>(*stmt);
}

core::Result<std::vector<DayGroup>> list_day_groups_db(const LibraryDb& db, const PhotoQuery& query) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(const auto filter, photo_filter_on(conn, query, db.show_hidden()));
  auto sql = filtered(filter, "taken_at");
  // From the hits the days come in no order, which the counting below allows; along a list index
  // they come in the listing's order, each day's items together.
  if (!sql.filter.in_search_hits) {
    sql.sql += " ORDER BY ";
    sql.sql += order_sql(query.order);
  }
  const auto params = photo_filter_params(sql.filter);
  // The kept counts follow only changes that stay; inside a caller's transaction they are not used.
  const bool callers_transaction = conn.in_transaction();
  VisibleDayCounts& visible_days = db.visible_days();
  // The groups are kept in the listing's order, which a statement read without an ORDER BY does
  // not name.
  const std::string kept_as = sql.sql + (query.order == SortOrder::Newest ? " -- newest first" : " -- oldest first");
  MOXEL_ASSIGN_OR_RETURN(
      auto groups, db.listing_cache().read_through(conn, kept_as, params, [&]() -> core::Result<ListingCache::Value> {
        MOXEL_ASSIGN_OR_RETURN(const bool whole, whole_library_now(conn, sql.filter));
        if (whole && !sql.filter.show_hidden) {
          MOXEL_ASSIGN_OR_RETURN(auto sought,
                                 callers_transaction ? visible_day_counts_by_seeking(conn) : visible_days.read(conn));
          if (sought) return ListingCache::Value(day_groups_of(std::move(*sought), query.order));
        }
        MOXEL_ASSIGN_OR_RETURN(const bool without_location, without_location_only_now(conn, sql.filter));
        if (without_location && !sql.filter.show_hidden) {
          MOXEL_ASSIGN_OR_RETURN(auto sought, day_counts_by_seeking(conn, without_location_rows()));
          if (sought) return ListingCache::Value(day_groups_of(std::move(*sought), query.order));
        }
        MOXEL_ASSIGN_OR_RETURN(auto counts, day_counts_row_by_row(conn, sql));
        return ListingCache::Value(day_groups_of(std::move(counts), query.order));
      }));
  return std::get<std::vector<DayGroup>>(std::move(groups));
}

#ifdef MOXEL_TEST_SEAMS
core::Result<std::vector<PhotoSizeMtime>> list_photo_size_mtime(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_rows_as<PhotoSizeMtime, std::int64_t, std::int64_t, std::int64_t>(guard.connection(),
                                                                                 "SELECT id, mtime, size FROM photos");
}
#endif

core::Result<std::optional<std::vector<PhotoSizeMtime>>> current_photo_versions(
    const LibraryDb& db, std::span<const PhotoSizeMtime> versions) {
  // The lock is let go now and then, so that a large thumbnail folder holds back no one.
  constexpr std::size_t kPerLock = 512;
  std::vector<PhotoSizeMtime> current;
  for (std::size_t first = 0; first == 0 || first < versions.size(); first += kPerLock) {
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    if (first == 0) {
      MOXEL_ASSIGN_OR_RETURN(const auto any, query_i64(conn, "SELECT EXISTS (SELECT 1 FROM photos)"));
      if (any == 0) return std::optional<std::vector<PhotoSizeMtime>>();
    }
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           conn.prepare_cached("SELECT 1 FROM photos WHERE id = ?1 AND mtime = ?2 AND size = ?3"));
    const std::size_t last = std::min(versions.size(), first + kPerLock);
    for (std::size_t i = first; i < last; ++i) {
      stmt->reset();
      MOXEL_RETURN_IF_ERROR(stmt->bind_values({versions[i].id, versions[i].mtime, versions[i].size}));
      MOXEL_ASSIGN_OR_RETURN(const bool found, stmt->step());
      if (found) current.push_back(versions[i]);
    }
  }
  return std::optional<std::vector<PhotoSizeMtime>>(std::move(current));
}

core::Result<std::int64_t> select_max_photo_id(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_i64(guard.connection(), "SELECT COALESCE(MAX(id), 0) FROM photos");
}

}  // namespace moxel::index
