// The find commands: people and places before a plan, its estimate and run, and the pages of the
// latest run's results in the Found filter.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state_services.hpp"
#include "analysis/model_services.hpp"
#include "app/runtime/declared_command.hpp"
#include "app/runtime/state_command.hpp"
#include "app/find/find_results.hpp"
#include "app/find/find_run.hpp"
#include "app/find/find_session.hpp"
#include "app/runtime/event_sink.hpp"
#include "index/picks.hpp"

namespace moxel::app {

namespace {

struct FindRunArgs {
  std::uint64_t run = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("run", &FindRunArgs::run)}; }
};

struct FindMoreArgs {
  std::uint64_t run = 0;
  std::uint64_t count = 0;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("run", &FindMoreArgs::run), core::json_field("count", &FindMoreArgs::count)};
  }
};

struct FindPeopleArgs {
  std::vector<std::string> names;
  bool exact = false;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("names", &FindPeopleArgs::names),
                      core::json_field("exact", &FindPeopleArgs::exact)};
  }
};

struct FindPlanArgs {
  FindPlan plan;
  static constexpr auto json_fields() { return std::tuple{core::json_field("plan", &FindPlanArgs::plan)}; }
};

struct FindSearchArgs {
  FindPlan plan;
  std::optional<std::uint64_t> limit;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("plan", &FindSearchArgs::plan),
                      core::json_field("limit", &FindSearchArgs::limit)};
  }
};

// The state error for the find's own services, which set-up provides with the state.
std::optional<CommandAnswer> missing_find_state(bool state, const CommandInput& in, std::string_view key,
                                                std::string_view command) {
  if (!state) return std::nullopt;  // the input already holds the state error
  if ((key == "job" && !in.find<FindSession>()) || (key == "find" && !in.find<RememberedPlaces>()))
    return CommandAnswer::error(state_error_text(key, command));
  return std::nullopt;
}

// A find command whose body uses the state's services `Used` and the find's own services that
// `keys` name ("find", "job"): `body` is `(Used&..., in, args)`.
template <class Args, class Answer, class... Used, class Body>
void declare_find_command(CommandTable& table, std::string_view name, CommandClass kind,
                          std::initializer_list<std::string_view> keys, Body body,
                          ErrorForm form = ErrorForm::Sentence) {
  const std::vector<std::string_view> needed(keys);
  declare_command<Args, Answer>(
      table, name, kind, StateNeed::ReadsState,
      [name, needed, body](CommandInput& in, const Args& args) -> CommandAnswer {
        // Braces ask in the order named.
        std::tuple<std::shared_ptr<Used>...> used{in.service<Used>()...};
        const bool state = std::apply([](const auto&... service) { return (... && (service != nullptr)); }, used);
        for (std::string_view key : needed)
          if (auto missing = missing_find_state(state, in, key, name)) return *missing;
        if (in.failed()) return in.failure();
        return std::apply([&](const auto&... service) { return answer_as<Answer>(body(*service..., in, args)); }, used);
      },
      form);
}

// The text commands answer a library failure with its user sentence too.
CommandAnswer answer_sentence(const core::CoreError& error) { return CommandAnswer::error(core::user_message(error)); }

CommandAnswer find_cancel(CommandInput& in) {
  auto session = in.find<FindSession>();
  if (!in.find<const LibraryService>() || !session) return CommandAnswer::error(state_error_text("job", "find_cancel"));
  session->stop.store(true);
  return answer_null();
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
  auto library = in.service<const LibraryService>();
  auto geo = in.service<const GeoServices>();
  auto remembered = in.find<RememberedPlaces>();
  if (library && geo && !remembered) return CommandAnswer::error(state_error_text("find", "find_places"));
  if (in.failed()) return in.failure();
  if (!geo->geo_service)
    return CommandAnswer::error("Moxel couldn't look up \"" + args.query + "\": the map service is not running.");
  auto found = find_places_blocking(*geo->geo_service, *library->library, args.query, args.lang);
  if (!found.ok()) return answer_error(found.error());
  remembered->remember(found->outlines);
  return answer_value(found->places);
}

CommandAnswer find_prepare(const LibraryService& library, const CommandInput& in, const FindPlanArgs& args) {
  const index::LibraryDb& db = *library.library;
  const double secs_per_picture = in.find<FindSession>()->read_secs_per_picture();
  const PlaceMap places = in.find<RememberedPlaces>()->clone();
  auto candidates = find_place_choice(db, places, args.plan);
  if (!candidates.ok()) return answer_sentence(candidates.error());
  auto counts = index::kind_counts_of_ids(db, *candidates);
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

CommandAnswer find_run(const LibraryService& library, const AnalysisServices& models, const DataFolders& folders,
                       const CommandInput& in, const FindSearchArgs& args) {
  FindRunContext context;
  context.library = library.library;
  // A model kept loaded while the search is switched off is not offered.
  if (auto service = models.analysis_service)
    context.search_model = [service]() -> std::shared_ptr<analysis::SearchModel> {
      if (service->read_status().models == "off") return nullptr;
      return service->model_handle();
    };
  context.thumbs_dir = folders.thumbs_dir;
  context.session = in.find<FindSession>();
  context.places = in.find<RememberedPlaces>()->clone();
  if (auto events = in.find<EventSink>())
    context.progress = [events](StepProgress progress) { emit_event(*events, kFindProgressEvent, progress); };

  FindSession& session = *context.session;
  if (session.running.exchange(true)) return CommandAnswer::error(kFindBusy);
  session.stop.store(false);
  RunningFlag running(session.running);
  auto result = run_find_search(context, args.plan, args.limit);
  if (!result.ok()) return answer_sentence(result.error());
  return answer_value(*result);
}

}  // namespace

void add_find_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  declare_command<PlaceQuestionArgs, std::vector<FoundPlace>>(table, "find_places", Async, ReadsState, find_places);
  declare_library_command<FindPeopleArgs, std::vector<FindPeopleResult>>(
      table, "find_people", Sync, [](const index::LibraryDb& db, const FindPeopleArgs& args) {
        return match_people_names(db, args.names, args.exact);
      });
  using Library = const LibraryService;
  declare_find_command<FindPlanArgs, FindEstimate, Library>(table, "find_prepare", Async, {"find", "job"}, find_prepare,
                                                            ErrorForm::Text);
  declare_find_command<FindSearchArgs, FindResult, Library, const AnalysisServices, const DataFolders>(
      table, "find_run", Async, {"find", "job"}, find_run, ErrorForm::Text);
  declare_find_command<FindMoreArgs, std::uint64_t, Library>(
      table, "find_more", Sync, {"job"}, [](Library& library, const CommandInput& in, const FindMoreArgs& args) {
        return page_find_results(*library.library, *in.find<FindSession>(), args.run, args.count);
      });
  declare_find_command<FindRunArgs, std::uint64_t, Library>(
      table, "find_show", Sync, {"job"}, [](Library& library, const CommandInput& in, const FindRunArgs& args) {
        return show_find_results(*library.library, *in.find<FindSession>(), args.run);
      });
  declare_command<NoArguments, void>(table, "find_cancel", Sync, NoState, find_cancel);
}

}  // namespace moxel::app
