// Undo and redo of the newest recorded step, and the labels the Undo and Redo controls show.
// The outcome reaches the front end as "undo-event", sent by the journal while the replay runs.
#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "index/undo/undo_replay.hpp"

namespace moxel::app {

namespace {

template <auto Replay>
CommandAnswer replay(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  auto replayed = Replay(*state->library);
  if (!replayed) return answer_error(replayed.error());
  return answer_null();  // also when there was nothing to replay
}

CommandAnswer undo_state(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_value(index::undo_redo_labels(*state->library));
}

}  // namespace

void add_undo_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("undo", Async, ReadsState, replay<index::undo_last_action>);
  table.add("redo", Async, ReadsState, replay<index::redo_last_action>);
  table.add("undo_state", Sync, ReadsState, undo_state);
}

}  // namespace moxel::app
