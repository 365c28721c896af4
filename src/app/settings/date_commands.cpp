// The date rules: reading them, how they work out over the library, and changing them, which
// dates every photo anew. A change of the rules is no undo step.
#include "app/runtime/state_services.hpp"
#include "app/runtime/state_command.hpp"
#include "index/taken_at_dates.hpp"

namespace moxel::app {

namespace {

struct DateRulesArgs {
  core::DateRules rules;
  static constexpr auto json_fields() { return std::tuple{core::json_field("rules", &DateRulesArgs::rules)}; }
};

CommandAnswer date_summary(const index::LibraryDb& db, NoArguments) {
  auto summary = index::count_date_outcomes(db, index::load_date_rules(db));
  if (!summary) return answer_display(summary.error());
  return answer_value(*summary);
}

CommandAnswer set_date_rules(const index::LibraryDb& db, const DateRulesArgs& args) {
  if (auto saved = index::save_date_rules(db, args.rules); !saved) return answer_display(saved.error());
  auto changed = index::recompute_taken_at(db, args.rules);
  if (!changed) return answer_display(changed.error());
  return answer_value(*changed);
}

}  // namespace

void add_date_commands(CommandTable& table) {
  using enum CommandClass;
  declare_library_command<NoArguments, core::DateRules>(
      table, "get_date_rules", Sync,
      [](const index::LibraryDb& db, NoArguments) { return index::load_date_rules(db); });
  declare_library_command<NoArguments, index::DateSummary>(table, "date_summary", Async, date_summary, ErrorForm::Text);
  declare_library_command<DateRulesArgs, std::uint64_t>(table, "set_date_rules", Async, set_date_rules,
                                                        ErrorForm::Text);
}

}  // namespace moxel::app
