// A copy sent to the Trash is marked missing before it moves, with a note of its row written in
// the same transaction; the note goes once the move has answered. A run that ends in between
// leaves the note, and the next removal or start settles that row by its file: still there, the
// row is present again; gone, it stays missing. Wherever a run ends, rows and files agree.
#pragma once

#include <cstdint>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

core::Status begin_trash_move(const LibraryDb& db, std::int64_t photo_id);
// `moved`: the file went to the Trash; otherwise its row is present again.
core::Status end_trash_move(const LibraryDb& db, std::int64_t photo_id, bool moved);
// Settles the move a run left unanswered, if any.
core::Status settle_unfinished_trash_move(const LibraryDb& db);

}  // namespace moxel::index
