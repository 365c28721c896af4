/*
 * Sorts the present items of one source into new, kept before and looking the same as a library
 * photo, and derives the marks, id lists and totals from that. The verdicts are worked out afresh
 * from the database at each call to classify_source_files, which refresh_source_marks,
 * new_ids_in_source and source_summary build on. Only refresh_source_marks writes. The callers
 * that need a connection of their own take it after the classification has given its guard back.
 */
#include "index/imports/source_contents.hpp"

#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

#include "core/text.hpp"
#include "index/imports/import_sources.hpp"

namespace moxel::index {
namespace {

// Case-blind on purpose: a camera card's FAT disk ignores case, and its names reach the library
// in whatever case the camera or the copy gave them.
std::string lower_file_name(std::string_view path) {
  // Without a slash the whole text is the name; "DCIM/IMG_1.JPG" gives "img_1.jpg".
  const std::size_t cut = path.rfind('/');
  return core::to_lower_unicode(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

struct NameSize {
  std::string name;
  std::int64_t size;
  bool operator==(const NameSize&) const = default;
};
struct NameSizeHash {
  std::size_t operator()(const NameSize& k) const {
    // Equality decides a match, so colliding hashes cost time but never a wrong verdict.
    return std::hash<std::string>()(k.name) ^ (std::hash<std::int64_t>()(k.size) << 1);
  }
};
// All three must agree: a file written again under the same path and size but with another mtime
// does not count as kept before.
struct LogKey {
  std::string path;
  std::int64_t size;
  std::int64_t mtime;
  bool operator==(const LogKey&) const = default;
};
struct LogKeyHash {
  std::size_t operator()(const LogKey& k) const {
    return std::hash<std::string>()(k.path) ^ (std::hash<std::int64_t>()(k.size) * 31) ^
           (std::hash<std::int64_t>()(k.mtime) << 3);
  }
};

}  // namespace

core::Result<std::vector<std::pair<std::int64_t, SourceFileClass>>> classify_source_files(const LibraryDb& db,
                                                                                          std::int64_t source_id) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // A failed read is the database's failure, not a verdict on the folder.
  MOXEL_ASSIGN_OR_RETURN(auto folder, (query_row<std::string, std::string>(
                                          conn,
                                          "SELECT path, COALESCE(source_key, '') FROM folders WHERE id = ?1 AND "
                                          "kind = 'source'",
                                          {source_id})));
  // An unknown id and a folder of another kind both end here, as the query asks for kind 'source'.
  if (!folder) return core::CoreError::invalid("That is not a source.");
  const auto& [root, key] = *folder;

  // Rows are read whatever their `hidden` value, so an item marked as left out earlier is judged
  // again and can become new.
  MOXEL_ASSIGN_OR_RETURN(auto items, (query_rows<std::int64_t, std::string, std::int64_t, std::int64_t>(
                                         conn,
                                         "SELECT id, path, size, mtime FROM photos WHERE folder_id = ?1 AND "
                                         "missing = 0 ORDER BY id",
                                         {source_id})));
  MOXEL_ASSIGN_OR_RETURN(auto logged,
                         (query_rows<std::string, std::int64_t, std::int64_t>(
                             conn, "SELECT path, size, mtime FROM import_log WHERE source_key = ?1", {key})));
  std::unordered_set<LogKey, LogKeyHash> log_set;
  for (auto& [path, size, mtime] : logged) log_set.insert({std::move(path), size, mtime});

  // Only library photos whose size occurs in the source can match, so the distinct sizes narrow
  // the next query. They travel as one list in a single parameter, however many there are.
  std::set<std::int64_t> sizes;
  for (const auto& item : items) sizes.insert(std::get<2>(item));
  std::vector<std::int64_t> size_list(sizes.begin(), sizes.end());
  // Asking for hidden = 0 keeps out rows marked 2 or 3; otherwise a source's marked items would
  // find themselves and look the same.
  MOXEL_ASSIGN_OR_RETURN(auto library, (query_rows<std::string, std::int64_t>(
                                           conn,
                                           "SELECT path, size FROM photos WHERE hidden = 0 AND missing = 0 AND "
                                           "size IN (SELECT value FROM json_each(?1)) ORDER BY id",
                                           {id_list_value(size_list)})));
  std::unordered_set<NameSize, NameSizeHash> library_set;
  for (const auto& [path, size] : library) library_set.insert({lower_file_name(path), size});

  std::vector<std::pair<std::int64_t, SourceFileClass>> out;
  out.reserve(items.size());
  for (const auto& [id, path, size, mtime] : items) {
    SourceFileClass cls = SourceFileClass::New;
    // The log is asked first, so an item that is both logged and matched by name and size counts
    // as kept before. Its path is compared without the source's root, its name for the library
    // without any folder.
    if (log_set.contains({strip_folder_prefix(root, path), size, mtime})) cls = SourceFileClass::KeptBefore;
    else if (library_set.contains({lower_file_name(path), size})) cls = SourceFileClass::LooksSame;
    out.emplace_back(id, cls);
  }
  return out;
}

core::Status refresh_source_marks(const LibraryDb& db, std::int64_t source_id) {
  MOXEL_ASSIGN_OR_RETURN(auto classes, classify_source_files(db, source_id));
  std::vector<std::int64_t> shown, left_out;
  for (const auto& [id, cls] : classes) (cls == SourceFileClass::New ? shown : left_out).push_back(id);
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  // Both updates share one transaction, and the commit is reached only when both succeeded, so no
  // reader finds one group re-marked without the other.
  MOXEL_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(conn));
  // The `hidden <> ?2` test leaves rows that already carry the right mark unwritten.
  constexpr std::string_view kMark =
      "UPDATE photos SET hidden = ?2 WHERE hidden IN (2, 3) AND hidden <> ?2 AND id IN (SELECT value FROM "
      "json_each(?1))";
  MOXEL_RETURN_IF_ERROR(run_sql(conn, kMark, {id_list_value(shown), 2}));
  MOXEL_RETURN_IF_ERROR(run_sql(conn, kMark, {id_list_value(left_out), 3}));
  return transaction.commit();
}

// Classifies again instead of reading the `hidden` marks, so the answer does not depend on
// refresh_source_marks having run. The ids come in ascending order.
core::Result<std::vector<std::int64_t>> new_ids_in_source(const LibraryDb& db, std::int64_t source_id) {
  MOXEL_ASSIGN_OR_RETURN(auto classes, classify_source_files(db, source_id));
  std::vector<std::int64_t> ids;
  for (const auto& [id, cls] : classes)
    if (cls == SourceFileClass::New) ids.push_back(id);
  return ids;
}

// Picks count whatever their class, kept before included. Those with the same `picked_at` follow
// their rowid, which keeps the order stable.
core::Result<std::vector<std::int64_t>> picked_ids_in_source(const LibraryDb& db, std::int64_t source_id) {
  ConnectionGuard guard(db);
  return query_i64_column(guard.connection(),
                          "SELECT k.photo_id FROM picks k JOIN photos p ON p.id = k.photo_id WHERE p.folder_id = ?1 "
                          "AND p.missing = 0 ORDER BY k.picked_at, k.rowid",
                          {source_id});
}

core::Result<SourceSummary> source_summary(const LibraryDb& db, std::int64_t source_id) {
  MOXEL_ASSIGN_OR_RETURN(auto classes, classify_source_files(db, source_id));
  SourceSummary summary;
  for (const auto& [id, cls] : classes) {
    if (cls == SourceFileClass::New) ++summary.new_files;
    else if (cls == SourceFileClass::KeptBefore) ++summary.kept_before;
    else ++summary.looks_same;
  }
  ConnectionGuard guard(db);
  // An aggregate without grouping gives one row even for an empty source. Its sums would be null
  // there, hence the COALESCE to 0, while the first and last dates stay empty. `kind = 0` is 1 or
  // 0 for each row, so its sum is a count.
  MOXEL_ASSIGN_OR_RETURN(
      auto row,
      (query_row<std::int64_t, std::int64_t, std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>(
          guard.connection(),
          "SELECT COALESCE(SUM(kind = 0), 0), COALESCE(SUM(kind = 1), 0), COALESCE(SUM(size), 0), "
          "MIN(taken_at), MAX(taken_at) FROM photos WHERE folder_id = ?1 AND missing = 0",
          {source_id})));
  if (row) std::tie(summary.photos, summary.videos, summary.bytes, summary.first, summary.last) = *row;
  return summary;
}

}  // namespace moxel::index
