// The date rules: reading them, how they work out over the library, and changing them, which
// dates every photo anew. A change of the rules is no undo step.
#include "app/runtime/shared_services.hpp"
#include "app/runtime/command_input.hpp"
#include "app/folders/folder_records.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::app {

namespace {

CommandAnswer get_date_rules(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  return answer_value(index::load_date_rules(*state->library));
}

CommandAnswer date_summary(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (in.failed()) return in.failure();
  const auto& db = *state->library;
  auto summary = index::count_date_outcomes(db, index::load_date_rules(db));
  if (!summary) return answer_display(summary.error());
  return answer_value(*summary);
}

CommandAnswer set_date_rules(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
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
