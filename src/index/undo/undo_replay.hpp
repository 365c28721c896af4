// Undo and redo: the newest step of a list is replayed against the library in one transaction,
// after checking that every row it touches still looks as the journal recorded it.
#pragma once

#include <optional>
#include <string>

#include "core/core_error.hpp"
#include "index/library_db.hpp"
#include "index/undo/undo_journal.hpp"

namespace moxel::index {

enum class ReplayDirection { Undo, Redo };

// None when the list was empty (nothing runs, no event); else the event sent, or the failure (a
// "failed" event is sent, and the step dropped unless the failure passes, when it stays on its
// list to be tried again).
core::Result<std::optional<UndoEvent>> replay_undo_step(const LibraryDb& db, ReplayDirection direction);
core::Result<std::optional<UndoEvent>> undo_last_action(const LibraryDb& db);
core::Result<std::optional<UndoEvent>> redo_last_action(const LibraryDb& db);

core::CoreError changed_since_error(ReplayDirection direction);

// Row statements of the replay, over a table's image and key columns.
core::Result<std::optional<std::string>> read_row_image(Connection& conn, const ResolvedTable& table,
                                                        const std::string& key);
core::Status delete_row_by_key(Connection& conn, const ResolvedTable& table, const std::string& key);
core::Status insert_row_image(Connection& conn, const ResolvedTable& table, const std::string& image);
core::Status update_row_by_key(Connection& conn, const ResolvedTable& table, const std::string& image,
                               const std::string& key);

// After-undo hooks that bring the browse filters back in step.
core::Status after_undo_tags(Connection& conn, const std::vector<RowImagePair>& rows);
core::Status after_undo_photos(Connection& conn, const std::vector<RowImagePair>& rows);
core::Status after_undo_folders(Connection& conn, const std::vector<RowImagePair>& rows);

}  // namespace moxel::index
