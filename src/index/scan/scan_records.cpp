/*
 * Reads and writes the `photos` rows a scan works with. Stored states are fetched per path or as
 * one ordered range; `KnownPhotoStates` and `SeenPaths` then answer lookups in memory, both
 * holding views into text blocks they own. The three public writers meet in `upsert_photo_held`,
 * which clears what was derived from an older file before it overwrites size and mtime, as those
 * two tell whether the file changed. Rows the walk did not meet are marked missing at the end and
 * keep their data; a later upsert of the same path clears the mark.
 */
#include "index/scan/scan_records.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/people/face_upkeep.hpp"

namespace moxel::index {

namespace {

// In DO UPDATE, `photos.x` is the row as it stood before the statement, so the CASE tests compare
// old with new although size and mtime are set in the same list. An unchanged file keeps its keys
// and `keep_pick`; a changed one loses them. Columns not listed stay as they are. RETURNING gives
// the id for an insert and an update alike.
constexpr std::string_view kUpsertSql =
    "INSERT INTO photos (folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, "
    "kind, duration_ms, exif_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, ?11, ?12, ?13)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "folder_id = excluded.folder_id, size = excluded.size, mtime = excluded.mtime,\n"
    "width = excluded.width, height = excluded.height, taken_at = excluded.taken_at,\n"
    "camera = excluded.camera, gps_lat = excluded.gps_lat, gps_lon = excluded.gps_lon,\n"
    "kind = excluded.kind, duration_ms = excluded.duration_ms, exif_at = excluded.exif_at,\n"
    "quick_key = CASE WHEN photos.size != excluded.size OR photos.mtime != excluded.mtime THEN NULL ELSE "
    "photos.quick_key END,\n"
    "hash      = CASE WHEN photos.size != excluded.size OR photos.mtime != excluded.mtime THEN NULL ELSE photos.hash "
    "END,\n"
    "dup       = CASE WHEN photos.size != excluded.size OR photos.mtime != excluded.mtime THEN 0 ELSE photos.dup END,\n"
    "keep_pick = CASE WHEN photos.size != excluded.size OR photos.mtime != excluded.mtime THEN 0 ELSE "
    "photos.keep_pick END,\n"
    "reread = 0,\n"
    "missing = 0\n"
    "RETURNING id";

}  // namespace

#ifdef MOXEL_TEST_SEAMS
core::Result<std::optional<PhotoScanState>> photo_scan_state(const LibraryDb& db, std::string_view path) {
  MOXEL_ASSIGN_OR_RETURN(auto states, photo_scan_states(db, std::span<const std::string_view>(&path, 1)));
  // One path gives one answer, so `front` has an element even when the path has no row.
  return states.front();
}
#endif

namespace {

// The scan state of each path, read on `conn`, whose guard the caller holds.
template <class Path, class PathOf>
core::Result<std::vector<std::optional<PhotoScanState>>> scan_states_held(Connection& conn, std::span<const Path> items,
                                                                          PathOf path_of) {
  // Starts with every answer unset; a path without a row is skipped below and stays so, which
  // keeps answer i with item i.
  std::vector<std::optional<PhotoScanState>> states(items.size());
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         conn.prepare_cached("SELECT id, size, mtime, missing, reread FROM photos WHERE path = ?1"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each path takes a single step, which can leave the statement on a row, and SQLite refuses
    // new bindings until it is reset.
    stmt->reset();
    MOXEL_RETURN_IF_ERROR(stmt->bind(1, std::string_view(path_of(items[i]))));
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
    if (!row) continue;
    // The types follow the SELECT's columns and the fields of `PhotoScanState`, from id to reread;
    // a change to one order needs the others changed too.
    MOXEL_ASSIGN_OR_RETURN(states[i],
                           (stmt->read_row_as<PhotoScanState, std::int64_t, std::int64_t, std::int64_t, bool, bool>()));
  }
  return states;
}

}  // namespace

core::Result<std::vector<std::optional<PhotoScanState>>> photo_scan_states(const LibraryDb& db,
                                                                           std::span<const std::string_view> paths) {
  if (paths.empty()) return std::vector<std::optional<PhotoScanState>>();
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // One read transaction takes the file locks once for the whole batch, not once per path.
  std::optional<Transaction> reading;
  // A single path gains nothing from a transaction of its own, and SQLite does not nest BEGIN, so
  // one already open on the connection is used as it is.
  if (paths.size() > 1 && !conn.in_transaction()) {
    MOXEL_ASSIGN_OR_RETURN(auto begun, Transaction::begin(conn));
    reading.emplace(std::move(begun));
  }
  MOXEL_ASSIGN_OR_RETURN(auto states, scan_states_held(conn, paths, [](std::string_view path) { return path; }));
  if (reading) MOXEL_RETURN_IF_ERROR(reading->commit());
  return states;
}

std::string_view TextBlocks::add(std::string_view text) {
  if (text.size() > left_) {
    // The limit is 16384 bytes. With 10000 bytes left, a text of 20000 gets its own block and the
    // 10000 stay usable; a text of 12000 opens a new block and the 10000 are given up. So less
    // than 16 KiB is lost at the end of a block.
    if (text.size() > kBlockBytes / 4) {
      // A long text has a block of its own; the block being filled stays the one filled.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::copy(text.begin(), text.end(), blocks_.back().get());
      return {blocks_.back().get(), text.size()};
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    free_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  // An empty text passes the size test even before the first block exists, so it allocates nothing
  // and gives a view without storage.
  if (text.empty()) return {};
  char* at = free_;
  std::copy(text.begin(), text.end(), at);
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

void KnownPhotoStates::add(std::string_view path, const PhotoScanState& state) {
  // The path is copied first and the row views the copy, so the caller's text may be short-lived.
  // The ascending order is not checked here, yet the binary search in `find` depends on it.
  rows_.push_back(Row{paths_.add(path), state});
}

const PhotoScanState* KnownPhotoStates::find(std::string_view path) const {
  // After a hit on row 4, `next_` is 5, and a request for row 5's path costs one comparison. A
  // miss leaves `next_` alone, so a new file in a sorted walk does not lose the place. As a lookup
  // moves `next_`, two threads must not search one object at once.
  if (next_ < rows_.size() && rows_[next_].path == path) return &rows_[next_++].state;
  const auto at = std::lower_bound(rows_.begin(), rows_.end(), path,
                                   [](const Row& row, std::string_view wanted) { return row.path < wanted; });
  if (at == rows_.end() || at->path != path) return nullptr;
  next_ = static_cast<std::size_t>(at - rows_.begin()) + 1;
  return &at->state;
}

SeenPaths::SeenPaths(std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) insert(path);
  index();
}

void SeenPaths::index() {
  // At most half full: a search meets few others before its own place or an empty one.
  std::size_t slots = 16;
  while (slots < 2 * paths_.size()) slots *= 2;
  // The slot count is a power of two, so `mask` can replace a division: 8 paths keep 16 slots, 20
  // paths need at least 40 and get 64. Rebuilding from zeros lets `index` be called again after
  // more inserts.
  table_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t at = 0; at < paths_.size(); ++at) {
    const std::string_view path = paths_[at];
    // Starts at the low bits of the hash and tries slot after slot, the mask leading from the last
    // back to 0. The loop ends because at least half the slots are empty.
    for (std::size_t slot = std::hash<std::string_view>{}(path)&mask;; slot = (slot + 1) & mask) {
      if (table_[slot] == 0) {
        table_[slot] = static_cast<std::uint32_t>(at + 1);
        break;
      }
      if (paths_[table_[slot] - 1] == path) break;  // inserted twice: once is enough
    }
  }
  // Counts repeated paths too, since `contains` compares it with the length of `paths_` to notice
  // inserts made after the table.
  indexed_ = paths_.size();
}

bool SeenPaths::contains(std::string_view path) const {
  // A path inserted after `index` is not in the table, so the answer then comes from a look at the
  // whole list: still right, but each call costs time in proportion to the list.
  if (table_.empty() || indexed_ != paths_.size()) {
    for (std::string_view seen : paths_)
      if (seen == path) return true;
    return false;
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(path)&mask;; slot = (slot + 1) & mask) {
    // An empty slot proves the path absent: it would have been placed here at the latest, and
    // entries are not removed one by one.
    if (table_[slot] == 0) return false;
    if (paths_[table_[slot] - 1] == path) return true;
  }
}

namespace {

// The scan states of the photos whose paths lie in [low, high), read on `conn`.
core::Result<KnownPhotoStates> photo_scan_states_between(Connection& conn, const std::string& low,
                                                         const std::string& high) {
  KnownPhotoStates known;
  // The range is half-open, so neighbouring parts that share a bound neither repeat nor lose a
  // row. ORDER BY supplies the ascending order that `KnownPhotoStates::add` requires.
  MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached("SELECT path, id, size, mtime, missing, reread FROM photos "
                                                        "WHERE path >= ?1 AND path < ?2 ORDER BY path"));
  MOXEL_RETURN_IF_ERROR(stmt->bind(1, std::string_view(low)));
  MOXEL_RETURN_IF_ERROR(stmt->bind(2, std::string_view(high)));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
    if (!more) break;
    // Every column is NOT NULL: the unchecked reads copy nothing on the way.
    known.add(stmt->column_text_unchecked(0),
              PhotoScanState{stmt->column_int64_unchecked(1), stmt->column_int64_unchecked(2),
                             stmt->column_int64_unchecked(3), stmt->column_int64_unchecked(4) != 0,
                             stmt->column_int64_unchecked(5) != 0});
  }
  stmt->reset();
  return known;
}

}  // namespace

core::Result<KnownPhotoStates> photo_scan_states_below(const LibraryDb& db, std::string_view root) {
  return photo_scan_states_below(db, root, {}, {}, false);
}

core::Result<KnownPhotoStates> photo_scan_states_below(const LibraryDb& db, std::string_view root,
                                                       std::string_view from, std::string_view to, bool on_reader) {
  // Paths compare as bytes, so the paths below "root/" are those from it up to "root0", '0' being
  // the byte after '/'.
  std::string low(root);
  // For "/a/b" the range runs from "/a/b/" up to "/a/b0": "/a/b/x.jpg" is inside, "/a/b-old/x.jpg"
  // and "/a/bc/x.jpg" are not. The added slash is what keeps such sibling folders out.
  if (low.empty() || low.back() != '/') low += '/';
  std::string high = low;
  high.back() = static_cast<char>('/' + 1);
  // The bounds can only narrow the range, so a `from` or `to` outside the folder brings in no
  // foreign rows. Bounds that cross give an empty result, not an error.
  if (!from.empty()) low = std::max(low, std::string(from));
  if (!to.empty()) high = std::min(high, std::string(to));
  // `on_reader` is a wish: without a reader the ordinary connection serves, so callers need not
  // ask first.
  if (on_reader && db.has_reader()) {
    ConnectionGuard reader(db, ConnectionGuard::Reader{});
    return photo_scan_states_between(reader.connection(), low, high);
  }
  ConnectionGuard guard(db);
  return photo_scan_states_between(guard.connection(), low, high);
}

namespace {

core::Result<std::int64_t> upsert_photo_held(Connection& conn, std::int64_t folder_id, std::string_view path,
                                             std::int64_t size, std::int64_t mtime, const MediaFacts& facts,
                                             std::optional<std::int64_t> exif_at) {
  // These values serve the lookup of people and the deletes. Both must run before the upsert: a
  // stored size of 100 differs from a new 120 now, but would equal it afterwards and nothing would
  // be cleared. The people are collected first because the deletes take the `faces` rows. A new
  // path matches no row here.
  const SqlValue changed[] = {path, size, mtime};

  // Everything derived from an older version of the file goes first.
  MOXEL_ASSIGN_OR_RETURN(auto people,
                         people_on_matching_photos(conn, "p.path = ?1 AND (p.size != ?2 OR p.mtime != ?3)", changed));
  // A table name cannot be a bound parameter, so it is joined in from this fixed list, while the
  // values stay bound. For a new or unchanged file the subquery is NULL, which equals no
  // `photo_id`, and nothing is deleted.
  for (const char* table : {"embeddings", "photo_tags", "face_scans", "faces"}) {
    MOXEL_RETURN_IF_ERROR(
        conn.execute(std::string("DELETE FROM ") + table +
                         " WHERE photo_id = (SELECT id FROM photos WHERE path = ?1 AND (size != ?2 OR mtime != ?3))",
                     changed));
  }
  for (std::int64_t person : people) MOXEL_RETURN_IF_ERROR(recompute_person_centroid(conn, person));
  MOXEL_RETURN_IF_ERROR(delete_empty_people(conn, people));

  std::int64_t id = 0;
  {
    MOXEL_ASSIGN_OR_RETURN(auto stmt, conn.prepare_cached(kUpsertSql));
    // Thirteen values in the order of ?1 to ?13. The literal 0 for `missing` sits between ?10 and
    // ?11 and takes no parameter, so `kind` follows `gps_lon` directly.
    MOXEL_RETURN_IF_ERROR(
        stmt->bind_values({folder_id, path, size, mtime, facts.width, facts.height, facts.taken_at, facts.camera,
                           facts.gps_lat, facts.gps_lon, static_cast<int>(facts.kind), facts.duration_ms, exif_at}));
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt->step());
    if (!row) return core::db_error("Query returned no rows");
    MOXEL_ASSIGN_OR_RETURN(id, stmt->read_i64(0));
    MOXEL_RETURN_IF_ERROR(stmt->run());  // let RETURNING finish its statement
  }

  // Pending tags are kept by path and can move only now that the row has an id. They are copied
  // before they are deleted, and a tag the photo already has is passed over.
  MOXEL_ASSIGN_OR_RETURN(
      auto tagged,
      conn.execute("INSERT OR IGNORE INTO user_tags(photo_id, tag) SELECT ?1, tag FROM pending_tags WHERE path = ?2",
                   {id, path}));
  if (tagged > 0) MOXEL_RETURN_IF_ERROR(run_sql(conn, "DELETE FROM pending_tags WHERE path = ?1", {path}));
  return id;
}

}  // namespace

bool folder_holds_path(std::string_view folder_path, std::string_view path) {
  // The length test refuses the folder itself and makes the index in the last line valid. For
  // "/a/b", the path "/a/bc" passes the prefix test but has 'c' where the slash must be, so it is
  // refused.
  if (folder_path.empty() || path.size() <= folder_path.size() || path.substr(0, folder_path.size()) != folder_path)
    return false;
  // "/" alone separates: a "\" is a character of a name.
  if (folder_path.back() == '/') return true;  // the root folder
  return path[folder_path.size()] == '/';
}

core::Result<std::int64_t> upsert_photo(const LibraryDb& db, std::int64_t folder_id, std::string_view path,
                                        std::int64_t size, std::int64_t mtime, const MediaFacts& facts,
                                        std::optional<std::int64_t> exif_at) {
  // Neither checks that the folder holds the path nor opens a transaction; the two functions below
  // add these where they are needed.
  ConnectionGuard guard(db);
  return upsert_photo_held(guard.connection(), folder_id, path, size, mtime, facts, exif_at);
}

core::Result<std::vector<std::optional<PhotoScanState>>> upsert_photos(const LibraryDb& db, std::int64_t folder_id,
                                                                       std::span<const PhotoToStore> photos) {
  if (photos.empty()) return std::vector<std::optional<PhotoScanState>>();
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  // Read before the first write, after which the rows would show the new sizes and times. A path
  // given twice gets the same earlier state in both places.
  MOXEL_ASSIGN_OR_RETURN(
      auto states,
      scan_states_held(conn, photos, [](const PhotoToStore& photo) -> const std::string& { return photo.path; }));
  for (const PhotoToStore& photo : photos)
    MOXEL_RETURN_IF_ERROR(
        upsert_photo_held(conn, folder_id, photo.path, photo.size, photo.mtime, photo.facts, photo.exif_at));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return states;
}

core::Result<std::int64_t> upsert_photo_in_folder(const LibraryDb& db, std::int64_t folder_id, std::string_view path,
                                                  std::int64_t size, std::int64_t mtime, const MediaFacts& facts,
                                                  std::optional<std::int64_t> exif_at) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // Folder ids are reused: the id alone does not say that the folder is still the one the file
  // was found in, its path does. The test and the write share one hold of the connection.
  MOXEL_ASSIGN_OR_RETURN(auto folder, query_optional_text(conn, "SELECT path FROM folders WHERE id = ?1", {folder_id}));
  // A removed folder leaves `folder` unset and ends in the same error as a reused id with another
  // path. Nothing has been written by then.
  if (!folder || !folder_holds_path(*folder, path))
    return core::CoreError::not_found("no library folder " + std::to_string(folder_id) + " holds " + std::string(path));
  // One transaction for the row and what goes with it: the file is stored whole or not at all, and
  // the disk is synced once for it, not once a statement.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t id, upsert_photo_held(conn, folder_id, path, size, mtime, facts, exif_at));
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return id;
}

core::Result<std::int64_t> mark_folder_missing_files(const LibraryDb& db, std::int64_t folder_id,
                                                     const SeenPaths& seen_paths) {
  // `seen_paths` must come from a complete walk: whatever it lacks is marked, and an empty set
  // marks every present row of the folder. Call its `index` first, or each row is compared with
  // the whole list.
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  // The ids are gathered first and updated after the SELECT has ended, since the update changes
  // `missing`, the very column the SELECT filters on.
  std::vector<std::int64_t> gone;
  {
    // Rows already missing are left out, so the count returned is of newly missing files only.
    MOXEL_ASSIGN_OR_RETURN(auto stmt,
                           prepare_bound(conn, "SELECT id, path FROM photos WHERE folder_id = ?1 AND missing = 0",
                                         std::vector<SqlValue>{folder_id}));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto row, (stmt->read_row<std::int64_t, std::string>()));
      const auto& [id, path] = row;
      if (!seen_paths.contains(path)) gone.push_back(id);
    }
  }
  MOXEL_ASSIGN_OR_RETURN(auto mark, conn.prepare_cached("UPDATE photos SET missing = 1 WHERE id = ?1"));
  for (std::int64_t id : gone) {
    mark->reset();
    MOXEL_RETURN_IF_ERROR(mark->bind_values({id}));
    MOXEL_RETURN_IF_ERROR(mark->run());
  }
  MOXEL_RETURN_IF_ERROR(tx.commit());
  return static_cast<std::int64_t>(gone.size());
}

#ifdef MOXEL_TEST_SEAMS
core::Status mark_photo_missing(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  return run_sql(guard.connection(), "UPDATE photos SET missing = 1 WHERE id = ?1", {photo_id});
}
#endif

}  // namespace moxel::index
