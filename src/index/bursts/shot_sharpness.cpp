/*
 * Sharpness scores are read and written in bulk in one table, under the library's connection
 * guard. Reading returns the mtime and size stored with a score but does not compare them with the
 * photo's present ones, so the caller must do that before relying on the score. Writing puts the
 * whole batch into one transaction, committed after the last score.
 */
#include "index/bursts/shot_sharpness.hpp"

#include <cmath>
#include <limits>

#include "index/sqlite.hpp"

namespace moxel::index {

core::Result<std::unordered_map<std::int64_t, ShotSharpness>> kept_shot_sharpness(const LibraryDb& db,
                                                                                  std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, ShotSharpness> kept;
  if (ids.empty()) return kept;
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto stmt, guard->prepare_cached("SELECT photo_id, mtime, size, score FROM shot_sharpness "
                                                          "WHERE photo_id IN (SELECT value FROM json_each(?1))"));
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({id_list_value(ids)}));
  for (;;) {
    MOXEL_ASSIGN_OR_RETURN(auto more, stmt->step());
    if (!more) break;
    ShotSharpness shot;
    MOXEL_ASSIGN_OR_RETURN(shot.photo_id, stmt->read_i64(0));
    MOXEL_ASSIGN_OR_RETURN(shot.mtime, stmt->read_i64(1));
    MOXEL_ASSIGN_OR_RETURN(shot.size, stmt->read_i64(2));
    // SQLite keeps a NaN as NULL.
    MOXEL_ASSIGN_OR_RETURN(auto score, stmt->read_opt_f64(3));
    // A photo scored NaN thus still has an entry, unlike one that was never scored.
    shot.score = score.value_or(std::numeric_limits<double>::quiet_NaN());
    kept.emplace(shot.photo_id, shot);
  }
  return kept;
}

core::Status keep_shot_sharpness(const LibraryDb& db, std::span<const ShotSharpness> scores) {
  if (scores.empty()) return {};
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  for (const ShotSharpness& shot : scores) {
    const SqlValue score = std::isnan(shot.score) ? SqlValue() : SqlValue(shot.score);
    // For a photo that is gone the SELECT yields no row, so the statement succeeds without writing
    // and the batch goes on.
    MOXEL_RETURN_IF_ERROR(guard->execute(
        "INSERT OR REPLACE INTO shot_sharpness(photo_id, mtime, size, score) SELECT ?1, ?2, ?3, ?4 WHERE EXISTS "
        "(SELECT 1 FROM photos WHERE id = ?1)",
        {shot.photo_id, shot.mtime, shot.size, score}));
  }
  return tx.commit();
}

}  // namespace moxel::index
