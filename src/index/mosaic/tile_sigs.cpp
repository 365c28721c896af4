/*
 * Selects photos that may become mosaic tiles and keeps their signatures in the `tile_sigs` table.
 * A candidate carries the mtime and size of its photo row, and comparing them with the stamps
 * stored beside each signature tells which signatures must be made again. Storing writes those
 * stamps with the signature, and loading reads signatures back by id. Each function takes its own
 * ConnectionGuard and returns the first database error to its caller.
 */
#include "index/mosaic/tile_sigs.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/photo_rows.hpp"

namespace moxel::index {

namespace {

constexpr int kShareMarkNeverTile = 3;

}  // namespace

core::Result<std::vector<TileCandidate>> mosaic_candidates(const LibraryDb& db,
                                                           const std::optional<std::vector<std::int64_t>>& ids) {
  // ?1 is bound in both forms of the query and ?2 only with a list, so `values` must be filled in
  // that order. A NULL share would fail the != test too.
  std::string sql = "SELECT id, path, mtime, size FROM " + std::string(ids ? kPhotosByTheirIds : "photos") +
                    " WHERE missing = 0 AND dup = 0 AND hidden = 0 AND kind = 0 AND share != ?1";
  std::vector<SqlValue> values{SqlValue(kShareMarkNeverTile)};
  if (ids) {
    // The list travels as one bound text, so its length never meets the limit on bound variables.
    sql += " AND id IN (SELECT value FROM json_each(?2))";
    values.push_back(SqlValue(format_id_json(*ids)));
  }
  sql += " ORDER BY id";
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare(sql));
  MOXEL_RETURN_IF_ERROR(stmt.bind_values(values));
  return read_rows_as<TileCandidate, std::int64_t, std::string, std::int64_t, std::int64_t>(stmt);
}

core::Result<std::vector<TileCandidate>> stale_tile_candidates(const LibraryDb& db,
                                                               const std::vector<TileCandidate>& candidates) {
  std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> stamps;
  {
    // The guard ends with this block, before the comparison starts.
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare("SELECT photo_id, mtime, size FROM tile_sigs"));
    MOXEL_ASSIGN_OR_RETURN(auto rows, (read_rows<std::int64_t, std::int64_t, std::int64_t>(stmt)));
    stamps.reserve(rows.size());
    for (const auto& [id, mtime, size] : rows) stamps.emplace(id, std::pair(mtime, size));
  }
  std::vector<TileCandidate> stale;
  for (const TileCandidate& c : candidates) {
    auto found = stamps.find(c.id);
    // Any difference counts, not just a newer file: a stored (100, 5000) against a candidate (90,
    // 5000) is stale.
    if (found == stamps.end() || found->second != std::pair(c.mtime, c.size)) stale.push_back(c);
  }
  return stale;
}

core::Status store_tile_sigs(const LibraryDb& db, const std::vector<TileSig>& sigs) {
  ConnectionGuard guard(db);
  Connection& conn = guard.connection();
  MOXEL_ASSIGN_OR_RETURN(auto transaction, Transaction::begin(conn));
  // For a missing photo the SELECT yields no row, so the statement succeeds without inserting and
  // the batch goes on.
  MOXEL_ASSIGN_OR_RETURN(auto stmt,
                         conn.prepare("INSERT OR REPLACE INTO tile_sigs(photo_id, mtime, size, avg, tiny) SELECT ?1, "
                                      "?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM photos WHERE id = ?1)"));
  for (const TileSig& sig : sigs) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt.reset();
    MOXEL_RETURN_IF_ERROR(
        stmt.bind_values({sig.photo_id, sig.mtime, sig.size, Blob{{sig.avg.begin(), sig.avg.end()}}, Blob{sig.tiny}}));
    MOXEL_RETURN_IF_ERROR(stmt.run());
  }
  return transaction.commit();
}

core::Result<std::vector<TileSig>> load_tile_sigs(const LibraryDb& db, const std::vector<std::int64_t>& ids) {
  // The query promises no row order, so rows are gathered by id first and then picked in the order
  // of `ids`.
  std::unordered_map<std::int64_t, TileSig> by_id;
  {
    ConnectionGuard guard(db);
    MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare("SELECT photo_id, mtime, size, avg, tiny FROM tile_sigs WHERE "
                                                     "photo_id IN (SELECT value FROM json_each(?1))"));
    MOXEL_RETURN_IF_ERROR(stmt.bind_values({format_id_json(ids)}));
    for (;;) {
      MOXEL_ASSIGN_OR_RETURN(const bool more, stmt.step());
      if (!more) break;
      MOXEL_ASSIGN_OR_RETURN(auto row, (stmt.read_row<std::int64_t, std::int64_t, std::int64_t,
                                                      std::vector<std::uint8_t>, std::vector<std::uint8_t>>()));
      auto& [id, mtime, size, avg, tiny] = row;
      TileSig sig{id, mtime, size, {}, std::move(tiny)};
      // The length check keeps the copy inside the three-byte array, which otherwise stays zero.
      if (avg.size() == 3) std::copy(avg.begin(), avg.end(), sig.avg.begin());
      by_id.insert_or_assign(id, std::move(sig));
    }
  }
  std::vector<TileSig> sigs;
  sigs.reserve(by_id.size());
  for (std::int64_t id : ids) {
    auto found = by_id.find(id);
    if (found == by_id.end()) continue;
    sigs.push_back(std::move(found->second));
    // Erasing makes a repeated id miss: {7, 9, 7} gives 7, 9. Otherwise the second 7 would add a
    // moved-from signature.
    by_id.erase(found);
  }
  return sigs;
}

}  // namespace moxel::index
