/*
 * Keeps a photo's `missing` flag in step with a move that happens between two transactions. One
 * setting holds the id of the move under way, so a single move can be noted at a time, and a note
 * left over has to be settled before the next begin.
 */
#include "index/duplicates/trash_moves.hpp"

#include <sys/stat.h>

#include <charconv>
#include <string>

#include "index/settings.hpp"

namespace moxel::index {

core::Status begin_trash_move(const LibraryDb& db, std::int64_t photo_id) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  MOXEL_RETURN_IF_ERROR(run_sql(guard.connection(), "UPDATE photos SET missing = 1 WHERE id = ?1", {photo_id}));
  MOXEL_RETURN_IF_ERROR(set_setting(guard.connection(), core::kTrashMoveUnderWay, std::to_string(photo_id)));
  return tx.commit();
}

core::Status end_trash_move(const LibraryDb& db, std::int64_t photo_id, bool moved) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  // After a successful move the row keeps the mark that begin_trash_move gave it.
  if (!moved)
    MOXEL_RETURN_IF_ERROR(run_sql(guard.connection(), "UPDATE photos SET missing = 0 WHERE id = ?1", {photo_id}));
  MOXEL_RETURN_IF_ERROR(remove_setting(guard.connection(), core::kTrashMoveUnderWay));
  return tx.commit();
}

core::Status settle_unfinished_trash_move(const LibraryDb& db) {
  ConnectionGuard guard(db);
  MOXEL_ASSIGN_OR_RETURN(auto note, get_setting(guard.connection(), core::kTrashMoveUnderWay));
  if (!note) return {};
  std::int64_t photo_id = 0;
  // The whole note has to be a number: "12x" parses as 12 but stops before the x, so no row is
  // touched.
  const auto [end, failed] = std::from_chars(note->data(), note->data() + note->size(), photo_id);
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(guard.connection()));
  if (failed == std::errc() && end == note->data() + note->size()) {
    MOXEL_ASSIGN_OR_RETURN(
        auto path, query_optional_text(guard.connection(), "SELECT path FROM photos WHERE id = ?1", {photo_id}));
    // lstat does not follow links, so a symbolic link now at the path does not count as the photo.
    struct stat facts {};
    // The file is still at its place: the move never happened.
    if (path && ::lstat(path->c_str(), &facts) == 0 && S_ISREG(facts.st_mode))
      MOXEL_RETURN_IF_ERROR(run_sql(guard.connection(), "UPDATE photos SET missing = 0 WHERE id = ?1", {photo_id}));
  }
  // Removed even when the note was unreadable or the row is gone, or each later call would meet it
  // again.
  MOXEL_RETURN_IF_ERROR(remove_setting(guard.connection(), core::kTrashMoveUnderWay));
  return tx.commit();
}

}  // namespace moxel::index
