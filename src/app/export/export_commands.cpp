// The export commands: the estimate shown before an export, starting and stopping it, the last
// result and showing it in the file manager.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/export/export_job.hpp"
#include "app/runtime/error_text.hpp"
#include "app/runtime/state_command.hpp"
#include "core/text.hpp"

namespace moxel::app {

namespace {

struct EstimateArgs {
  std::vector<std::int64_t> ids;
  ExportChoices opts;
  std::optional<std::string> dest;
  static constexpr auto json_fields() {
    using R = EstimateArgs;
    return std::tuple{core::json_field("ids", &R::ids), core::json_field("opts", &R::opts),
                      core::json_field("dest", &R::dest)};
  }
};

struct RunArgs {
  std::vector<std::int64_t> ids;
  ExportChoices opts;
  ExportTarget to;
  static constexpr auto json_fields() {
    using R = RunArgs;
    return std::tuple{core::json_field("ids", &R::ids), core::json_field("opts", &R::opts),
                      core::json_field("to", &R::to)};
  }
};

// An export command: the state error before set-up, then any argument failure. The export service
// comes with the state; until it is there the command says Moxel is still starting. `body` is
// `(const index::LibraryDb&, ExportState&, Used&..., const Args&)`, each of `Used` as
// declare_command_using hands it.
template <class Args, class Answer, class... Used, class Body>
void declare_export_command(CommandTable& table, std::string_view name, Body body) {
  declare_command_using<Args, Answer, const LibraryService, Optional<ExportState>, Used...>(
      table, name, CommandClass::Sync,
      [body = std::move(body)](const LibraryService& library, const std::shared_ptr<ExportState>& exports,
                               const auto&... rest) -> CommandAnswer {
        if (!exports) return CommandAnswer::error(std::string(kStillStarting));
        return answer_as<Answer>(body(*library.library, *exports, rest...));
      });
}

core::Result<ExportEstimate> export_estimate(const index::LibraryDb& db, const EstimateArgs& args) {
  const ExportOptions options = parse_export_options(args.opts);
  // A destination of blanks only is no destination; any other is looked at exactly as typed.
  std::optional<std::string> dest = args.dest;
  if (dest && core::trim_unicode_space(*dest).empty()) dest.reset();
  return estimate_export(db, args.ids, options, dest);
}

// The run reports to the activity list, and to the event sink where there is one.
core::Status start_export_run(const index::LibraryDb& db, ExportState& exports, const ActivityService& activity,
                              const std::shared_ptr<EventSink>& events, const RunArgs& args) {
  return export_run(db, {activity.tracker, events}, exports, args.ids, args.opts, args.to);
}

CommandAnswer last_export_result(const index::LibraryDb&, ExportState& exports, const NoArguments&) {
  auto result = export_result(exports);
  if (!result) return answer_null();
  auto json = export_result_json(*result);
  if (!json.ok()) return answer_error(json.error());
  return CommandAnswer::result(*json);
}

}  // namespace

void add_export_commands(CommandTable& table) {
  declare_library_command<EstimateArgs, ExportEstimate>(table, "export_estimate", CommandClass::Async, export_estimate);
  declare_export_command<RunArgs, void, const ActivityService, Optional<EventSink>>(table, "export_run",
                                                                                    start_export_run);
  declare_export_command<NoArguments, void>(table, "export_stop",
                                            [](const index::LibraryDb&, ExportState& exports, const NoArguments&) {
                                              export_stop(exports);
                                              return core::Status();
                                            });
  declare_export_command<NoArguments, std::optional<ExportResult>>(table, "export_result", last_export_result);
  declare_export_command<NoArguments, void, const PlatformFacilities>(
      table, "export_show",
      [](const index::LibraryDb&, ExportState& exports, const PlatformFacilities& facilities, const NoArguments&) {
        return export_show(facilities, exports);
      });
}

}  // namespace moxel::app
