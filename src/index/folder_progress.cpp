#include "index/folder_progress.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace moxel::index {

namespace {

constexpr std::string_view kCountedItems = " AND p.missing = 0 AND (p.kind = 0 OR p.live = 0)";

}  // namespace

core::Result<LoadProgress> folder_analysis_progress(const LibraryDb& db, std::span<const std::int64_t> folder_ids,
                                                    std::string_view embedding_version,
                                                    std::string_view face_scan_version) {
  LoadProgress progress;
  if (folder_ids.empty()) return progress;
  const SqlValue folders = id_list_value(folder_ids);

  std::unordered_set<std::string> folder_hashes;
  {
    const std::string sql =
        "SELECT p.dup,\n"
        "                            COALESCE(p.hash IS NOT NULL OR substr(p.quick_key, 1, 1) = '!', 0), -- not "
        "NULL when nothing is known yet\n"
        "                            EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version "
        "= ?1),\n"
        "                            EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?2),\n"
        "                            p.hash, p.kind\n"
        "                       FROM photos p WHERE p.folder_id IN (SELECT value FROM json_each(?3))" +
        std::string(kCountedItems);
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt, prepare_bound(guard.connection(), sql,
                                                    std::vector<SqlValue>{std::string(embedding_version),
                                                                          std::string(face_scan_version), folders}));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt->step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(
          auto row,
          (stmt->read_row<std::int64_t, std::int64_t, bool, bool, std::optional<std::string>, std::int64_t>()));
      auto& [dup, known, embedded, face_scanned, hash, kind] = row;
      if (dup == 0) {
        ++progress.shown;
        if (embedded) ++progress.tagged;
        if (face_scanned) ++progress.scanned;
      }
      if (hash) folder_hashes.insert(std::move(*hash));
      if (kind != 1) {
        ++progress.photos;
        if (known != 0) ++progress.hashed;
      }
    }
  }
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(const std::int64_t faces,
                           query_i64(guard.connection(),
                                     "SELECT COUNT(*) FROM faces f JOIN photos p ON p.id = f.photo_id\n"
                                     "                      WHERE p.folder_id IN (SELECT value FROM json_each(?1))" +
                                         std::string(kCountedItems) + " AND p.dup = 0",
                                     {folders}));
    progress.faces = static_cast<std::uint64_t>(faces);
  }
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto copies_by_hash, (query_rows<std::string, std::int64_t>(
                                                    guard.connection(),
                                                    "SELECT hash, COUNT(*) FROM photos WHERE hash IS NOT NULL AND "
                                                    "missing = 0 GROUP BY hash HAVING COUNT(*) > 1")));
    // Every copy beyond the first of a set of identical files is one more the clean-up can remove.
    for (const auto& [hash, copies] : copies_by_hash)
      if (folder_hashes.contains(hash)) progress.duplicates += static_cast<std::uint64_t>(copies - 1);
  }
  return progress;
}

}  // namespace moxel::index
