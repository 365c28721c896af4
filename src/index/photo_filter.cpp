/*
 * Turns a caller's query into a filter, and the filter into SQL text plus the values that text
 * names. The text and the values are built by two separate functions testing the same fields, so a
 * condition added to one needs its counterpart in the other. Sort order stays out of the filter
 * and is given by order_sql.
 */
#include "index/photo_filter.hpp"

namespace moxel::index {

PhotoFilter photo_filter_from_query(const PhotoQuery& query, bool show_hidden) {
  PhotoFilter filter;
  filter.folder = query.folder_id;
  if (query.kind) filter.kind = *query.kind == core::MediaKind::Video ? 1 : 0;
  filter.max_id = query.max_id;
  filter.in_search_hits = query.search;
  // The sentinel replaces the date range altogether: since and until stay unset, because a range
  // test would drop the very rows with no date.
  if (query.since && *query.since == kUndatedOnlySince) {
    filter.undated_only = true;
  } else {
    filter.since = query.since;
    filter.until = query.until;
  }
  if (query.bounds) {
    if (auto box = core::clamp_bounds(*query.bounds)) {
      filter.bounds_state = PhotoFilter::BoundsState::Box;
      filter.box = *box;
    } else {
      // Unusable bounds are remembered as Invalid instead of being ignored, so the listing comes
      // out empty rather than unfiltered.
      filter.bounds_state = PhotoFilter::BoundsState::Invalid;
    }
  }
  filter.show_hidden = show_hidden;
  return filter;
}

std::string append_photo_filter_sql(const PhotoFilter& filter) {
  std::string sql = " AND dup = 0";
  if (!filter.show_hidden) {
    // A folder of kind 'source' lists the rows with hidden = 2, other folders those with 0. For a
    // folder id with no row the subquery is NULL, the comparison is never true and nothing is
    // listed.
    sql += filter.folder
               ? " AND hidden = (SELECT CASE kind WHEN 'source' THEN 2 ELSE 0 END FROM folders WHERE id = :folder)"
               : " AND hidden = 0";
  } else {
    sql += filter.folder ? " AND hidden <> 3" : " AND hidden < 2";
  }
  if (filter.folder) sql += " AND folder_id = :folder";
  if (filter.kind) sql += " AND kind = :kind";
  if (filter.max_id) sql += " AND id <= :max_id";
  // A NULL taken_at fails either comparison, so setting one end of the range already leaves out
  // undated items.
  if (filter.since) sql += " AND taken_at >= :since";
  if (filter.until) sql += " AND taken_at < :until";
  if (filter.undated_only) sql += " AND taken_at IS NULL";
  // The condition is joined in without parentheses and gets no values from photo_filter_params, so
  // it must stand as a single AND term with no named parameters of its own.
  if (filter.in_search_hits)
    sql += filter.search_condition ? " AND " + filter.search_condition->condition
                                   : " AND id IN (SELECT photo_id FROM search_hits)";
  switch (filter.bounds_state) {
    case PhotoFilter::BoundsState::None: break;
    case PhotoFilter::BoundsState::Invalid: sql += " AND 0"; break;
    case PhotoFilter::BoundsState::Box:
      // A box with west greater than east crosses the 180° meridian: west 170 and east -170 keep
      // 175 and -175 but not 0. The parentheses hold the OR together against the surrounding ANDs.
      sql += filter.box.west > filter.box.east
                 ? " AND gps_lat BETWEEN :south AND :north AND (gps_lon >= :west OR gps_lon <= :east)"
                 : " AND gps_lat BETWEEN :south AND :north AND gps_lon BETWEEN :west AND :east";
      break;
  }
  return sql;
}

std::vector<NamedValue> photo_filter_params(const PhotoFilter& filter) {
  std::vector<NamedValue> params;
  if (filter.folder) params.push_back({":folder", *filter.folder});
  if (filter.kind) params.push_back({":kind", *filter.kind});
  if (filter.max_id) params.push_back({":max_id", *filter.max_id});
  if (filter.since) params.push_back({":since", *filter.since});
  if (filter.until) params.push_back({":until", *filter.until});
  if (filter.bounds_state == PhotoFilter::BoundsState::Box) {
    params.push_back({":south", filter.box.south});
    params.push_back({":north", filter.box.north});
    params.push_back({":west", filter.box.west});
    params.push_back({":east", filter.box.east});
  }
  return params;
}

std::string_view order_sql(SortOrder order) {
  // "taken_at IS NULL" is 0 for dated rows and 1 for undated ones, which puts the undated last in
  // both orders. The id settles equal times, so pages cut from the listing do not overlap.
  return order == SortOrder::Newest ? "taken_at IS NULL, taken_at DESC, id DESC"
                                    : "taken_at IS NULL, taken_at ASC, id ASC";
}

}  // namespace moxel::index
