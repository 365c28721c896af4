/*
 * Duplicates are found in stages: photos get a quick key, those whose keys collide get a content
 * hash, and the present photos of one hash form a group in which one copy is kept with dup 0 and
 * the others are marked with dup 1. Two queries hand out the waiting work in batches, and the
 * setters store its results. Contents listed in duplicate_remarks wait to be marked;
 * clear_dup_flags adds to that list and mark_changed_hash_groups drains it. Marking and
 * load_duplicate_groups order copies by the same preference and tail, which is what makes the
 * listed keeper agree with the flags.
 */
#include "index/duplicates/duplicate_keys.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "index/duplicates/duplicate_carry_over.hpp"
#include "index/master_folder.hpp"
#include "index/scan/file_keys.hpp"

namespace moxel::index {

namespace {

// Breaks ties left by the user's preference: dated copies before undated ones, then the earliest
// date, the shortest path and the path's text. It begins with a comma, so it must follow an ORDER
// BY term that is not empty.
constexpr std::string_view kKeeperTail = ", (taken_at IS NULL), taken_at, length(path), path";

core::Result<std::vector<PathItem>> path_items(const LibraryDb& db, std::string_view sql,
                                               std::initializer_list<SqlValue> values) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare_cached(sql));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values(values));
  return read_rows_as<PathItem, std::int64_t, std::string>(*stmt);
}

// The bytes taken up beyond one copy, counted at the largest size: three photos of at most 5 MB
// give 5 * 2 = 10 MB. The group must hold a photo, or the unsigned subtraction wraps.
std::int64_t extra_bytes_key(const DuplicateGroup& group) {
  std::int64_t largest = 0;
  for (const auto& photo : group.photos) largest = std::max(largest, photo.size);
  return largest * static_cast<std::int64_t>(group.photos.size() - 1);
}

}  // namespace

core::Result<std::vector<PathItem>> same_size_candidates(const LibraryDb& db, std::int64_t id, std::int64_t size,
                                                         std::int64_t mtime) {
  // The size picks the few rows of its own through its index; the other terms are only checked
  // (the unary plus keeps the planner off the kind and list indexes, whose walk over every
  // present photo it would otherwise take as the narrower one).
  return path_items(
      db,
      "SELECT id, path FROM photos WHERE size = ?2 AND id != ?1 AND ABS(mtime - ?3) <= 2000 AND +missing = 0 "
      "AND +hidden < 2 AND +kind = 0 AND hash IS NULL",
      {id, size, mtime});
}

core::Status set_photo_keys(const LibraryDb& db, std::int64_t id, std::string_view quick_key,
                            const std::optional<std::string>& hash) {
  // A marked item has no content hash, and an empty file no content at all.
  const bool empty = hash == kEmptyContentSha256 || quick_key == kEmptyFileKey;
  // Either sign of an empty file is enough, the hash or the quick key, and both columns are then
  // made to agree. A NULL hash keeps the item out of duplicate groups, which are built from hashes
  // that are not NULL.
  const std::optional<std::string> kept = empty || is_quick_key_marker(quick_key) ? std::nullopt : hash;
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE photos SET quick_key = ?2, hash = ?3 WHERE id = ?1",
                 {id, empty ? kEmptyFileKey : quick_key, kept});
}

// A photo that is not in the table counts as unmarked.
core::Result<bool> photo_dup_flag(const LibraryDb& db, std::int64_t id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto dup,
                         query_optional_i64(guard.connection(), "SELECT dup FROM photos WHERE id = ?1", {id}));
  return dup.value_or(0) != 0;
}

// An item comes back in later batches until its quick_key is set, so a caller that repeats this
// until nothing is left must store some key even for a file it could not read.
core::Result<std::vector<PathItem>> photos_without_quick_key(const LibraryDb& db, std::int64_t kind,
                                                             std::int64_t limit) {
  return path_items(db,
                    "SELECT id, path FROM photos WHERE missing = 0 AND hidden < 2 AND kind = ?1 AND quick_key IS NULL "
                    "ORDER BY id DESC LIMIT ?2",
                    {kind, limit});
}

// Hashing is asked only for items that share their quick key, as a key held once cannot belong to
// a duplicate. INDEXED BY is binding in SQLite: if the named index is gone or cannot serve the
// query, preparing it fails instead of falling back to a slower plan.
core::Result<std::vector<PathItem>> photos_to_hash(const LibraryDb& db, std::int64_t kind, std::int64_t limit) {
  // From the shared keys whose items wait, kept by the file's triggers: an idle pass reads none of
  // the keyed items.
  return path_items(db,
                    "SELECT p.id, p.path FROM colliding_keys c JOIN photos p INDEXED BY idx_photos_quick ON "
                    "p.quick_key = c.quick_key WHERE c.kind = ?1 AND p.kind = ?1 AND p.missing = 0 AND p.hidden < 2 "
                    "AND p.hash IS NULL ORDER BY p.id DESC LIMIT ?2",
                    {kind, limit});
}

core::Status set_quick_key(const LibraryDb& db, std::int64_t id, std::string_view quick_key) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE photos SET quick_key = ?2 WHERE id = ?1", {id, quick_key});
}

core::Status set_photo_hash(const LibraryDb& db, std::int64_t id, std::string_view hash) {
  // Empty content gets the empty-file key and no hash, so that empty files are not grouped as
  // copies of one another. This comes before the guard because set_photo_keys takes its own.
  if (hash == kEmptyContentSha256) return set_photo_keys(db, id, kEmptyFileKey, std::nullopt);
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE photos SET hash = ?2 WHERE id = ?1", {id, hash});
}

core::Status clear_dup_flags(const LibraryDb& db) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // The contents shown whole are named for re-marking, for the run that turns detection on again.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  // Must run before the update below, which wipes the marks this selects by. Several marked copies
  // can name the same hash, and OR IGNORE lets the repeats pass.
  MOXEL_RETURN_IF_ERROR(run_sql(conn,
                                "INSERT OR IGNORE INTO duplicate_remarks SELECT hash FROM photos INDEXED BY "
                                "idx_photos_marked_copies WHERE dup = 1 AND hash IS NOT NULL"));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, "UPDATE photos SET dup = 0 WHERE dup != 0"));
  return tx.commit();
}

namespace {

// Marks the content's copies and carries their picks and tags over, on a connection whose guard
// the caller holds, inside the caller's transaction.
core::Status mark_hash_group_on(Connection& conn, std::string_view hash) {
  // Empty files share a hash without being copies of anything, so none of them is marked.
  if (hash == kEmptyContentSha256) return {};
  MOXEL_ASSIGN_OR_RETURN(auto preference, keeper_preference_sql(conn));
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         prepare_with_condition(conn,
                                                "SELECT id, keep_pick, dup FROM photos WHERE hash = ?1 AND hash IS NOT "
                                                "NULL AND missing = 0\n"
                                                "                      ORDER BY " +
                                                    preference.sql + std::string(kKeeperTail),
                                                {hash}, preference));
  struct Copy {
    std::int64_t id;
    bool keep_pick;
    bool dup;
  };
  MOXEL_ASSIGN_OR_RETURN(auto copies, read_rows_as<Copy, std::int64_t, bool, bool>(*stmt));
  if (!copies.empty()) {
    // The first copy the user picked wins, otherwise the first in the sort order. With ids 7, 4
    // and 9 in that order, 7 is kept; if 9 alone has keep_pick, 9 is kept and the other two are
    // marked.
    auto chosen = std::find_if(copies.begin(), copies.end(), [](const Copy& c) { return c.keep_pick; });
    const std::int64_t keeper = chosen != copies.end() ? chosen->id : copies.front().id;
    for (const auto& copy : copies) {
      const bool wanted = copy.id != keeper;
      // Flags that are already right are not written again. A content with a single present copy
      // left makes that copy the keeper, so an old mark on it is taken off here.
      if (wanted == copy.dup) continue;
      MOXEL_RETURN_IF_ERROR(conn.execute("UPDATE photos SET dup = ?2 WHERE id = ?1", {copy.id, wanted ? 1 : 0}));
    }
  }
  // Has to follow the flag updates: picks and tags move to a present copy with dup 0, which before
  // them might still be the former keeper.
  MOXEL_RETURN_IF_ERROR(carry_over_to_keepers(conn, hash));
  return {};
}

}  // namespace

// Settles one content at once, flags and carried picks in one transaction. An entry for it in
// duplicate_remarks stays where it is.
core::Status mark_hash_group(const LibraryDb& db, std::string_view hash) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_RETURN_IF_ERROR(mark_hash_group_on(conn, hash));
  return tx.commit();
}

core::Result<std::int64_t> mark_changed_hash_groups(const LibraryDb& db, std::int64_t limit) {
  std::vector<std::string> hashes;
  {
    // This guard ends with the block, so the connection is not held between reading the list and
    // marking, nor from one content to the next.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(
        hashes, query_column<std::string>(guard.connection(), "SELECT hash FROM duplicate_remarks LIMIT ?1", {limit}));
  }
  for (const std::string& hash : hashes) {
    // Taken off the list in the transaction that marks it, under one guard: an end at any point
    // leaves the content either marked or still listed, and a change after names it again.
    ConnectionGuard guard(db);
    Connection& conn = guard.connection();
    MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
    MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM duplicate_remarks WHERE hash = ?1", {hash}));
    MOXEL_RETURN_IF_ERROR(mark_hash_group_on(conn, hash));
    MOXEL_RETURN_IF_ERROR(tx.commit());
  }
  // Counts the contents handled, whether or not a flag changed. Less than the limit means that the
  // list held no more when it was read.
  return static_cast<std::int64_t>(hashes.size());
}

core::Result<std::vector<DuplicateGroup>> load_duplicate_groups(const LibraryDb& db) {
  MOXEL_ASSIGN_OR_RETURN(auto preference, keeper_preference_sql(db));
  std::vector<DuplicateGroup> groups;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           prepare_with_condition(guard.connection(),
                                                  "SELECT " + std::string(kPhotoColumns) +
                                                      ", hash, keep_pick FROM photos\n"
                                                      "                 WHERE missing = 0 AND hash IN (SELECT hash "
                                                      "FROM photos WHERE missing = 0 AND hash IS NOT "
                                                      "NULL AND hash != '" +
                                                      std::string(kEmptyContentSha256) +
                                                      "' GROUP BY hash HAVING count(*) > 1)\n"
                                                      "                 ORDER BY hash, " +
                                                      preference.sql + std::string(kKeeperTail),
                                                  {}, preference));
    bool keeper_chosen = false;
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto photo, map_photo_row(*stmt));
      // Columns 14 and 15 are the two added behind kPhotoColumns, so a change in the number of
      // those columns must shift both indexes.
      MOXEL_ASSIGN_OR_RETURN(auto hash, stmt->read_text(14));
      MOXEL_ASSIGN_OR_RETURN(auto keep, stmt->read_bool(15));
      // The rows come ordered by hash, so a different hash means that the previous group is
      // complete.
      if (groups.empty() || groups.back().hash != hash) {
        // The first photo in the sort order stands as keeper until a picked one turns up, the same
        // choice that marking makes.
        groups.push_back(DuplicateGroup{std::move(hash), {}, photo.id, {}});
        keeper_chosen = false;
      }
      DuplicateGroup& group = groups.back();
      // A later picked copy does not replace the first one.
      if (keep && !keeper_chosen) {
        group.keeper = photo.id;
        keeper_chosen = true;
      }
      group.photos.push_back(std::move(photo));
    }
  }
  // Groups with the most bytes to regain come first; the hash, unique to a group, settles ties so
  // that the order is the same on each call.
  std::stable_sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    const std::int64_t ka = extra_bytes_key(a), kb = extra_bytes_key(b);
    if (ka != kb) return ka > kb;
    return a.hash < b.hash;
  });
  return groups;
}

// Makes text match literally inside a LIKE pattern: "a_b%" becomes "a\_b\%". SQLite has no escape
// character by default, so the query must add ESCAPE '\' for this to work.
std::string escape_like(std::string_view text) {
  // The three characters are ASCII, so escaping byte by byte leaves UTF-8 sequences whole.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace moxel::index
