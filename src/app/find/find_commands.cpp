// The find commands: people and places before a plan, its estimate and run, and the pages of the
// latest run's results in the Found filter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/shared_services.hpp"
#include "analysis/model_services.hpp"
#include "app/runtime/declared_command.hpp"
#include "app/find/find_results.hpp"
#include "app/find/find_run.hpp"
#include "app/find/find_session.hpp"
#include "app/runtime/event_sink.hpp"
#include "index/picks.hpp"

namespace moxel::app {

namespace {

// The state error for the find's own services, which set-up provides with the state.
std::optional<CommandAnswer> missing_find_state(const std::shared_ptr<const SharedServices>& state,
                                                const Services& services, std::string_view key,
                                                std::string_view command) {
  if (!state) return std::nullopt;  // the input already holds the state error
  if ((key == "job" && !services.find<FindSession>()) || (key == "find" && !services.find<RememberedPlaces>()))
    return CommandAnswer::error(state_error_text(key, command));
  return std::nullopt;
}

// The text commands answer a library failure with its user sentence too.
CommandAnswer answer_sentence(const core::CoreError& error) { return CommandAnswer::error(core::user_message(error)); }

CommandAnswer find_cancel(const CommandCall& call, const Services& slot) {
  auto session = slot.find<FindSession>();
  if (!slot.find<const SharedServices>() || !session) return CommandAnswer::error(state_error_text("job", call.name));
  session->stop.store(true);
  return answer_null();
}

CommandAnswer find_show(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (auto missing = missing_find_state(state, slot, "job", call.name)) return *missing;
  std::uint64_t run = 0;
  in.required("run", run);
  if (in.failed()) return in.failure();
  return answer_result(show_find_results(*state->library, *slot.find<FindSession>(), run));
}

CommandAnswer find_more(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (auto missing = missing_find_state(state, slot, "job", call.name)) return *missing;
  std::uint64_t run = 0, count = 0;
  in.required("run", run).required("count", count);
  if (in.failed()) return in.failure();
  return answer_result(page_find_results(*state->library, *slot.find<FindSession>(), run, count));
}

CommandAnswer find_people(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  std::vector<std::string> names;
  bool exact = false;
  in.required("names", names).required("exact", exact);
  if (in.failed()) return in.failure();
  return answer_result(match_people_names(*state->library, names, exact));
}

struct PlaceQuestionArgs {
  std::string query;
  std::string lang;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("query", &PlaceQuestionArgs::query),
                      core::json_field("lang", &PlaceQuestionArgs::lang)};
  }
};

CommandAnswer find_places(CommandInput& in, const PlaceQuestionArgs& args) {
  auto state = in.service<const SharedServices>();
  auto remembered = in.find<RememberedPlaces>();
  if (state && !remembered) return CommandAnswer::error(state_error_text("find", "find_places"));
  if (in.failed()) return in.failure();
  if (!state->geo_service)
    return CommandAnswer::error("Moxel couldn't look up \"" + args.query + "\": the map service is not running.");
  auto found = find_places_blocking(*state->geo_service, *state->library, args.query, args.lang);
  if (!found.ok()) return answer_error(found.error());
  remembered->remember(found->outlines);
  return answer_value(found->places);
}

CommandAnswer find_prepare(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (auto missing = missing_find_state(state, slot, "find", call.name)) return *missing;
  if (auto missing = missing_find_state(state, slot, "job", call.name)) return *missing;
  FindPlan plan;
  in.required("plan", plan);
  if (in.failed()) return in.failure();
  const double secs_per_picture = slot.find<FindSession>()->read_secs_per_picture();
  const PlaceMap places = slot.find<RememberedPlaces>()->clone();
  auto candidates = find_place_choice(*state->library, places, plan);
  if (!candidates.ok()) return answer_sentence(candidates.error());
  auto counts = index::kind_counts_of_ids(*state->library, *candidates);
  if (!counts.ok()) return answer_sentence(counts.error());
  return answer_value(FindEstimate{candidates->size(), static_cast<std::uint64_t>(counts->first), secs_per_picture});
}

// Clears the busy flag on every way out of the run, a throw included.
class RunningFlag {
 public:
  explicit RunningFlag(std::atomic<bool>& running) : running_(running) {}
  ~RunningFlag() { running_.store(false); }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& running_;
};

CommandAnswer find_run(const CommandCall& call, const Services& slot) {
  CommandInput in(call, slot);
  auto state = in.service<const SharedServices>();
  if (auto missing = missing_find_state(state, slot, "find", call.name)) return *missing;
  if (auto missing = missing_find_state(state, slot, "job", call.name)) return *missing;
  FindPlan plan;
  std::optional<std::uint64_t> limit;
  in.required("plan", plan).optional("limit", limit);
  if (in.failed()) return in.failure();

  FindRunContext context;
  context.library = state->library;
  // A model kept loaded while the search is switched off is not offered.
  if (auto service = state->analysis_service)
    context.search_model = [service]() -> std::shared_ptr<analysis::SearchModel> {
      if (service->read_status().models == "off") return nullptr;
      return service->model_handle();
    };
  context.thumbs_dir = state->thumbs_dir;
  context.session = slot.find<FindSession>();
  context.places = slot.find<RememberedPlaces>()->clone();
  if (auto events = state->events)
    context.progress = [events](StepProgress progress) { emit_event(*events, kFindProgressEvent, progress); };

  FindSession& session = *slot.find<FindSession>();
  if (session.running.exchange(true)) return CommandAnswer::error(kFindBusy);
  session.stop.store(false);
  RunningFlag running(session.running);
  auto result = run_find_search(context, plan, limit);
  if (!result.ok()) return answer_sentence(result.error());
  return answer_value(*result);
}

}  // namespace

void add_find_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_command<PlaceQuestionArgs, std::vector<FoundPlace>>(table, "find_places", Async, ReadsState, find_places);
  table.add("find_people", Sync, ReadsState, find_people);
  table.add("find_prepare", Async, ReadsState, ErrorForm::Text, find_prepare);
  table.add("find_run", Async, ReadsState, ErrorForm::Text, find_run);
  table.add("find_more", Sync, ReadsState, find_more);
  table.add("find_show", Sync, ReadsState, find_show);
  table.add("find_cancel", Sync, NoState, find_cancel);
}

}  // namespace moxel::app
