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

// The counts kept by the file's triggers answer a scope whose conditions are all on columns they
// keep: no dates, map bounds, limiting snapshot id, chosen tag, person, user tag or share mark.
// `bare` asks also for what the tag set counts keep: no folder or camera.
struct Kept {
  bool plain = false;
  bool bare = false;
};

Kept kept_for(const ScopeView& view, const FacetFilters& f, Leave leave, bool max_id_limits) {
  const bool dated = !leave.dates && (view.since || view.until);
  Kept kept;
  kept.plain = !dated && !view.bounds && !max_id_limits && (leave.tag || !f.tag) && (leave.person || !f.person) &&
               !f.utag && !f.share;
  kept.bare = kept.plain && (leave.folder || !view.folder_id) && (leave.camera || !f.camera);
  return kept;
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

// Per tag its count and the groups that list it, and per group its photos, added up from the
// photos of each tag set.
class TagTally {
 public:
  explicit TagTally(const std::vector<std::vector<std::string>>& groups) : photos_of_group_(groups.size(), 0) {
    for (std::size_t group = 0; group < groups.size(); ++group)
      for (const auto& label : groups[group]) groups_of_tag_[label].push_back(group);
  }

  // `n` photos with the tag set `tags`, its tags joined by the unit separator; a group counts a
  // photo once however many of its tags it lists.
  void add_set(std::string_view tags, std::int64_t n) {
    in_set_.assign(photos_of_group_.size(), false);
    for (std::size_t at = 0; at <= tags.size();) {
      const std::size_t end = std::min(tags.find('\x1f', at), tags.size());
      Tally& tally = tally_of(tags.substr(at, end - at));
      tally.count += n;
      if (tally.groups)
        for (std::size_t group : *tally.groups) in_set_[group] = true;
      at = end + 1;
    }
    for (std::size_t group = 0; group < in_set_.size(); ++group)
      if (in_set_[group]) photos_of_group_[group] += n;
  }

  void fill(FacetCounts& out) {
    out.tags.clear();
    for (const auto& [tag, tally] : per_tag_) out.tags.emplace_back(tag, tally.count);
    out.tag_groups = std::move(photos_of_group_);
  }

 private:
  struct Tally {
    std::int64_t count = 0;
    const std::vector<std::size_t>* groups = nullptr;
  };

  Tally& tally_of(std::string_view tag) {
    auto found = per_tag_.find(tag);
    if (found == per_tag_.end()) {
      found = per_tag_.emplace(std::string(tag), Tally{}).first;
      if (auto listed = groups_of_tag_.find(found->first); listed != groups_of_tag_.end())
        found->second.groups = &listed->second;
    }
    return found->second;
  }

  std::unordered_map<std::string, std::vector<std::size_t>> groups_of_tag_;
  std::map<std::string, Tally, std::less<>> per_tag_;  // std::string compares by bytes
  std::vector<std::int64_t> photos_of_group_;
  std::vector<bool> in_set_;
};

// Where the photos of a scope are read with the columns of the facets: a scope of a chosen tag,
// person or user tag from its few photos by id, where a list index would be walked for the marks;
// one of a folder or of the photos without a location from the index that holds them together;
// any other from the index that leads with the camera.
std::string_view photos_source(const ScopeQuery& scope, bool chosen_few) {
  if (chosen_few) return "photos NOT INDEXED";
  if (scope.filter.folder) return "photos INDEXED BY idx_photos_folder_facets";
  if (scope.no_location) return "photos INDEXED BY idx_photos_no_location_facets";
  return "photos INDEXED BY idx_photos_facets";
}

// The tags of a scope by tag set: a bare scope from the photos per tag set that the triggers keep,
// any other from the tag set of each of its photos, read from `photos` (see `photos_source`).
constexpr std::size_t kNamesLookedUpOneByOne = 256;

// The kept photos per tag set, each row standing in for its photos in the scope's condition: its
// location columns none when they have no location.
constexpr std::string_view kKeptTagSets =
    "SELECT set_id, n FROM (SELECT set_id, kind, hidden, dup, missing, CASE no_location WHEN 0 THEN 0 END AS gps_lat, "
    "0 AS gps_lon, n FROM tag_sets) WHERE {where}";

core::Status count_tags(const LibraryDb& db, const ScopeQuery& scope, bool bare, std::string_view photos,
                        const FacetFilters& f, FacetCounts& out) {
  std::unordered_map<std::int64_t, std::int64_t> photos_of_set;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           guard->prepare_cached(with_scope(bare ? std::string(kKeptTagSets)
                                                                 : "SELECT tag_set, 1 FROM " + std::string(photos) +
                                                                       " WHERE tag_set IS NOT NULL AND {where}",
                                                            scope)));
    MOXEL_RETURN_IF_ERROR(stmt->bind_named(scope.params()));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t set, stmt->read_i64(0));
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t n, stmt->read_i64(1));
      photos_of_set[set] += n;
    }
  }
  // Many sets are named by one reading of all the names, a few each by its own.
  TagTally tally(f.tag_groups);
  ConnectionGuard guard(db);
  const bool read_all = photos_of_set.size() > kNamesLookedUpOneByOne;
  MOXEL_ASSIGN_OR_RETURN(auto names,
                         guard->prepare_cached(read_all ? "SELECT id, tags FROM tag_set_names"
                                                        : "SELECT id, tags FROM tag_set_names WHERE id = ?1"));
  std::size_t named = 0;
  const auto name_rows = [&]() -> core::Status {
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, names->step());
      if (!more) return {};
      MOXEL_ASSIGN_OR_RETURN(const std::int64_t set, names->read_i64(0));
      const auto counted = photos_of_set.find(set);
      if (counted == photos_of_set.end()) continue;
      if (names->column_type(1) != ColumnType::Text) return std::move(names->read_text(1)).error();
      tally.add_set(names->column_text_unchecked(1), counted->second);
      ++named;
    }
  };
  if (read_all) {
    MOXEL_RETURN_IF_ERROR(name_rows());
  } else {
    for (const auto& [set, n] : photos_of_set) {
      names->reset();
      MOXEL_RETURN_IF_ERROR(names->bind_values({set}));
      MOXEL_RETURN_IF_ERROR(name_rows());
    }
  }
  if (named != photos_of_set.size()) return core::db_error("a photo's tag set has no name");
  tally.fill(out);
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
// take a list index for the scope's leading conditions and then read each row from the table. A
// scope of a chosen tag, person or user tag is read from the few photos that have it, by their
// ids, where a list index would be walked for the marks.
core::Result<PhotoTally> tally_scope(const LibraryDb& db, const ScopeQuery& scope, bool chosen_few,
                                     std::optional<std::int64_t> recent_since, bool with_dates) {
  PhotoTally tally;
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(
      auto stmt, guard->prepare_cached(with_scope(
                     chosen_few ? "SELECT kind, folder_id, camera, hidden < 2, (gps_lat IS NULL OR gps_lon IS NULL), "
                                  "taken_at >= :recent_since, taken_at FROM photos NOT INDEXED WHERE {where}"
                                : "SELECT kind, folder_id, camera, hidden < 2, (gps_lat IS NULL OR gps_lon IS NULL), "
                                  "taken_at >= :recent_since, taken_at FROM photos INDEXED BY idx_photos_facets WHERE "
                                  "{where}",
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

// The same tally of a plain scope, from the photos per value of the kept columns. The scope's own
// condition selects those rows: each stands in for its photos, its location columns none when they
// have no location.
core::Result<PhotoTally> tally_kept(const LibraryDb& db, const ScopeQuery& scope) {
  PhotoTally tally;
  using KeptRow = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t>;
  MOXEL_ASSIGN_OR_RETURN(
      auto rows,
      (scope_rows<KeptRow, std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t>(
          db,
          "SELECT kind, folder_id, camera, hidden < 2, no_location, n FROM (SELECT "
          "folder_id, kind, camera, hidden, dup, missing, no_location, CASE "
          "no_location WHEN 0 THEN 0 END AS gps_lat, 0 AS gps_lon, n FROM "
          "facet_tally WHERE n > 0) WHERE {where}",
          scope)));
  for (const auto& [kind, folder, camera, listed, no_location, n] : rows) {
    (kind == 1 ? tally.videos : tally.photos) += n;
    tally.folders[folder] += n;
    if (listed != 0) tally.cameras[camera] += n;
    if (no_location != 0) tally.no_location += n;
  }
  return tally;
}

// The items of a plain scope dated from `start` on, or up to before `end` when given, counted over
// the dates' index: the recent items and each trip of a plain scope, which the kept counts do not
// date.
core::Result<std::int64_t> count_dated(const LibraryDb& db, const ScopeQuery& scope, std::int64_t start,
                                       std::optional<std::int64_t> end) {
  std::vector<NamedValue> bounds = {{":start", start}};
  if (end) bounds.push_back({":end", *end});
  MOXEL_ASSIGN_OR_RETURN(auto counted,
                         (scope_rows<std::int64_t, std::int64_t>(
                             db,
                             end ? "SELECT COUNT(*) FROM photos INDEXED BY idx_photos_taken_at WHERE taken_at >= "
                                   ":start AND taken_at < :end AND {where}"
                                 : "SELECT COUNT(*) FROM photos INDEXED BY idx_photos_taken_at WHERE taken_at >= "
                                   ":start AND {where}",
                             scope, std::move(bounds))));
  return counted.empty() ? 0 : counted.front();
}

// One facet's scope and how it can be counted.
struct FacetScope {
  ScopeQuery query;
  Kept kept;
  bool chosen_few = false;  // a chosen tag, person or user tag: few photos
};

// The tallies of the distinct scopes among `scopes`, one pass or one reading of the kept counts
// each: tallies[i] is that of scopes[i].
core::Result<std::vector<const PhotoTally*>> tally_scopes(const LibraryDb& db, const std::vector<FacetScope>& scopes,
                                                          std::optional<std::int64_t> recent_since, bool with_dates,
                                                          std::vector<std::pair<std::string, PhotoTally>>& made) {
  made.reserve(scopes.size());
  std::vector<const PhotoTally*> tallies;
  for (const auto& scope : scopes) {
    auto same =
        std::find_if(made.begin(), made.end(), [&](const auto& entry) { return entry.first == scope.query.condition; });
    if (same == made.end()) {
      MOXEL_ASSIGN_OR_RETURN(
          auto tally, scope.kept.plain ? tally_kept(db, scope.query)
                                       : tally_scope(db, scope.query, scope.chosen_few, recent_since, with_dates));
      made.emplace_back(scope.query.condition, std::move(tally));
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

namespace {

// The largest photo id now; 0 in an empty library.
core::Result<std::int64_t> largest_photo_id(const LibraryDb& db) {
  ConnectionGuard guard(db);
  return query_i64(guard.connection(), "SELECT COALESCE(MAX(id), 0) FROM photos");
}

// The counts with the view's snapshot id in force, or left out where `max_id_limits` says that it
// limits nothing.
core::Result<FacetCounts> count_facets(const LibraryDb& db, const ScopeView& view, const FacetFilters& f,
                                       bool show_hidden, bool max_id_limits) {
  ScopeView unlimited = view;
  if (!max_id_limits) unlimited.max_id.reset();
  const bool utag_picks_few = f.utag.has_value();
  const auto facet_scope = [&](Leave leave) {
    FacetScope scope;
    scope.query = scope_without(unlimited, f, show_hidden, leave);
    scope.kept = kept_for(unlimited, f, leave, max_id_limits);
    scope.chosen_few = (!leave.tag && f.tag) || (!leave.person && f.person) || utag_picks_few;
    return scope;
  };
  FacetCounts out;

  // The facets read from the photo's own columns, each over its scope: kinds, folders, trips,
  // recent, cameras and missing location, in that order.
  const std::vector<FacetScope> scopes = {facet_scope({.kind = true}),          facet_scope({.folder = true}),
                                          facet_scope({.dates = f.trip_dates}), facet_scope({.dates = true}),
                                          facet_scope({.camera = true}),        facet_scope({.missing = true})};
  std::vector<std::pair<std::string, PhotoTally>> made;
  const bool passes_need_dates = !f.trip_windows.empty() && !scopes[2].kept.plain;
  MOXEL_ASSIGN_OR_RETURN(auto tallies, tally_scopes(db, scopes, f.recent_since, passes_need_dates, made));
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
                                         facet_scope({.person = true}).query));
  by_id(out.people);

  const FacetScope tag_scope = facet_scope({.tag = true});
  MOXEL_RETURN_IF_ERROR(count_tags(db, tag_scope.query, tag_scope.kept.bare,
                                   photos_source(tag_scope.query, tag_scope.chosen_few), f, out));

  if (!f.trip_windows.empty()) {
    if (scopes[2].kept.plain) {
      for (const auto& [start, end] : f.trip_windows) {
        std::int64_t counted = 0;
        if (start < end) {
          MOXEL_ASSIGN_OR_RETURN(counted, count_dated(db, scopes[2].query, start, end));
        }
        out.trips.push_back(counted);
      }
    } else {
      std::vector<std::int64_t> dates = tallies[2]->dates;
      std::sort(dates.begin(), dates.end());
      out.trips = count_in_windows(dates, f.trip_windows);
    }
  }
  if (f.recent_since) {
    if (scopes[3].kept.plain) {
      MOXEL_ASSIGN_OR_RETURN(out.recent, count_dated(db, scopes[3].query, *f.recent_since, std::nullopt));
    } else {
      out.recent = tallies[3]->recent;
    }
  }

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

}  // namespace

core::Result<TagCounts> tag_counts(const LibraryDb& db, const std::vector<std::vector<std::string>>& groups) {
  FacetFilters f;
  f.tag_groups = groups;
  const ScopeQuery scope = build_scope_query(ScopeView{}, false, false, false, ScopeFilters{}, false);
  FacetCounts counted;
  MOXEL_RETURN_IF_ERROR(count_tags(db, scope, true, photos_source(scope, false), f, counted));
  std::stable_sort(counted.tags.begin(), counted.tags.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return TagCounts{std::move(counted.tags), std::move(counted.tag_groups)};
}

core::Result<FacetCounts> selection_summary(const LibraryDb& db, const ScopeView& view, const FacetFilters& f) {
  const bool show_hidden = db.show_hidden();
  {
    ConnectionGuard guard(db);
    MOXEL_RETURN_IF_ERROR(rebuild_camera_norm(guard.connection()));
  }
  // The grid's snapshot of the largest id limits nothing until items come after it; items that
  // came while the counts were read are left out by counting again with it.
  if (!view.max_id) return count_facets(db, view, f, show_hidden, false);
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t before, largest_photo_id(db));
  if (*view.max_id < before) return count_facets(db, view, f, show_hidden, true);
  MOXEL_ASSIGN_OR_RETURN(auto counts, count_facets(db, view, f, show_hidden, false));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t after, largest_photo_id(db));
  if (*view.max_id < after) return count_facets(db, view, f, show_hidden, true);
  return counts;
}

}  // namespace moxel::index
