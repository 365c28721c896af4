#include "index/folder_progress.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace moxel::index {

namespace {

constexpr std::string_view kCountedItems = ") AND p.missing = 0 AND (p.kind = 0 OR p.live = 0)";

// "?,?,?": one positional parameter per folder; the ids are bound, never written into the text.
std::string placeholders(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ",?";
  return list;
}

}  // namespace

core::Result<LoadProgress> folder_analysis_progress(const LibraryDb& db, std::span<const std::int64_t> folder_ids,
                                                    std::string_view embedding_version,
                                                    std::string_view face_scan_version) {
  LoadProgress progress;
  if (folder_ids.empty()) return progress;
  const std::string ids = placeholders(folder_ids.size());

  std::unordered_set<std::string> folder_hashes;
  {
    const std::string sql =
        "SELECT p.dup,\n"
        "                            COALESCE(p.hash IS NOT NULL OR substr(p.quick_key, 1, 1) = '!', 0), -- not "
        "NULL when nothing is known yet\n"
        "                            EXISTS (SELECT 1 FROM embeddings e WHERE e.photo_id = p.id AND e.model_version "
        "= ?),\n"
        "                            EXISTS (SELECT 1 FROM face_scans s WHERE s.photo_id = p.id AND s.version = ?),\n"
        "                            p.hash, p.kind\n"
        "                       FROM photos p WHERE p.folder_id IN (" +
        ids + std::string(kCountedItems);
    std::vector<SqlValue> values{std::string(embedding_version), std::string(face_scan_version)};
    values.insert(values.end(), folder_ids.begin(), folder_ids.end());
    auto guard = db.lock();
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare(sql));
    MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(auto more, stmt.step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto dup, stmt.read_i64(0));
      MOXEL_ASSIGN_OR_RETURN(auto known, stmt.read_i64(1));
      MOXEL_ASSIGN_OR_RETURN(auto embedded, stmt.read_bool(2));
      MOXEL_ASSIGN_OR_RETURN(auto face_scanned, stmt.read_bool(3));
      MOXEL_ASSIGN_OR_RETURN(auto hash, stmt.read_opt_text(4));
      MOXEL_ASSIGN_OR_RETURN(auto kind, stmt.read_i64(5));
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
    const std::string sql =
        "SELECT COUNT(*) FROM faces f JOIN photos p ON p.id = f.photo_id\n"
        "                      WHERE p.folder_id IN (" +
        ids + std::string(kCountedItems) + " AND p.dup = 0";
    std::vector<SqlValue> values(folder_ids.begin(), folder_ids.end());
    auto guard = db.lock();
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare(sql));
    MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
    MOXEL_ASSIGN_OR_RETURN(auto row, stmt.step());
    if (!row) return core::db_error("Query returned no rows");
    MOXEL_ASSIGN_OR_RETURN(auto faces, stmt.read_i64(0));
    progress.faces = static_cast<std::uint64_t>(faces);
  }
  {
    auto guard = db.lock();
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare(
        "SELECT hash, COUNT(*) FROM photos WHERE hash IS NOT NULL AND missing = 0 GROUP BY hash HAVING COUNT(*) > 1"));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(auto more, stmt.step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto hash, stmt.read_text(0));
      MOXEL_ASSIGN_OR_RETURN(auto copies, stmt.read_i64(1));
      if (folder_hashes.contains(hash)) progress.duplicates += static_cast<std::uint64_t>(copies - 1);
    }
  }
  return progress;
}

}  // namespace moxel::index
