#include "index/slideshows/live_filter.hpp"

#include "core/json_forms.hpp"
#include "core/user_tags.hpp"
#include "index/filter_hits.hpp"
#include "index/photo_filter.hpp"
#include "index/photo_rows.hpp"

namespace moxel::index {

core::Result<std::string> live_filter_to_json(const LiveFilter& filter) { return core::to_json(filter); }

core::Result<LiveFilter> live_filter_from_json(std::string_view text) {
  MOXEL_ASSIGN_OR_RETURN(auto document, core::JsonDocument::parse(text));
  // The record reader also takes the array form a command argument may use; a stored filter is
  // only ever written as an object.
  if (!document.root().is_object()) return core::json_to_db_error("a stored filter is not a JSON object");
  LiveFilter filter;
  std::string error;
  if (!core::read_value(document.root(), filter, error)) return core::json_to_db_error(error);
  return filter;
}

std::optional<LiveFilter> stored_live_filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto filter = live_filter_from_json(*text);
  if (!filter.ok()) return std::nullopt;
  return std::move(filter).value();
}

core::Result<std::vector<std::int64_t>> select_live_filter_photos(Connection& conn, const LiveFilter& filter,
                                                                  std::int64_t cap, std::int64_t now_s) {
  PhotoQuery query;
  query.folder_id = filter.folder_id;
  query.kind = filter.kind;
  query.bounds = filter.bounds;
  query.since = filter.recent_days ? std::optional<std::int64_t>(now_s - std::int64_t{*filter.recent_days} * 86400)
                                   : filter.since;
  query.until = filter.until;
  const PhotoFilter photo_filter = photo_filter_from_query(query, /*show_hidden=*/false);

  // The photos of a tag, a person, the picks or a user tag, all of them asked for: each is sought by
  // its id, where the list index would be walked over the whole library to meet them. With a cap
  // the list index finds the newest of many soonest.
  const bool all_of_a_set = (filter.tag || filter.person || filter.utag) && cap <= 0;
  std::string sql = "SELECT id FROM " + std::string(all_of_a_set ? kPhotosByTheirIds : "photos") +
                    " WHERE missing = 0 AND kind = 0" + append_photo_filter_sql(photo_filter);
  std::vector<NamedValue> params = photo_filter_params(photo_filter);
  if (filter.tag) {
    sql += " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)";
    params.push_back({":tag", *filter.tag});
  }
  if (filter.person) {
    sql += " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)";
    params.push_back({":person", *filter.person});
  }
  if (filter.utag) {
    // Browse keeps its user-tag choice as "picked" or "tag:" and the tag; older filters hold the
    // bare tag.
    auto choice = core::parse_utag_filter_value(*filter.utag);
    if (choice && choice->kind == core::UserTagFilter::Kind::Picked) {
      sql += " AND id IN (SELECT photo_id FROM picks)";
    } else {
      sql += " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)";
      params.push_back({":utag", choice ? choice->tag : *filter.utag});
    }
  }
  if (filter.camera) {
    MOXEL_RETURN_IF_ERROR(rebuild_camera_norm(conn));
    sql += " AND camera IN (SELECT raw FROM camera_norm WHERE name = :camera OR 'vendor:' || vendor = :camera)";
    params.push_back({":camera", *filter.camera});
  }
  sql += " ORDER BY ";
  sql += order_sql(SortOrder::Newest);
  if (cap > 0) {
    sql += " LIMIT :cap";
    params.push_back({":cap", cap});
  }
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(sql));
  MOXEL_RETURN_IF_ERROR(stmt->bind_named(params));
  return read_column<std::int64_t>(*stmt);
}

}  // namespace moxel::index
