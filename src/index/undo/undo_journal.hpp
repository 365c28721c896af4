// The undo journal: a TEMP table on the main connection that triggers on the tracked tables fill
// with row images while a user action runs, the per-thread current action, and the shared
// history of undo and redo steps with the listener of undo events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/held_mutex.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/sqlite.hpp"
#include "index/undo/undo_journal_hook.hpp"

namespace moxel::index {

// One replayed journal row's images, as (before, after) whatever the direction.
using RowImagePair = std::pair<std::optional<std::string>, std::optional<std::string>>;
using AfterUndoHook = std::function<core::Status(Connection& conn, const std::vector<RowImagePair>& rows)>;
// Whether a row whose live image (absent: no row) differs from the journalled one was changed
// only by background upkeep that is never journalled, so that a replay may go over it.
using UpkeepCheck = std::function<core::Result<bool>(Connection& conn, const std::string& journalled,
                                                     const std::optional<std::string>& live)>;

struct TrackedTable {
  std::string table;
  std::vector<std::string> columns;                            // empty: every column
  std::vector<std::pair<std::string, std::string>> constants;  // column, SQL literal for re-inserts
  AfterUndoHook after_undo;
  UpkeepCheck changed_by_upkeep;
};

struct ResolvedTable {
  std::string table;
  std::vector<std::string> image_columns;
  std::vector<std::string> key_columns;
  std::vector<std::pair<std::string, std::string>> constants;
  AfterUndoHook after_undo;
  UpkeepCheck changed_by_upkeep;
  bool re_insertable = false;
};

// json_object('c', <prefix>"c", …) over `columns`, a row's image as the journal keeps it; the
// prefix is "NEW." or "OLD." inside a trigger and empty for a row read directly.
std::string row_image_expr(const std::vector<std::string>& columns, std::string_view prefix);

// The twelve tracked tables, in install order.
const std::vector<TrackedTable>& undo_track();

struct UndoStep {
  std::string label;
  std::uint64_t action = 0;
};

struct UndoState {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
  friend bool operator==(const UndoState&, const UndoState&) = default;

  static constexpr std::string_view json_name = "UndoState";
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("undo", &UndoState::undo), core::json_field("redo", &UndoState::redo)};
  }
};

// The payload of "undo-event".
struct UndoEvent {
  std::string what;  // "done", "undone", "redone" or "failed"
  std::string label;
  bool note = true;
  std::vector<std::string> tables;
  UndoState state;
  friend bool operator==(const UndoEvent&, const UndoEvent&) = default;

  static constexpr std::string_view json_name = "UndoEvent";
  static constexpr auto json_fields() {
    using R = UndoEvent;
    return std::tuple{core::json_field("what", &R::what), core::json_field("label", &R::label),
                      core::json_field("note", &R::note), core::json_field("tables", &R::tables),
                      core::json_field("state", &R::state)};
  }
};

// The two step lists, oldest first, and the last action number taken in this run.
struct UndoSteps {
  std::vector<UndoStep> undo;
  std::vector<UndoStep> redo;
  std::uint64_t last_action = 0;
};

// What the library keeps of its undo journal: the manager below, under the name the library knows.
struct UndoHistory {};

using UndoListener = std::function<void(const UndoEvent&)>;

// One per open library.
class UndoManager : public UndoHistory {
 public:
  static constexpr std::int64_t kMaxRowsPerStep = 10000;
  static constexpr std::size_t kMaxUndoSteps = 50;

  std::vector<ResolvedTable> tracked_tables;
  std::int64_t max_rows_per_step = kMaxRowsPerStep;

  core::HeldMutex history_mutex;
  UndoSteps& history() MOXEL_REQUIRES(history_mutex) { return history_; }

  void set_listener(UndoListener listener);
  void emit(const UndoEvent& event);

 private:
  UndoSteps history_ MOXEL_GUARDED_BY(history_mutex);
  core::HeldMutex listener_mutex_;
  UndoListener listener_ MOXEL_GUARDED_BY(listener_mutex_);
};

// Registers undo_actor() and undo_journal_row(), creates the journal and the triggers of `tables` on the locked main
// connection.
core::Result<std::shared_ptr<UndoManager>> install_undo_journal(Connection& main, std::span<const TrackedTable> tables);
// The installer the library runs at every open: the journal over `undo_track()`.
UndoJournalInstaller undo_journal_installer();

// The library's manager; null when the library was opened without a journal.
std::shared_ptr<UndoManager> undo_manager(const LibraryDb& db);

// Setting an action starts its count of journal rows afresh.
void set_current_undo_action(std::uint64_t action);
void clear_current_undo_action();
std::optional<std::uint64_t> current_undo_action();
// True when `action`, the last one set on this thread, wrote more journal rows than a kept step
// may hold, so that the triggers left its later rows out: no step can be kept of it.
bool journal_left_out_rows(const UndoManager& manager, std::uint64_t action);

UndoState undo_redo_labels(const LibraryDb& db);
UndoState undo_redo_labels(UndoManager& manager);
core::Status forget_undo_actions(const LibraryDb& db, std::span<const std::uint64_t> actions);
// The same, for a caller that already holds the library's lock.
core::Status forget_undo_actions(Connection& conn, std::span<const std::uint64_t> actions);
void emit_undo_event(UndoManager& manager, const UndoEvent& event);
// Replaces the listener of the library's manager (the shell installs one at start-up).
void set_undo_listener(const LibraryDb& db, UndoListener listener);

}  // namespace moxel::index
