// The export commands: the estimate shown before an export, starting and stopping it, the last
// result and showing it in the file manager.
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/error_text.hpp"
#include "app/runtime/command_input.hpp"
#include "app/export/export_job.hpp"
#include "core/text.hpp"

namespace moxel::app {

namespace {

template <class Body>
CommandAnswer with_exports(const CommandCall& c, const Services& s, Body body) {
  CommandInput in(c, s);
  auto library = in.service<const LibraryService>();
  if (in.failed()) return in.failure();
  auto exports = s.find<ExportState>();
  if (!exports) return CommandAnswer::error(std::string(kStillStarting));
  return body(*library->library, *exports, in);
}

}  // namespace

void add_export_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("export_estimate", Async, ReadsState, [](const CommandCall& c, const Services& s) {
    CommandInput in(c, s);
    auto library = in.service<const LibraryService>();
    std::vector<std::int64_t> ids;
    OptionsDto opts;
    std::optional<std::string> dest;
    in.required("ids", ids).required("opts", opts).optional("dest", dest);
    if (in.failed()) return in.failure();
    auto options = parse_export_options(opts);
    if (!options.ok()) return answer_error(options.error());
    // A destination of blanks only is no destination; any other is looked at exactly as typed.
    if (dest && core::trim_unicode_space(*dest).empty()) dest.reset();
    return answer_result(estimate_export(*library->library, ids, *options, dest));
  });
  table.add("export_run", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_exports(c, s, [](const index::LibraryDb& db, ExportState& exports, CommandInput& in) {
      auto activity = in.service<const ActivityService>();
      std::vector<std::int64_t> ids;
      OptionsDto opts;
      ToDto to;
      in.required("ids", ids).required("opts", opts).required("to", to);
      if (in.failed()) return in.failure();
      return answer_status(export_run(db, {activity->tracker, in.find<EventSink>()}, exports, ids, opts, to));
    });
  });
  table.add("export_stop", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_exports(c, s, [](const index::LibraryDb&, ExportState& exports, CommandInput&) {
      export_stop(exports);
      return answer_null();
    });
  });
  table.add("export_result", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_exports(c, s, [](const index::LibraryDb&, ExportState& exports, CommandInput&) {
      auto result = export_result(exports);
      if (!result) return answer_null();
      auto json = export_result_json(*result);
      if (!json.ok()) return answer_error(json.error());
      return CommandAnswer::result(*json);
    });
  });
  table.add("export_show", Sync, ReadsState, [](const CommandCall& c, const Services& s) {
    return with_exports(c, s, [](const index::LibraryDb&, ExportState& exports, CommandInput& in) {
      auto facilities = in.service<const PlatformFacilities>();
      if (in.failed()) return in.failure();
      return answer_status(export_show(*facilities, exports));
    });
  });
}

}  // namespace moxel::app
