// The browse filters kept between queries: each filter's row in `filter_state`, a TEMP hit table
// for a filter whose hits are a set of ids worked out when it is set (a tag, a person, a search),
// and `search_hits`, the intersection of every active filter. Where every active filter is a
// condition on the photo's row (the camera, no location), the hits are that condition, read with
// the row, and `search_hits` stays empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/bounds.hpp"
#include "core/core_error.hpp"
#include "core/json_forms.hpp"
#include "core/json_record.hpp"
#include "core/user_tags.hpp"
#include "index/library_db.hpp"
#include "index/photo_filter.hpp"

namespace moxel::index {

// The missing-location filter's condition on a photo's row.
inline constexpr std::string_view kNoLocation = "(gps_lat IS NULL OR gps_lon IS NULL)";

// Setters: one transaction each, ending with the rebuild of `search_hits`.
core::Status set_text_hits(const LibraryDb& db, const std::vector<std::int64_t>& ids);
core::Status clear_text_filter(const LibraryDb& db);
// The words the text filter's hits were found by, so a page opened later shows them in its search box.
core::Status set_text_words(const LibraryDb& db, std::string_view words);
core::Status set_tag_filter_db(const LibraryDb& db, const std::optional<std::string>& tag);
core::Status set_person_filter_db(const LibraryDb& db, std::optional<std::int64_t> person_id);
core::Status set_camera_filter_db(const LibraryDb& db, const std::optional<std::string>& camera);
core::Status set_missing_filter_db(const LibraryDb& db, const std::optional<std::string>& kind);
core::Status set_share_filter_db(const LibraryDb& db, const std::optional<std::string>& kind);

// On a connection whose lock the caller holds, inside the caller's transaction.
core::Status clear_share_filter_db(Connection& conn);
core::Status rebuild_search_hits(Connection& conn);
// The search hits of `photo_ids` alone, after a change to their rows of the filters' tables: what
// a change to a few photos costs, whatever the size of the library.
core::Status refresh_search_hits_of(Connection& conn, const std::vector<std::int64_t>& photo_ids);
core::Status rebuild_camera_norm(Connection& conn);
// The search hits as a condition on a photos row when every active filter is given by one; none
// when they are the rows of `search_hits` (which are none when no filter is active).
core::Result<std::optional<SearchCondition>> search_hits_condition(Connection& conn);
// `photo_filter_from_query` with the search hits in the form `conn` keeps them in.
core::Result<PhotoFilter> photo_filter_on(Connection& conn, const PhotoQuery& query, bool show_hidden);
// Every TEMP table of hits: `search_hits` and the tables of the filters that keep one.
std::vector<std::string_view> filter_hit_tables();
core::Result<std::optional<std::string>> filter_value(Connection& conn, std::string_view name);

// "new" and "private" have a condition; any other kind none.
std::optional<std::string> share_filter_sql(std::string_view kind);

struct ActiveFilters {
  std::optional<std::string> tag;
  std::optional<std::int64_t> person;
  std::optional<std::string> camera;
  friend bool operator==(const ActiveFilters&, const ActiveFilters&) = default;
};

core::Result<ActiveFilters> read_active_filters(const LibraryDb& db);
core::Result<bool> text_filter_active(const LibraryDb& db);
core::Result<std::optional<std::string>> text_filter_words(const LibraryDb& db);
core::Result<std::optional<std::string>> share_filter_value(const LibraryDb& db);
core::Result<std::optional<std::string>> missing_filter_value(const LibraryDb& db);

// The view part of a browse scope, with the meanings of `PhotoQuery`; its keys are those of the
// browse commands' arguments.
struct ScopeView {
  std::optional<std::int64_t> folder_id;
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<std::int64_t> max_id;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;

  static constexpr std::string_view json_name = "ViewScope";
  static constexpr auto json_fields() {
    using R = ScopeView;
    return std::tuple{core::json_field("folderId", &R::folder_id), core::json_field("kind", &R::kind),
                      core::json_field("bounds", &R::bounds),      core::json_field("maxId", &R::max_id),
                      core::json_field("since", &R::since),        core::json_field("until", &R::until)};
  }
};

struct ScopeFilters {
  std::optional<std::string> tag;
  std::optional<std::int64_t> person;
  std::optional<std::string> camera;
  std::optional<std::string> missing;
  std::optional<std::string> share;
  std::optional<core::UserTagFilter> utag;
};

struct ScopeQuery {
  PhotoFilter filter;
  std::optional<std::int64_t> person;
  std::string sql;        // "SELECT id FROM photos WHERE " and the condition
  std::string condition;  // the scope as a condition on a row of photos
  std::optional<std::string> tag;
  std::optional<std::string> camera;
  std::optional<std::string> utag;
  bool no_location = false;  // only the items without a location

  // The filter's named values followed by :tag, :person, :camera and :utag where given.
  std::vector<NamedValue> params() const;
};

ScopeQuery build_scope_query(const ScopeView& view, bool leave_out_folder, bool leave_out_kind, bool leave_out_dates,
                             const ScopeFilters& filters, bool show_hidden);

}  // namespace moxel::index
