#include "index/facet_counts.hpp"

#include <algorithm>
#include <map>
#include <set>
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

std::string with_scope(std::string_view sql, const ScopeQuery& scope) {
  std::string text(sql);
  const std::string_view mark = "{scope}";
  text.replace(text.find(mark), mark.size(), scope.sql);
  return text;
}

// Takes `sql`, with the scope in place, from the statement cache, binds it and reads every row into `Row` from the
// columns `Ts`, under the lock.
template <class Row, class... Ts>
core::Result<std::vector<Row>> scope_rows(const LibraryDb& db, std::string_view sql, const ScopeQuery& scope,
                                          std::vector<NamedValue> extra = {}) {
  auto guard = db.lock();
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

core::Result<std::int64_t> scope_count(const LibraryDb& db, std::string_view sql, const ScopeQuery& scope,
                                       std::vector<NamedValue> extra = {}) {
  MOXEL_ASSIGN_OR_RETURN(auto rows, (scope_rows<std::int64_t, std::int64_t>(db, sql, scope, std::move(extra))));
  return rows.empty() ? 0 : rows.front();
}

void by_id(std::vector<IdCount>& rows) { std::sort(rows.begin(), rows.end()); }

core::Status count_tags(const LibraryDb& db, const ScopeQuery& scope, const FacetFilters& f, FacetCounts& out) {
  struct TagRow {
    std::int64_t photo = 0;
    std::string tag;
  };
  MOXEL_ASSIGN_OR_RETURN(auto rows,
                         (scope_rows<TagRow, std::int64_t, std::string>(
                             db, "SELECT photo_id, tag FROM photo_tags WHERE photo_id IN ({scope})", scope)));
  std::unordered_map<std::string, std::vector<std::size_t>> groups_of_tag;
  for (std::size_t group = 0; group < f.tag_groups.size(); ++group)
    for (const auto& label : f.tag_groups[group]) groups_of_tag[label].push_back(group);
  std::map<std::string, std::int64_t> per_tag;  // std::string compares by bytes
  std::vector<std::set<std::int64_t>> photos_of_group(f.tag_groups.size());
  for (const auto& row : rows) {
    ++per_tag[row.tag];
    if (auto found = groups_of_tag.find(row.tag); found != groups_of_tag.end())
      for (std::size_t group : found->second) photos_of_group[group].insert(row.photo);
  }
  out.tags.assign(per_tag.begin(), per_tag.end());
  out.tag_groups.clear();
  for (const auto& photos : photos_of_group) out.tag_groups.push_back(static_cast<std::int64_t>(photos.size()));
  return {};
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
    auto guard = db.lock();
    MOXEL_RETURN_IF_ERROR(rebuild_camera_norm(guard.connection()));
  }
  FacetCounts out;

  MOXEL_ASSIGN_OR_RETURN(auto kinds,
                         scope_id_counts(db, "SELECT kind, COUNT(*) FROM photos WHERE id IN ({scope}) GROUP BY kind",
                                         scope_without(view, f, show_hidden, {.kind = true})));
  for (const auto& [kind, count] : kinds) (kind == 1 ? out.videos : out.photos) += count;

  MOXEL_ASSIGN_OR_RETURN(
      out.folders,
      scope_id_counts(db, "SELECT folder_id, COUNT(*) FROM photos WHERE id IN ({scope}) GROUP BY folder_id",
                      scope_without(view, f, show_hidden, {.folder = true})));
  by_id(out.folders);

  MOXEL_ASSIGN_OR_RETURN(out.people,
                         scope_id_counts(db,
                                         "SELECT person_id, COUNT(DISTINCT photo_id) FROM faces WHERE "
                                         "person_id IS NOT NULL AND photo_id IN ({scope}) GROUP BY person_id",
                                         scope_without(view, f, show_hidden, {.person = true})));
  by_id(out.people);

  MOXEL_RETURN_IF_ERROR(count_tags(db, scope_without(view, f, show_hidden, {.tag = true}), f, out));

  if (!f.trip_windows.empty()) {
    MOXEL_ASSIGN_OR_RETURN(auto dates,
                           (scope_rows<std::int64_t, std::int64_t>(
                               db, "SELECT taken_at FROM photos WHERE taken_at IS NOT NULL AND id IN ({scope})",
                               scope_without(view, f, show_hidden, {.dates = f.trip_dates}))));
    std::sort(dates.begin(), dates.end());
    out.trips = count_in_windows(dates, f.trip_windows);
  }

  if (f.recent_since) {
    MOXEL_ASSIGN_OR_RETURN(
        auto recent,
        scope_count(db, "SELECT COUNT(*) FROM photos WHERE taken_at >= :recent_since AND id IN ({scope})",
                    scope_without(view, f, show_hidden, {.dates = true}), {{":recent_since", *f.recent_since}}));
    out.recent = recent;
  }

  MOXEL_ASSIGN_OR_RETURN(auto cameras, (scope_rows<std::tuple<std::optional<std::string>, std::string, std::int64_t>,
                                                   std::optional<std::string>, std::string, std::int64_t>(
                                           db,
                                           "SELECT n.vendor, n.name, COUNT(CASE WHEN p.id IN ({scope}) THEN 1 END) AS "
                                           "cnt FROM photos p JOIN camera_norm n "
                                           "ON n.raw = p.camera WHERE p.missing = 0 AND p.dup = 0 AND p.hidden < 2 "
                                           "GROUP BY n.vendor, n.name ORDER BY cnt "
                                           "DESC, n.name",
                                           scope_without(view, f, show_hidden, {.camera = true}))));
  for (auto& [vendor, name, count] : cameras) out.cameras.emplace_back(vendor.value_or(""), std::move(name), count);

  MOXEL_ASSIGN_OR_RETURN(
      auto no_location,
      scope_count(db, "SELECT COUNT(*) FROM photos WHERE (gps_lat IS NULL OR gps_lon IS NULL) AND id IN ({scope})",
                  scope_without(view, f, show_hidden, {.missing = true})));
  out.no_location = no_location;
  return out;
}

}  // namespace moxel::index
