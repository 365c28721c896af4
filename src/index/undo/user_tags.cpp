/*
 * Adds, removes, counts and lists the tags in user_tags, and stores the browse filter whose
 * matches are kept in utag_hits. Adding or removing a tag on known photos runs in one transaction
 * that ends with refresh_utag_hits, so the rows and the hits derived from them commit together.
 * Each public function takes its own ConnectionGuard, while the helpers above them work on the
 * connection they are given.
 */
#include "index/undo/user_tags.hpp"

#include "core/text.hpp"
#include "index/filter_hits.hpp"
#include "index/user_tag_hits.hpp"

namespace moxel::index {

namespace {

constexpr std::string_view kTagRefused = "Type a name for the tag, up to 60 characters.";
// Shared by the id list and the row list, so both answer the same photos in the same order;
// callers put the select list in front and bind the tag as ?1.
const std::string& visible_tagged() {
  static const std::string tail = " FROM " + std::string(kPhotosByTheirIds) +
                                  " WHERE missing = 0 AND dup = 0 AND hidden = 0 AND id IN (SELECT photo_id FROM "
                                  "user_tags WHERE tag = ?1) ORDER BY " +
                                  std::string(order_sql(SortOrder::Newest));
  return tail;
}

core::Result<std::string> normalized(std::string_view tag) {
  auto t = core::normalize_user_tag(tag);
  if (!t) return core::CoreError::invalid(std::string(kTagRefused));
  return *t;
}

// The query names no collation, so whether "beach" finds a stored "Beach" rests on the tag
// column's own. With no match the typed spelling is kept.
core::Result<std::string> stored_spelling(Connection& conn, std::string tag) {
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT tag FROM user_tags WHERE tag = ?1 LIMIT 1"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({tag}));
  MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
  if (!row) return tag;
  return stmt->read_text(0);
}

// Needs the caller's transaction: the hits, the stored value and the search hits must change
// together. The rebuild comes last, after the filter is gone.
core::Status drop_filter(Connection& conn) {
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM utag_hits"));
  MOXEL_RETURN_IF_ERROR(conn.execute("DELETE FROM filter_state WHERE name = 'utag'"));
  return rebuild_search_hits(conn);
}

}  // namespace

// An id without a photos row adds nothing and is no error, because the insert selects from photos.
core::Result<std::string> add_user_tag(const LibraryDb& db, const std::vector<std::int64_t>& ids,
                                       std::string_view tag) {
  MOXEL_ASSIGN_OR_RETURN(auto t, normalized(tag));
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(auto spelled, stored_spelling(conn, std::move(t)));
  // One statement for the whole list: tagging a hundred thousand photos is one pass over their ids.
  MOXEL_RETURN_IF_ERROR(conn.execute(
      "INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT id, ?2 FROM photos WHERE id IN (SELECT value FROM "
      "json_each(?1))",
      {id_list_value(ids), spelled}));
  MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return spelled;
}

core::Result<std::string> add_user_tag_by_path(const LibraryDb& db, std::string_view path, std::string_view tag) {
  std::optional<std::int64_t> id;
  {
    // The guard ends with this block because add_user_tag takes its own.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto found,
                           query_optional_i64(guard.connection(), "SELECT id FROM photos WHERE path = ?1", {path}));
    id = found;
  }
  if (id) return add_user_tag(db, {*id}, tag);
  MOXEL_ASSIGN_OR_RETURN(auto t, normalized(tag));
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto spelled, stored_spelling(guard.connection(), std::move(t)));
  // No refresh follows, since utag_hits is filled from user_tags and picks, not from pending_tags.
  MOXEL_RETURN_IF_ERROR(
      guard->execute("INSERT OR REPLACE INTO pending_tags(path, tag) VALUES (?1, ?2)", {path, spelled}));
  return spelled;
}

core::Status remove_user_tag(const LibraryDb& db, const std::vector<std::int64_t>& ids, std::string_view tag) {
  // Only trimmed, not put through normalized: an unacceptable tag is not refused here, it just
  // deletes whatever matches.
  const std::string t(core::trim_unicode_space(tag));
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(
      conn.execute("DELETE FROM user_tags WHERE tag = ?2 AND photo_id IN (SELECT value FROM json_each(?1))",
                   {id_list_value(ids), t}));
  // If the filter names this tag and its last visible photo just lost it, this also deletes the
  // stored filter.
  MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  return tx.commit();
}

core::Result<std::vector<UserTagCount>> user_tag_counts(const LibraryDb& db) {
  ConnectionGuard guard(db);
  // From the tags to their photos (CROSS JOIN), not along the whole library's list index.
  return query_rows_as<UserTagCount, std::string, std::int64_t>(
      guard.connection(),
      "SELECT t.tag, COUNT(*) FROM user_tags t CROSS JOIN photos p ON p.id = t.photo_id\n"
      "                 WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 GROUP BY t.tag ORDER BY t.tag COLLATE "
      "NOCASE");
}

// Every tag in user_tags is listed, with 0 when no selected photo has it. The IN test gives 1 or 0
// per row: for ids 4 and 7, a tag on photos 4 and 9 sums to 1.
core::Result<std::vector<TagUsage>> user_tags_in_selection(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  ConnectionGuard guard(db);
  return query_rows_as<TagUsage, std::string, std::int64_t>(
      guard.connection(),
      "SELECT t.tag, SUM(t.photo_id IN (SELECT value FROM json_each(?1))) FROM user_tags t\n"
      "                 GROUP BY t.tag ORDER BY t.tag COLLATE NOCASE",
      {id_list_value(ids)});
}

core::Result<std::vector<std::int64_t>> ids_with_user_tag(const LibraryDb& db, std::string_view tag) {
  ConnectionGuard guard(db);
  return query_i64_column(guard.connection(), "SELECT id" + visible_tagged(), {core::trim_unicode_space(tag)});
}

core::Result<std::vector<PhotoRow>> photos_with_user_tag(const LibraryDb& db, std::string_view tag) {
  ConnectionGuard guard(db);
  return query_photo_rows(guard.connection(), "SELECT " + std::string(kPhotoColumns) + visible_tagged(),
                          {core::trim_unicode_space(tag)});
}

core::Status set_utag_filter(const LibraryDb& db, const std::optional<core::UserTagFilter>& choice) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  if (choice) {
    MOXEL_RETURN_IF_ERROR(conn.execute("INSERT OR REPLACE INTO filter_state(name, value) VALUES ('utag', ?1)",
                                       {core::utag_filter_value(*choice)}));
    // Must follow the insert, as it reads the choice back from filter_state. A tag on no visible
    // photo is removed again here, and the call still succeeds.
    MOXEL_RETURN_IF_ERROR(refresh_utag_hits(conn));
  } else {
    MOXEL_RETURN_IF_ERROR(drop_filter(conn));
  }
  return tx.commit();
}

core::Result<std::optional<std::string>> current_utag_filter(const LibraryDb& db) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  auto value = filter_value(conn, "utag");
  if (!value.ok() || !*value) return value;
  const auto filter = core::parse_utag_filter_value(**value);
  // A picked filter depends on no tag, and a value that doesn't parse is handed back untouched.
  if (!filter || filter->kind == core::UserTagFilter::Kind::Picked) return value;
  MOXEL_ASSIGN_OR_RETURN(auto used, tag_in_use(conn, filter->tag));
  if (used) return value;
  // Opened only once the filter has to go, so an ordinary read starts no transaction.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(drop_filter(conn));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return std::optional<std::string>();
}

}  // namespace moxel::index
