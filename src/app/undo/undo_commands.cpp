// Undo and redo of the newest recorded step, and the labels the Undo and Redo controls show.
// The outcome reaches the front end as "undo-event", sent by the journal while the replay runs.
#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "index/undo/undo_journal.hpp"
#include "index/undo/undo_replay.hpp"

namespace moxel::app {

namespace {

template <auto Replay>
void declare_replay(CommandTable& table, std::string_view name) {
  declare_library_command<NoArguments, void>(table, name, CommandClass::Async,
                                             [](const index::LibraryDb& db, NoArguments) -> core::Status {
                                               // Also answers nothing when there was nothing to replay.
                                               MOXEL_RETURN_IF_ERROR(Replay(db));
                                               return core::Status();
                                             });
}

}  // namespace

void add_undo_commands(CommandTable& table) {
  declare_replay<index::undo_last_action>(table, "undo");
  declare_replay<index::redo_last_action>(table, "redo");
  declare_library_command<NoArguments, index::UndoState>(
      table, "undo_state", CommandClass::Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::undo_redo_labels(db); });
}

}  // namespace moxel::app
