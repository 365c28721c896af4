#include "index/user_tag_hits.hpp"

#include "core/user_tags.hpp"
#include "index/filter_hits.hpp"

namespace moxel::index {

// From the tag's rows to their photos (CROSS JOIN), where the list index would be walked until a
// photo with the tag came.
core::Result<bool> tag_in_use(Connection& conn, std::string_view tag) {
  MOXEL_ASSIGN_OR_RETURN(
      auto used,
      query_i64(conn,
                "SELECT EXISTS(SELECT 1 FROM user_tags t CROSS JOIN photos p ON p.id = t.photo_id WHERE t.tag = ?1 AND "
                "p.missing = 0 AND p.dup = 0 AND p.hidden = 0)",
                {tag}));
  return used != 0;
}

core::Status refresh_utag_hits(Connection& conn) {
  MOXEL_ASSIGN_OR_RETURN(auto value, filter_value(conn, "utag"));
  if (!value) return {};
  const auto filter = core::parse_utag_filter_value(*value);
  if (!filter) return {};
  if (filter->kind == core::UserTagFilter::Kind::Picked) {
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM utag_hits"));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "INSERT INTO utag_hits(photo_id) SELECT photo_id FROM picks"));
    return rebuild_search_hits(conn);
  }
  MOXEL_ASSIGN_OR_RETURN(auto shown, tag_in_use(conn, filter->tag));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM utag_hits"));
  if (shown) {
    MOXEL_RETURN_IF_ERROR(
        run_sql(conn, "INSERT INTO utag_hits(photo_id) SELECT photo_id FROM user_tags WHERE tag = ?1", {filter->tag}));
  } else {
    // No visible photo carries the tag any more: the filter goes.
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM filter_state WHERE name = 'utag'"));
  }
  return rebuild_search_hits(conn);
}

}  // namespace moxel::index
