// The date rules: reading them, how they work out over the library, and changing them, which
// dates every photo anew. A change of the rules is no undo step.
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/folders/folder_records.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::app {

using namespace dispatch;

namespace {

CommandAnswer get_date_rules(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  return answer_value(index::load_date_rules(*state->library));
}

CommandAnswer date_summary(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto summary = index::count_date_outcomes(db, index::load_date_rules(db));
  if (!summary) return answer_display(summary.error());
  return answer_value(*summary);
}

CommandAnswer set_date_rules(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  core::DateRules rules;
  in.required("rules", rules);
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  if (auto saved = index::save_date_rules(db, rules); !saved) return answer_display(saved.error());
  auto changed = index::recompute_taken_at(db, rules);
  if (!changed) return answer_display(changed.error());
  return answer_value(*changed);
}

}  // namespace

void add_date_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("get_date_rules", Sync, ReadsState, get_date_rules);
  table.add("date_summary", Async, ReadsState, ErrorForm::Text, date_summary);
  table.add("set_date_rules", Async, ReadsState, ErrorForm::Text, set_date_rules);
}

}  // namespace moxel::app
