#include "index/folder_progress.hpp"

#include <algorithm>
#include <string>

namespace moxel::index {

namespace {

std::uint64_t count_of(std::int64_t n) { return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)); }

}  // namespace

// From the counts the file keeps per folder as rows change, so that a poll costs the same in any
// library; the surplus copies are summed over the duplicate sets alone.
core::Result<LoadProgress> folder_analysis_progress(const LibraryDb& db, std::span<const std::int64_t> folder_ids,
                                                    std::string_view embedding_version,
                                                    std::string_view face_scan_version) {
  LoadProgress progress;
  if (folder_ids.empty()) return progress;
  const SqlValue folders = id_list_value(folder_ids);
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(
      auto counts,
      (query_rows<std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
          conn,
          "SELECT coalesce(sum(photos), 0), coalesce(sum(shown), 0), coalesce(sum(hashed), 0), "
          "coalesce(sum(faces), 0) FROM folder_progress WHERE folder_id IN (SELECT value FROM json_each(?1))",
          {folders})));
  if (!counts.empty()) {
    const auto& [photos, shown, hashed, faces] = counts.front();
    progress.photos = count_of(photos);
    progress.shown = count_of(shown);
    progress.hashed = count_of(hashed);
    progress.faces = count_of(faces);
  }
  const std::string done_sql =
      "SELECT coalesce(sum(n), 0) FROM folder_done WHERE folder_id IN (SELECT value FROM json_each(?1)) AND kind = "
      "?2 AND version = ?3";
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t tagged,
                         query_i64(conn, done_sql, {folders, std::string("search"), std::string(embedding_version)}));
  MOXEL_ASSIGN_OR_RETURN(const std::int64_t scanned,
                         query_i64(conn, done_sql, {folders, std::string("faces"), std::string(face_scan_version)}));
  progress.tagged = count_of(tagged);
  progress.scanned = count_of(scanned);
  // Every copy beyond the first of a set of identical files is one more the clean-up can remove;
  // each set's rows are found by their hash, never by the folders' rows.
  MOXEL_ASSIGN_OR_RETURN(
      const std::int64_t duplicates,
      query_i64(conn,
                "SELECT coalesce(sum(s.n - 1), 0) FROM present_hash_sets s WHERE EXISTS (SELECT 1 FROM photos p "
                "WHERE p.hash = s.hash AND +p.folder_id IN (SELECT value FROM json_each(?1)) AND +p.missing = 0 AND "
                "(p.kind = 0 OR p.live = 0))",
                {folders}));
  progress.duplicates = count_of(duplicates);
  return progress;
}

}  // namespace moxel::index
