#include "index/facet_counts.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

namespace moxel::index {

namespace {

struct Leave {
  bool folder = false;
  bool kind = false;
  bool dates = false;
  bool tag = false;
  bool person = false;
  bool camera = false;
  bool missing = false;
};

ScopeQuery scope_without(const ScopeView& view, const FacetFilters& f, bool show_hidden, Leave leave) {
  ScopeFilters chosen;
  if (!leave.tag) chosen.tag = f.tag;
  if (!leave.person) chosen.person = f.person;
  if (!leave.camera) chosen.camera = f.camera;
  if (!leave.missing) chosen.missing = f.missing;
  chosen.share = f.share;
  chosen.utag = f.utag;
  return build_scope_query(view, leave.folder, leave.kind, leave.dates, chosen, show_hidden);
}

// `sql` with the scope's id query in the place of {scope}, or its condition in the place of {where}.
std::string with_scope(std::string_view sql, const ScopeQuery& scope) {
  std::string text(sql);
  for (const auto& [mark, part] : {std::pair<std::string_view, const std::string*>{"{scope}", &scope.sql},
                                   std::pair<std::string_view, const std::string*>{"{where}", &scope.condition}})
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), *part);
  return text;
}

// Takes `sql`, with the scope in place, from the statement cache, binds it and reads every row into `Row` from the
// columns `Ts`, under the lock.
template <class Row, class... Ts>
core::Result<std::vector<Row>> scope_rows(const LibraryDb& db, std::string_view sql, const ScopeQuery& scope,
                                          std::vector<NamedValue> extra = {}) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare_cached(with_scope(sql, scope)));
  auto params = scope.params();
  for (auto& value : extra) params.push_back(std::move(value));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(params));
  return read_rows_as<Row, Ts...>(*stmt);
}

using IdCount = std::pair<std::int64_t, std::int64_t>;

core::Result<std::vector<IdCount>> scope_id_counts(const LibraryDb& db, std::string_view sql, const ScopeQuery& scope) {
  return scope_rows<IdCount, std::int64_t, std::int64_t>(db, sql, scope);
}

void by_id(std::vector<IdCount>& rows) { std::sort(rows.begin(), rows.end()); }

core::Status count_tags(const LibraryDb& db, const ScopeQuery& scope, const FacetFilters& f, FacetCounts& out) {
  std::unordered_map<std::string, std::vector<std::size_t>> groups_of_tag;
  for (std::size_t group = 0; group < f.tag_groups.size(); ++group)
    for (const auto& label : f.tag_groups[group]) groups_of_tag[label].push_back(group);
  // Per tag its count and the groups that list it; std::string compares by bytes.
  struct Tally {
    std::int64_t count = 0;
    const std::vector<std::size_t>* groups = nullptr;
  };
  std::map<std::string, Tally, std::less<>> per_tag;
  // The rows come photo by photo, so a group counts a photo once by remembering the last it counted.
  std::vector<std::int64_t> photos_of_group(f.tag_groups.size(), 0);
  std::vector<std::optional<std::int64_t>> last_photo(f.tag_groups.size());
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        auto stmt, guard->prepare_cached(with_scope(
                       "SELECT photo_id, tag FROM photo_tags WHERE EXISTS (SELECT 1 FROM photos WHERE photos.id = "
                       "photo_tags.photo_id AND {where}) ORDER BY photo_id",
                       scope)));
    MOXEL_RETURN_IF_ERROR(stmt->bind_named(scope.params()));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t photo, stmt->read_i64(0));
      if (stmt->column_type(1) != ColumnType::Text) return std::move(stmt->read_text(1)).error();
      const std::string_view tag = stmt->column_text_unchecked(1);
      auto found = per_tag.find(tag);
      if (found == per_tag.end()) {
        found = per_tag.emplace(std::string(tag), Tally{}).first;
        if (auto listed = groups_of_tag.find(found->first); listed != groups_of_tag.end())
          found->second.groups = &listed->second;
      }
      ++found->second.count;
      if (!found->second.groups) continue;
      for (std::size_t group : *found->second.groups) {
        if (last_photo[group] == photo) continue;
        last_photo[group] = photo;
        ++photos_of_group[group];
      }
    }
  }
  out.tags.clear();
  for (const auto& [tag, tally] : per_tag) out.tags.emplace_back(tag, tally.count);
  out.tag_groups = std::move(photos_of_group);
  return {};
}

// What one pass over the rows of a scope counts for the facets that read only the photo's own
// columns: one pass serves every facet whose scope is the same, where a statement per facet
// read the whole scope again each time.
struct PhotoTally {
  std::int64_t photos = 0;
  std::int64_t videos = 0;
  std::map<std::int64_t, std::int64_t> folders;
  std::map<std::string, std::int64_t, std::less<>> cameras;  // raw camera text: items not of a source
  std::int64_t recent = 0;
  std::int64_t no_location = 0;
  std::vector<std::int64_t> dates;  // when asked for
};

// The pass reads the facet index whole, which holds every column it needs: SQLite would rather
// take a list index for the scope's leading conditions and then read each row from the table.
core::Result<PhotoTally> tally_scope(const LibraryDb& db, const ScopeQuery& scope,
                                     std::optional<std::int64_t> recent_since, bool with_dates) {
  PhotoTally tally;
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt,
      guard->prepare_cached(with_scope(
          "SELECT kind, folder_id, camera, hidden < 2, (gps_lat IS NULL OR gps_lon "
          "IS NULL), taken_at >= :recent_since, taken_at FROM photos INDEXED BY idx_photos_facets WHERE {where}",
          scope)));
  auto params = scope.params();
  params.push_back({":recent_since", recent_since ? SqlValue(*recent_since) : SqlValue()});
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(params));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
    if (!more) break;
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t kind, stmt->read_i64(0));
    (kind == 1 ? tally.videos : tally.photos) += 1;
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t folder, stmt->read_i64(1));
    ++tally.folders[folder];
    if (stmt->column_type(2) != ColumnType::Null && stmt->column_int64_unchecked(3) != 0) {
      const std::string_view camera = stmt->column_text_unchecked(2);
      auto found = tally.cameras.find(camera);
      if (found == tally.cameras.end()) found = tally.cameras.emplace(std::string(camera), 0).first;
      ++found->second;
    }
    if (stmt->column_int64_unchecked(4) != 0) ++tally.no_location;
    if (stmt->column_type(5) != ColumnType::Null && stmt->column_int64_unchecked(5) != 0) ++tally.recent;
    if (with_dates && stmt->column_type(6) != ColumnType::Null) {
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t taken, stmt->read_i64(6));
      tally.dates.push_back(taken);
    }
  }
  return tally;
}

// The tallies of the distinct scopes among `scopes`, one pass each: tallies[i] is that of scopes[i].
core::Result<std::vector<const PhotoTally*>> tally_scopes(const LibraryDb& db, const std::vector<ScopeQuery>& scopes,
                                                          std::optional<std::int64_t> recent_since, bool with_dates,
                                                          std::vector<std::pair<std::string, PhotoTally>>& made) {
  made.reserve(scopes.size());
  std::vector<const PhotoTally*> tallies;
  for (const auto& scope : scopes) {
    auto same =
        std::find_if(made.begin(), made.end(), [&](const auto& entry) { return entry.first == scope.condition; });
    if (same == made.end()) {
      MOXEL_ASSIGN_OR_RETURN(auto tally, tally_scope(db, scope, recent_since, with_dates));
      made.emplace_back(scope.condition, std::move(tally));
      same = made.end() - 1;
    }
    tallies.push_back(&same->second);
  }
  return tallies;
}

}  // namespace

std::vector<std::int64_t> count_in_windows(const std::vector<std::int64_t>& sorted,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& windows) {
  std::vector<std::int64_t> counts;
  counts.reserve(windows.size());
  for (const auto& [start, end] : windows) {
    if (end <= start) {
      counts.push_back(0);
      continue;
    }
    const auto below_end = std::lower_bound(sorted.begin(), sorted.end(), end);
    const auto below_start = std::lower_bound(sorted.begin(), sorted.end(), start);
    counts.push_back(below_end - below_start);
  }
  return counts;
}

core::Result<FacetCounts> selection_summary(const LibraryDb& db, const ScopeView& view, const FacetFilters& f) {
  const bool show_hidden = db.show_hidden();
  {
    ConnectionGuard guard(db);
    MOXEL_RETURN_IF_ERROR(rebuild_camera_norm(guard.connection()));
  }
  FacetCounts out;

  // The facets read from the photo's own columns, each over its scope: kinds, folders, trips,
  // recent, cameras and missing location, in that order.
  const std::vector<ScopeQuery> scopes = {scope_without(view, f, show_hidden, {.kind = true}),
                                          scope_without(view, f, show_hidden, {.folder = true}),
                                          scope_without(view, f, show_hidden, {.dates = f.trip_dates}),
                                          scope_without(view, f, show_hidden, {.dates = true}),
                                          scope_without(view, f, show_hidden, {.camera = true}),
                                          scope_without(view, f, show_hidden, {.missing = true})};
  std::vector<std::pair<std::string, PhotoTally>> made;
  MOXEL_ASSIGN_OR_RETURN(auto tallies, tally_scopes(db, scopes, f.recent_since, !f.trip_windows.empty(), made));
  const PhotoTally& kinds = *tallies[0];
  out.photos = kinds.photos;
  out.videos = kinds.videos;
  out.folders.assign(tallies[1]->folders.begin(), tallies[1]->folders.end());

  // From the faces, each looked up in the scope: the scope's list of ids would be made whole first,
  // however few faces there are.
  MOXEL_ASSIGN_OR_RETURN(out.people,
                         scope_id_counts(db,
                                         "SELECT person_id, COUNT(DISTINCT photo_id) FROM faces WHERE "
                                         "person_id IS NOT NULL AND EXISTS (SELECT 1 FROM photos WHERE photos.id = "
                                         "faces.photo_id AND {where}) GROUP BY person_id",
                                         scope_without(view, f, show_hidden, {.person = true})));
  by_id(out.people);

  MOXEL_RETURN_IF_ERROR(count_tags(db, scope_without(view, f, show_hidden, {.tag = true}), f, out));

  if (!f.trip_windows.empty()) {
    std::vector<std::int64_t> dates = tallies[2]->dates;
    std::sort(dates.begin(), dates.end());
    out.trips = count_in_windows(dates, f.trip_windows);
  }
  if (f.recent_since) out.recent = tallies[3]->recent;

  // Every camera of the library that is not only on sources, with its items in the scope.
  MOXEL_ASSIGN_OR_RETURN(auto names,
                         (scope_rows<std::tuple<std::string, std::optional<std::string>, std::string>, std::string,
                                     std::optional<std::string>, std::string>(
                             db,
                             "SELECT n.raw, n.vendor, n.name FROM camera_norm n WHERE EXISTS (SELECT 1 FROM "
                             "photos p WHERE p.camera = n.raw AND p.missing = 0 AND p.dup = 0 AND p.hidden < 2)",
                             ScopeQuery{})));
  std::map<std::pair<std::string, std::string>, std::int64_t> per_camera;  // (vendor, name), as GROUP BY orders them
  for (const auto& [raw, vendor, name] : names) {
    const auto& counted = tallies[4]->cameras;
    const auto found = counted.find(raw);
    per_camera[{vendor.value_or(""), name}] += found == counted.end() ? 0 : found->second;
  }
  for (const auto& [camera, count] : per_camera) out.cameras.emplace_back(camera.first, camera.second, count);
  std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const auto& a, const auto& b) {
    if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
    return std::get<1>(a) < std::get<1>(b);
  });

  out.no_location = tallies[5]->no_location;
  return out;
}

}  // namespace moxel::index
