// What the front end asks about the build and the back end: constants, the build stamp, the
// effort level and the timing report, the job list and the two analysis switches; the developer's
// commands come from their own file.
#include <string>

#include "app/runtime/state_services.hpp"
#include "app/browse/library_records.hpp"
#include "app/runtime/state_command.hpp"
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
// Any nonzero value counts as modified, because build_info compares it with 0.
#define MOXEL_BUILD_MODIFIED 0
#endif

namespace moxel::app {

namespace {

// Each call writes both switches from this struct, so a caller that changes one must send the
// present value of the other with it.
struct AnalysisOptionsArgs {
  bool tags = false;
  bool faces = false;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("tags", &AnalysisOptionsArgs::tags),
                      core::json_field("faces", &AnalysisOptionsArgs::faces)};
  }
};

// The level travels as a plain number; core::set_perf_preset turns it into a preset.
struct EffortArgs {
  std::uint8_t level = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("level", &EffortArgs::level)}; }
};

// Both settings are written before the model services are switched, and a failed write returns at
// once, so the running services change only after both values are stored.
core::Status set_analysis_options(const LibraryService& library, const AnalysisServices& models,
                                  const AnalysisOptionsArgs& args) {
  // Stored as text: tags on and faces off become "1" and "0", which get_analysis_options reads
  // back through setting_on.
  MOXEL_RETURN_IF_ERROR(index::set_setting(*library.library, core::kAnalysisTags, args.tags ? "1" : "0"));
  MOXEL_RETURN_IF_ERROR(index::set_setting(*library.library, core::kAnalysisFaces, args.faces ? "1" : "0"));
  switch_model_services(models, args.tags, args.faces);
  return {};
}

// What is stored is the preset that set_perf_preset returns, not the level that was asked for. The
// preset is set before the write, so a failed write answers with an error while the new preset has
// already been set for this run.
core::Status set_effort(const index::LibraryDb& db, const EffortArgs& args) {
  core::PerfPreset preset = core::set_perf_preset(args.level);
  MOXEL_RETURN_IF_ERROR(index::set_setting(db, core::kWorkEffort, std::to_string(static_cast<unsigned>(preset))));
  core::log_line("[perf] effort set to " + std::string(core::perf_preset_name(preset)) + " (" +
                 std::to_string(core::workers_for_preset()) + " photos at once)");
  return {};
}

// A command that answers before set-up and whatever its call holds.
template <class Answer, class Body>
void declare_constant(CommandTable& table, std::string_view name, Body body) {
  // The body runs again at each call, so get_effort and perf_report answer with present values
  // although they are declared as constants. The lambda holds its own copy of the body, which
  // therefore outlives this function.
  declare_command<NoArguments, Answer>(table, name, CommandClass::Sync, StateNeed::NoState,
                                       [body](CommandInput&) { return body(); });
}

}  // namespace

void add_status_commands(CommandTable& table) {
  using enum CommandClass;
  // This registers the developer's commands as well, so a caller that adds the status commands
  // need not add those separately.
  add_developer_commands(table);
  declare_constant<bool>(table, "photos_library_available", [] { return false; });
  declare_constant<bool>(table, "saver_hold", [] { return false; });
  declare_constant<BuildStamp>(table, "build_info", [] {
    return BuildStamp{MOXEL_BUILD_COMMIT, MOXEL_BUILD_MODIFIED != 0};
  });
  // Needs no library, since it reads the preset held in the process; set_effort does need one,
  // because it also stores the setting.
  declare_constant<std::int64_t>(table, "get_effort",
                                 [] { return static_cast<std::int64_t>(core::current_perf_preset()); });
  declare_command_using<NoArguments, core::ActivitySnapshot, const ActivityService>(
      table, "activity_snapshot", Sync,
      [](const ActivityService& activity, NoArguments) { return activity.tracker->snapshot_activities(); });
  // Answers from the stored settings and not from the services, so it tells what was chosen, even
  // where a service is not running.
  declare_library_command<NoArguments, AnalysisOptions>(
      table, "get_analysis_options", Sync, [](const index::LibraryDb& db, NoArguments) {
        return AnalysisOptions{setting_on(db, core::kAnalysisTags), setting_on(db, core::kAnalysisFaces)};
      });
  declare_command_using<AnalysisOptionsArgs, void, const LibraryService, const AnalysisServices>(
      table, "set_analysis_options", Sync, set_analysis_options);
  declare_library_command<EffortArgs, void>(table, "set_effort", Sync, set_effort);
  declare_constant<core::PerfReport>(table, "perf_report", [] { return core::build_perf_report(); });
  declare_constant<void>(table, "perf_reset", []() -> core::Status {
    core::reset_perf_counters();
    return {};
  });
}

}  // namespace moxel::app
