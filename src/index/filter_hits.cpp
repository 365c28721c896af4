/*
 * Keeps the browse filters as state on the library's connection and turns them into one set of
 * hits. A filter is on while its row stands in `filter_state`; a setter that changes hits writes
 * or deletes that row, refills the filter's hit table if it has one, and has `rebuild_search_hits`
 * intersect the active filters before the commit. Readers go through `search_hits_condition`,
 * because an empty `search_hits` may also mean that the hits are given by conditions.
 * `build_scope_query` stands apart: it takes its filters as arguments and only builds SQL text,
 * with named values to bind.
 */
#include "index/filter_hits.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/camera_names.hpp"
#include "index/share_marks.hpp"

namespace moxel::index {

namespace {

// A filter's hits are either rows of its own TEMP table, set when the filter is set, or the photos
// whose row meets a condition: a condition costs nothing to set, where a table of a third of a
// large library's ids costs as much to fill as the hits that are made from it.
struct FilterHits {
  // Key of the filter's row in `filter_state`. The members are views, so the text behind them has
  // to live as long as the program: literals, constants or a function's static string.
  std::string_view name;
  std::string_view table;      // empty for a filter given by its condition
  std::string_view condition;  // on a `photos` row; the filter's value is read from `filter_state`
  std::string_view index;      // the index that finds the rows meeting the condition
};

// A subquery in place of the value, so the stored condition is fixed text with nothing to bind and
// can be joined into any statement.
constexpr std::string_view kStoredCamera = "(SELECT value FROM filter_state WHERE name = 'camera')";

// `camera` is pasted in as SQL, so it has to be an expression such as `kStoredCamera` or the
// placeholder `:camera`, not a camera's name. The value matches either a normalized name or a
// whole vendor: 'vendor:X' takes in every raw name whose `camera_norm` row has vendor X. The OR
// stays inside the subquery, so callers can add " AND " around the result.
std::string camera_condition(std::string_view camera) {
  return "camera IN (SELECT raw FROM camera_norm WHERE name = " + std::string(camera) +
         " OR 'vendor:' || vendor = " + std::string(camera) + ")";
}

// Holds the string in a static because the entry in `filters()` keeps only a view of it; a
// temporary would leave that view dangling.
const std::string& stored_camera_condition() {
  static const std::string condition = camera_condition(kStoredCamera);
  return condition;
}

// The order in which `rebuild_search_hits` visits the filters.
const std::array<FilterHits, 7>& filters() {
  // The order matters beyond the rebuild: `search_hits_condition` takes the index of the first
  // active entry, so camera stands before missing. An entry has either a table or a condition with
  // its index, and a condition must hold together when joined by AND.
  static const std::array<FilterHits, 7> all = {{
      {"text", "text_hits", {}, {}},
      {"tag", "tag_hits", {}, {}},
      {"person", "person_hits", {}, {}},
      {"camera", {}, stored_camera_condition(), "idx_photos_facets"},
      {"missing", {}, kNoLocation, "idx_photos_no_location_facets"},
      {"share", "share_hits", {}, {}},
      {"utag", "utag_hits", {}, {}},
  }};
  return all;
}

// The filters named in `filter_state`, in the order of `filters()`.
core::Result<std::vector<FilterHits>> active_filters(Connection& conn) {
  // The row's presence alone makes a filter active, not its value: the text filter is on with a
  // NULL value. A name that `filters()` lacks is ignored.
  MOXEL_ASSIGN_OR_RETURN(const auto names, query_column<std::string>(conn, "SELECT name FROM filter_state"));
  std::vector<FilterHits> active;
  for (const auto& filter : filters())
    if (std::find(names.begin(), names.end(), filter.name) != names.end()) active.push_back(filter);
  return active;
}

// False for an empty list, where `all_of` alone would say true. That keeps "no filter" apart from
// "conditions only" and lets `search_hits_condition` call `front()`.
bool all_given_by_conditions(const std::vector<FilterHits>& active) {
  return !active.empty() &&
         std::all_of(active.begin(), active.end(), [](const FilterHits& filter) { return filter.table.empty(); });
}

// Runs `steps` and the rebuild in one transaction on the locked main connection.
template <class Steps>
core::Status in_filter_transaction(const LibraryDb& db, Steps&& steps) {
  // The guard is declared before the transaction, so the transaction is destroyed first, while the
  // connection is still held. An error from the steps or the rebuild returns before the commit.
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(steps(conn));
  MOXEL_RETURN_IF_ERROR(rebuild_search_hits(conn));
  return tx.commit();
}

// Takes the whole text or nothing: "42" and "+42" give 42, while "", "+", "42a" and a number
// beyond 64 bits give none. The plus sign is removed by hand because `from_chars` does not accept
// one.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

core::Result<std::optional<std::string>> single_filter_value(const LibraryDb& db, std::string_view name) {
  ConnectionGuard guard(db);
  return filter_value(guard.connection(), name);
}

}  // namespace

core::Status rebuild_search_hits(Connection& conn) {
  // Emptied before any early return, so rows of an earlier set of filters do not outlive it when
  // no filter is left or only conditions remain.
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM search_hits"));
  MOXEL_ASSIGN_OR_RETURN(const auto active, active_filters(conn));
  // Hits given by conditions alone are read with the rows: a third of a large library's ids cost
  // as much to write here as the reads of the view that follow.
  if (all_given_by_conditions(active)) return {};
  std::string pieces;
  // With a tag and a camera active this gives "SELECT photo_id FROM tag_hits INTERSECT SELECT id
  // FROM photos WHERE camera IN (...)". A condition is turned into ids here only because at least
  // one active filter has a table.
  for (const auto& filter : active) {
    if (!pieces.empty()) pieces += " INTERSECT ";
    pieces += filter.table.empty() ? "SELECT id FROM photos WHERE " + std::string(filter.condition)
                                   : "SELECT photo_id FROM " + std::string(filter.table);
  }
  if (pieces.empty()) return {};
  return conn.execute_batch("INSERT INTO search_hits " + pieces);
}

// Asks the same question as `rebuild_search_hits`, but per photo with EXISTS instead of INTERSECT,
// so the two must agree on what a hit is. The filters' own tables must be up to date before the
// call, since they are only read here.
core::Status refresh_search_hits_of(Connection& conn, const std::vector<std::int64_t>& photo_ids) {
  MOXEL_ASSIGN_OR_RETURN(const auto active, active_filters(conn));
  // In both cases `search_hits` is meant to stay empty, so there is nothing to refresh.
  if (active.empty() || all_given_by_conditions(active)) return {};
  std::string all_hit = "SELECT ?1";
  for (const auto& filter : active) {
    // The address comparison finds the first element, which works because the loop variable is a
    // reference; with a copy no filter would get the WHERE.
    all_hit += &filter == &active.front() ? " WHERE " : " AND ";
    all_hit += filter.table.empty()
                   ? "EXISTS (SELECT 1 FROM photos WHERE id = ?1 AND " + std::string(filter.condition) + ")"
                   : "EXISTS (SELECT 1 FROM " + std::string(filter.table) + " WHERE photo_id = ?1)";
  }
  for (const std::int64_t id : photo_ids) {
    // Deleting first covers a photo that is no longer a hit and avoids a second row for one that
    // still is. The insert then selects the id itself, giving one row if every EXISTS holds and
    // none otherwise.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM search_hits WHERE photo_id = ?1", {id}));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "INSERT INTO search_hits " + all_hit, {id}));
  }
  return {};
}

core::Result<std::optional<SearchCondition>> search_hits_condition(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(const auto active, active_filters(conn));
  if (!all_given_by_conditions(active)) return std::optional<SearchCondition>();
  // Found through the first filter's index: a camera's photos are usually the fewer.
  SearchCondition search{{}, std::string(active.front().index)};
  // With camera and missing both active this gives the camera condition, " AND " and
  // `kNoLocation`, to be read through idx_photos_facets.
  for (const auto& filter : active) {
    if (!search.condition.empty()) search.condition += " AND ";
    search.condition += filter.condition;
  }
  return std::optional<SearchCondition>(std::move(search));
}

core::Result<PhotoFilter> photo_filter_on(Connection& conn, const PhotoQuery& query, bool show_hidden) {
  PhotoFilter filter = photo_filter_from_query(query, show_hidden);
  // The condition is looked up only for a query that is limited to the search hits. If it comes
  // back empty, the rows of `search_hits` are the ones to use.
  if (filter.in_search_hits) {
    MOXEL_ASSIGN_OR_RETURN(filter.search_condition, search_hits_condition(conn));
  }
  return filter;
}

std::vector<std::string_view> filter_hit_tables() {
  std::vector<std::string_view> tables{"search_hits"};
  for (const auto& filter : filters())
    if (!filter.table.empty()) tables.push_back(filter.table);
  return tables;
}

// Refills the map from raw camera names to normalized name and vendor that `camera_condition`
// reads. The recursion starts at the smallest non-empty camera and steps to the next larger one:
// rows A, A, B give A, B and then NULL, which ends it. A camera found only on rows with `hidden`
// of 2 or more is left out.
core::Status rebuild_camera_norm(Connection& conn) {
  // The distinct cameras by seeking the facet index, which leads with the camera, from each to the
  // next: a step per camera, where reading them out of every row grows with the library.
  MOXEL_ASSIGN_OR_RETURN(
      const auto raws,
      query_column<std::string>(
          conn,
          "WITH RECURSIVE cameras(camera) AS (SELECT MIN(camera) FROM photos WHERE camera > '' UNION ALL SELECT "
          "(SELECT MIN(camera) FROM photos WHERE camera > cameras.camera) FROM cameras WHERE cameras.camera IS NOT "
          "NULL) SELECT camera FROM cameras WHERE camera IS NOT NULL AND EXISTS (SELECT 1 FROM photos WHERE "
          "photos.camera = cameras.camera AND hidden < 2)"));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM camera_norm"));
  MOXEL_ASSIGN_OR_RETURN(
      auto insert, conn.prepare_cached("INSERT OR REPLACE INTO camera_norm(raw, name, vendor) VALUES (?1, ?2, ?3)"));
  for (const auto& raw : raws) {
    const std::string name = core::normalize_camera_name(raw);
    // A raw name that normalizes to nothing gets no row, so no camera filter can match it.
    if (name.empty()) continue;
    const std::string vendor = core::camera_vendor_of_raw(raw).value_or("");
    // One statement serves all the cameras, and SQLite refuses new bindings on a statement that
    // has run until it is reset.
    insert->reset();
    MOXEL_RETURN_IF_ERROR(insert->bind_values({raw, name, vendor}));
    MOXEL_RETURN_IF_ERROR(insert->run());
  }
  return {};
}

core::Result<std::optional<std::string>> filter_value(Connection& conn, std::string_view name) {
  return query_optional_text(conn, "SELECT value FROM filter_state WHERE name = ?1", {name});
}

// An empty `ids` still turns the filter on, so the search then has no hits at all;
// `clear_text_filter` is what turns it off.
core::Status set_text_hits(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  return in_filter_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM text_hits"));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "INSERT OR IGNORE INTO text_hits(photo_id) SELECT value FROM json_each(?1)",
                                  {id_list_value(ids)}));
    // New hits drop the words of an earlier search: a find names its own, or none.
    return run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('text', NULL)");
  });
}

// Changes only the words shown, not the hits, so no rebuild is needed. As an UPDATE it does
// nothing while no text filter is set, so it has to come after `set_text_hits`.
core::Status set_text_words(const LibraryDb& db, std::string_view words) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE filter_state SET value = ?1 WHERE name = 'text'", {words});
}

core::Status clear_text_filter(const LibraryDb& db) {
  return in_filter_transaction(db, [](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM text_hits"));
    return run_sql(conn, "DELETE FROM filter_state WHERE name = 'text'");
  });
}

// Without a tag the filter is cleared, and the tag's table is emptied either way. The hits are a
// copy of `photo_tags` at this moment and do not follow later changes by themselves.
core::Status set_tag_filter_db(const LibraryDb& db, const std::optional<std::string>& tag) {
  return in_filter_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM tag_hits"));
    if (!tag) return run_sql(conn, "DELETE FROM filter_state WHERE name = 'tag'");
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "INSERT INTO tag_hits(photo_id) SELECT photo_id FROM photo_tags WHERE tag = ?1", {*tag}));
    return run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('tag', ?1)", {*tag});
  });
}

core::Status set_person_filter_db(const LibraryDb& db, std::optional<std::int64_t> person_id) {
  return in_filter_transaction(db, [&](Connection& conn) -> core::Status {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM person_hits"));
    if (!person_id) return run_sql(conn, "DELETE FROM filter_state WHERE name = 'person'");
    // DISTINCT because one photo can hold several faces of the same person. The id is stored as
    // text and read back with `parse_i64`.
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "INSERT INTO person_hits(photo_id) SELECT DISTINCT photo_id FROM faces WHERE person_id = ?1",
                {*person_id}));
    return run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('person', ?1)",
                   {std::to_string(*person_id)});
  });
}

core::Status set_camera_filter_db(const LibraryDb& db, const std::optional<std::string>& camera) {
  return in_filter_transaction(db, [&](Connection& conn) -> core::Status {
    // Done before the rebuild of the hits, since the camera condition finds its raw names through
    // `camera_norm`, and done when clearing the filter too.
    MOXEL_RETURN_IF_ERROR(rebuild_camera_norm(conn));
    if (!camera) return run_sql(conn, "DELETE FROM filter_state WHERE name = 'camera'");
    return run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('camera', ?1)", {*camera});
  });
}

core::Status set_missing_filter_db(const LibraryDb& db, const std::optional<std::string>& kind) {
  return in_filter_transaction(db, [&](Connection& conn) -> core::Status {
    // An empty optional is unequal to the text, so no kind and any kind but "location" both clear
    // the filter.
    if (kind != "location") return run_sql(conn, "DELETE FROM filter_state WHERE name = 'missing'");
    return run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('missing', 'location')");
  });
}

std::optional<std::string> share_filter_sql(std::string_view kind) {
  if (kind == "new") return waiting_for_master_sql();
  if (kind == "private") return "share = " + std::to_string(kSharePrivate);
  return std::nullopt;
}

// Begins no transaction of its own, as `set_share_filter_db` calls it inside one that is already
// open.
core::Status clear_share_filter_db(Connection& conn) {
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM share_hits"));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM filter_state WHERE name = 'share'"));
  return rebuild_search_hits(conn);
}

core::Status set_share_filter_db(const LibraryDb& db, const std::optional<std::string>& kind) {
  MOXEL_ASSIGN_OR_RETURN(auto master, get_setting(db, core::kMasterFolder));
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  const auto condition = kind ? share_filter_sql(*kind) : std::nullopt;
  // The filter needs both a known kind and a master folder setting; without either, the old share
  // filter is cleared rather than kept. Each branch rebuilds the hits once.
  if (condition && master) {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM share_hits"));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "INSERT INTO share_hits(photo_id) SELECT id FROM photos WHERE " + *condition));
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "INSERT OR REPLACE INTO filter_state(name, value) VALUES ('share', ?1)", {*kind}));
    MOXEL_RETURN_IF_ERROR(rebuild_search_hits(conn));
  } else {
    MOXEL_RETURN_IF_ERROR(clear_share_filter_db(conn));
  }
  return tx.commit();
}

core::Result<ActiveFilters> read_active_filters(const LibraryDb& db) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  ActiveFilters active;
  MOXEL_ASSIGN_OR_RETURN(active.tag, filter_value(conn, "tag"));
  MOXEL_ASSIGN_OR_RETURN(const std::optional<std::string>& person, filter_value(conn, "person"));
  // A stored value that is not a whole number reads as no person.
  if (person) active.person = parse_i64(*person);
  MOXEL_ASSIGN_OR_RETURN(active.camera, filter_value(conn, "camera"));
  return active;
}

core::Result<bool> text_filter_active(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // Asks for the row and not its value, which is NULL between `set_text_hits` and
  // `set_text_words`.
  MOXEL_ASSIGN_OR_RETURN(
      auto exists, query_i64(guard.connection(), "SELECT EXISTS(SELECT 1 FROM filter_state WHERE name = 'text')"));
  return exists != 0;
}

core::Result<std::optional<std::string>> text_filter_words(const LibraryDb& db) {
  return single_filter_value(db, "text");
}

core::Result<std::optional<std::string>> share_filter_value(const LibraryDb& db) {
  return single_filter_value(db, "share");
}

core::Result<std::optional<std::string>> missing_filter_value(const LibraryDb& db) {
  return single_filter_value(db, "missing");
}

// The three flags drop the folder, the kind or the dates from the view; `max_id` and `bounds`
// always apply. Each filter that adds a placeholder also sets the matching field of the scope,
// because `params` binds by those fields and the two have to stay in step.
ScopeQuery build_scope_query(const ScopeView& view, bool leave_out_folder, bool leave_out_kind, bool leave_out_dates,
                             const ScopeFilters& filters, bool show_hidden) {
  PhotoQuery query;
  if (!leave_out_folder) query.folder_id = view.folder_id;
  if (!leave_out_kind) query.kind = view.kind;
  query.max_id = view.max_id;
  query.bounds = view.bounds;
  if (!leave_out_dates) {
    query.since = view.since;
    query.until = view.until;
  }
  ScopeQuery scope;
  scope.filter = photo_filter_from_query(query, show_hidden);
  std::string& where = scope.condition;
  where = "missing = 0" + append_photo_filter_sql(scope.filter);
  if (filters.tag) {
    where += " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)";
    scope.tag = filters.tag;
  }
  if (filters.person) {
    where += " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)";
    scope.person = filters.person;
  }
  if (filters.camera) {
    where += " AND " + camera_condition(":camera");
    scope.camera = filters.camera;
  }
  if (filters.missing == "location") {
    where += " AND ";
    where += kNoLocation;
    scope.no_location = true;
  }
  // A kind without a condition adds nothing here, so it does not narrow the scope.
  if (filters.share)
    if (auto condition = share_filter_sql(*filters.share)) where += " AND " + *condition;
  if (filters.utag) {
    // Picked photos need no value, so `utag` stays unset and `:utag` is not bound.
    if (filters.utag->kind == core::UserTagFilter::Kind::Picked) {
      where += " AND id IN (SELECT photo_id FROM picks)";
    } else {
      where += " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)";
      scope.utag = filters.utag->tag;
    }
  }
  scope.sql = "SELECT id FROM photos WHERE " + where;
  return scope;
}

// Each name is given only when its placeholder is in the SQL.
std::vector<NamedValue> ScopeQuery::params() const {
  auto params = photo_filter_params(filter);
  if (tag) params.push_back({":tag", *tag});
  if (person) params.push_back({":person", *person});
  if (camera) params.push_back({":camera", *camera});
  if (utag) params.push_back({":utag", *utag});
  return params;
}

}  // namespace moxel::index
