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
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

// `run` is the id a finished `find_run` answered with; `find_show` refuses any id but the latest.
struct FindRunArgs {
  std::uint64_t run = 0;
  static constexpr auto json_fields() { return std::tuple{core::json_field("run", &FindRunArgs::run)}; }
};

struct FindMoreArgs {
  std::uint64_t run = 0;
  // A total counted from the best match, not a step: after a page of 50, asking for 100 shows the
  // first 100, the earlier 50 among them.
  std::uint64_t count = 0;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("run", &FindMoreArgs::run), core::json_field("count", &FindMoreArgs::count)};
  }
};

struct FindPeopleArgs {
  std::vector<std::string> names;
  // When true, only whole names match; otherwise the start of a word in a name is tried as a
  // second choice.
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
  // Caps how many pictures are scored, not how many matches are shown. Absent means no cap, and a
  // plan without a description ignores it.
  std::optional<std::uint64_t> limit;
  static constexpr auto json_fields() {
    return std::tuple{core::json_field("plan", &FindSearchArgs::plan),
                      core::json_field("limit", &FindSearchArgs::limit)};
  }
};

// The text commands answer a library failure with its user sentence too.
CommandAnswer answer_sentence(const core::CoreError& error) { return CommandAnswer::error(core::user_message(error)); }

// Answers before set-up, with the state error of the find's own service.
CommandAnswer find_cancel(const std::shared_ptr<const LibraryService>& library,
                          const std::shared_ptr<FindSession>& session, const NoArguments&) {
  // Both services are declared `Optional`, so either may be null here and has to be tested before
  // use.
  if (!library || !session) return CommandAnswer::error(state_error_text(FindSession::kServiceKey, "find_cancel"));
  // Only asks the run to end: the workers read this flag between pictures, so the answer does not
  // mean the run is over. Set while nothing runs, it has no effect, because the next `find_run`
  // clears it first.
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

CommandAnswer find_places(const LibraryService& library, const GeoServices& geo, RememberedPlaces& remembered,
                          const PlaceQuestionArgs& args) {
  if (!geo.geo_service)
    return CommandAnswer::error("Moxel couldn't look up \"" + core::shown_value(args.query) +
                                "\": the map service is not running.");
  auto found = find_places_blocking(*geo.geo_service, *library.library, args.query, args.lang);
  if (!found.ok()) return answer_error(found.error());
  // The outlines have to be remembered before the answer goes out: a plan carries only the keys of
  // the places, and `find_place_choice` rejects a key it can't look up.
  remembered.remember(found->outlines);
  return answer_value(found->places);
}

CommandAnswer find_prepare(const LibraryService& library, RememberedPlaces& remembered, FindSession& session,
                           const FindPlanArgs& args) {
  const index::LibraryDb& db = *library.library;
  const double secs_per_picture = session.read_secs_per_picture();
  // Works on a copy, so the lock on the places is not held during the database queries and a
  // `find_places` at the same time can't change the outlines under them.
  const PlaceMap places = remembered.clone();
  // The run picks its candidates through this same function, so the estimate counts the same
  // choice as long as the library and the places stay as they are.
  auto candidates = find_place_choice(db, places, args.plan);
  if (!candidates.ok()) return answer_sentence(candidates.error());
  auto counts = index::kind_counts_of_ids(db, *candidates);
  if (!counts.ok()) return answer_sentence(counts.error());
  // The first number covers every candidate and the second only the photos among them. The speed
  // is the one stored by the last run that scored enough pictures, or the starting value before
  // that.
  return answer_value(FindEstimate{candidates->size(), static_cast<std::uint64_t>(counts->first), secs_per_picture});
}

// Clears the busy flag on every way out of the run, a throw included.
class RunningFlag {
 public:
  // Takes over a flag the caller has already set and never sets it itself. Build it only after
  // winning the flag, or it would clear another run's.
  explicit RunningFlag(std::atomic<bool>& running) : running_(running) {}
  ~RunningFlag() { running_.store(false); }
  // A copy would clear the flag when the first of the two ends, while the run is still going.
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& running_;
};

CommandAnswer find_run(const LibraryService& library, const AnalysisServices& models, const DataFolders& folders,
                       RememberedPlaces& remembered, const std::shared_ptr<FindSession>& find_session,
                       const std::shared_ptr<EventSink>& events, const FindSearchArgs& args) {
  FindRunContext context;
  context.library = library.library;
  // A model kept loaded while the search is switched off is not offered.
  if (auto service = models.analysis_service)
    context.search_model = [service]() -> std::shared_ptr<analysis::SearchModel> {
      // Read when the run asks for the model, not when the command starts, so a switch made in
      // between counts. The null makes the run answer that the model is not ready.
      if (service->read_status().models == "off") return nullptr;
      return service->model_handle();
    };
  context.thumbs_dir = folders.thumbs_dir;
  context.session = find_session;
  context.places = remembered.clone();
  // The callback holds its own share of the sink, which keeps it alive for as long as the workers
  // may report. Without a sink the run goes unreported.
  if (events) context.progress = [events](StepProgress progress) { emit_event(*events, kFindProgressEvent, progress); };

  // The reference stays good to the end of the function: `context` shares ownership of the session
  // and is declared before `running`, so it is destroyed after the flag is cleared.
  FindSession& session = *context.session;
  // Reads and sets in one step, so of two calls at the same moment just one sees false. The loser
  // returns before a `RunningFlag` exists and so leaves the winner's flag alone.
  if (session.running.exchange(true)) return CommandAnswer::error(kFindBusy);
  // Cleared only once the run is won; done earlier, a refused second call would wipe out a cancel
  // meant for the run in progress.
  session.stop.store(false);
  RunningFlag running(session.running);
  auto result = run_find_search(context, args.plan, args.limit);
  if (!result.ok()) return answer_sentence(result.error());
  return answer_value(*result);
}

}  // namespace

void add_find_commands(CommandTable& table) {
  using enum CommandClass;
  using Library = const LibraryService;
  // The find's own services answer the state error under their own keys ("find", "job") once the
  // state is there, so they are asked for after it.
  declare_command_using<PlaceQuestionArgs, std::vector<FoundPlace>, Library, const GeoServices, RememberedPlaces>(
      table, "find_places", async_waiting_on(OutsideService::Places), find_places);
  declare_library_command<FindPeopleArgs, std::vector<FindPeopleResult>>(
      table, "find_people", Sync, [](const index::LibraryDb& db, const FindPeopleArgs& args) {
        return match_people_names(db, args.names, args.exact);
      });
  declare_command_using<FindPlanArgs, FindEstimate, Library, RememberedPlaces, FindSession>(
      table, "find_prepare", Async, find_prepare, ErrorForm::Text);
  // The run's context holds the session.
  declare_command_using<FindSearchArgs, FindResult, Library, const AnalysisServices, const DataFolders,
                        RememberedPlaces, Shared<FindSession>, Optional<EventSink>>(table, "find_run", Async, find_run,
                                                                                    ErrorForm::Text);
  declare_command_using<FindMoreArgs, std::uint64_t, Library, FindSession>(
      table, "find_more", Sync, [](Library& library, FindSession& session, const FindMoreArgs& args) {
        return page_find_results(*library.library, session, args.run, args.count);
      });
  declare_command_using<FindRunArgs, std::uint64_t, Library, FindSession>(
      table, "find_show", Sync, [](Library& library, FindSession& session, const FindRunArgs& args) {
        return show_find_results(*library.library, session, args.run);
      });
  declare_command_using<NoArguments, void, Optional<Library>, Optional<FindSession>>(table, "find_cancel", Sync,
                                                                                     find_cancel);
}

}  // namespace moxel::app
