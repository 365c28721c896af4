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
// `(const index::LibraryDb&, ExportState&, Used&..., const Args&)`.
template <class Args, class Answer, class... Used, class Body>
void declare_export_command(CommandTable& table, std::string_view name, Body body) {
  declare_command<Args, Answer>(table, name, CommandClass::Sync, StateNeed::ReadsState,
                                [body = std::move(body)](CommandInput& in, const Args& args) -> CommandAnswer {
                                  // Braces ask in the order named, so the first missing service is the one answered.
                                  std::tuple<std::shared_ptr<const LibraryService>, std::shared_ptr<Used>...> used{
                                      in.service<const LibraryService>(), in.service<Used>()...};
                                  if (in.failed()) return in.failure();
                                  auto exports = in.find<ExportState>();
                                  if (!exports) return CommandAnswer::error(std::string(kStillStarting));
                                  return std::apply(
                                      [&](const auto& library, const auto&... service) {
                                        return answer_as<Answer>(body(*library->library, *exports, *service..., args));
                                      },
                                      used);
                                });
}

core::Result<ExportEstimate> export_estimate(const index::LibraryDb& db, const EstimateArgs& args) {
  MOXEL_ASSIGN_OR_RETURN(const ExportOptions options, parse_export_options(args.opts));
  // A destination of blanks only is no destination; any other is looked at exactly as typed.
  std::optional<std::string> dest = args.dest;
  if (dest && core::trim_unicode_space(*dest).empty()) dest.reset();
  return estimate_export(db, args.ids, options, dest);
}

core::Status run_export(const index::LibraryDb& db, ExportState& exports, const ActivityService& activity,
                        CommandInput& in, const RunArgs& args) {
  return export_run(db, {activity.tracker, in.find<EventSink>()}, exports, args.ids, args.opts, args.to);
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
  // The run reports to the event sink where there is one, so it takes the call's input as well.
  declare_command<RunArgs, void>(table, "export_run", CommandClass::Sync, StateNeed::ReadsState,
                                 [](CommandInput& in, const RunArgs& args) -> CommandAnswer {
                                   auto library = in.service<const LibraryService>();
                                   if (in.failed()) return in.failure();
                                   auto exports = in.find<ExportState>();
                                   if (!exports) return CommandAnswer::error(std::string(kStillStarting));
                                   auto activity = in.service<const ActivityService>();
                                   if (in.failed()) return in.failure();
                                   return answer_status(run_export(*library->library, *exports, *activity, in, args));
                                 });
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
