// What the front end asks about the build and the back end: constants, the build stamp, the
// effort level and the timing report, the job list and the two analysis switches; the developer's
// commands come from their own file.
#include <string>

#include "app/runtime/shared_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/command_input.hpp"
#include "app/runtime/settings.hpp"
#include "app/activity/activity_records.hpp"
#include "app/settings/developer_commands.hpp"
#include "app/models/model_setup.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "index/library_db.hpp"

#ifndef MOXEL_BUILD_COMMIT
#define MOXEL_BUILD_COMMIT "0000000"
#endif
#ifndef MOXEL_BUILD_MODIFIED
#define MOXEL_BUILD_MODIFIED 0
#endif

namespace moxel::app {

namespace {

CommandAnswer set_analysis_options(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  bool tags = false, faces = false;
  in.required("tags", tags).required("faces", faces);
  if (in.failed()) return in.failure();
  if (auto s = index::set_setting(*state->library, core::kAnalysisTags, tags ? "1" : "0"); !s) return answer_status(s);
  if (auto s = index::set_setting(*state->library, core::kAnalysisFaces, faces ? "1" : "0"); !s)
    return answer_status(s);
  switch_model_services(*state, tags, faces);
  return answer_null();
}

CommandAnswer set_effort(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::uint8_t level = 0;
  in.required("level", level);
  if (in.failed()) return in.failure();
  core::PerfPreset preset = core::set_perf_preset(level);
  auto stored = index::set_setting(*state->library, core::kWorkEffort, std::to_string(static_cast<unsigned>(preset)));
  if (!stored) return answer_status(stored);
  core::log_line("[perf] effort set to " + std::string(core::perf_preset_name(preset)) + " (" +
                 std::to_string(core::workers_for_preset()) + " photos at once)");
  return answer_null();
}

}  // namespace

void add_status_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  const auto answer_false = [](const CommandCall&, const Services&) { return CommandAnswer::result("false"); };
  add_developer_commands(table);
  table.add("photos_library_available", Sync, NoState, answer_false);
  table.add("saver_hold", Sync, NoState, answer_false);
  table.add("build_info", Sync, NoState, [](const CommandCall&, const Services&) {
    return answer_value(BuildStamp{MOXEL_BUILD_COMMIT, MOXEL_BUILD_MODIFIED != 0});
  });
  table.add("get_effort", Sync, NoState, [](const CommandCall&, const Services&) {
    return answer_value(static_cast<std::int64_t>(core::current_perf_preset()));
  });
  table.add("activity_snapshot", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    if (in.failed()) return in.failure();
    return answer_value(state->activity_tracker->snapshot_activities());
  });
  table.add("get_analysis_options", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto state = in.service<const SharedServices>();
    if (in.failed()) return in.failure();
    return answer_value(AnalysisOptions{setting_on(*state->library, core::kAnalysisTags),
                                        setting_on(*state->library, core::kAnalysisFaces)});
  });
  table.add("set_analysis_options", Sync, ReadsState, set_analysis_options);
  table.add("set_effort", Sync, ReadsState, set_effort);
  table.add("perf_report", Sync, NoState,
            [](const CommandCall&, const Services&) { return answer_value(core::build_perf_report()); });
  table.add("perf_reset", Sync, NoState, [](const CommandCall&, const Services&) {
    core::reset_perf_counters();
    return answer_null();
  });
}

}  // namespace moxel::app
