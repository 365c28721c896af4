// The model services as the front end steers them: their status records, the pause switch and
// the retry of a failed load.
#include "app/browse/library_records.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "app/dispatch/command_frame.hpp"
#include "app/people/people_records.hpp"
#include "app/shell/model_setup.hpp"

namespace moxel::app {

using namespace dispatch;

namespace {

// What a service that set-up has not made reports.
template <class Status>
Status off_status() {
  Status status;
  status.models = "off";
  return status;
}

CommandAnswer analysis_status(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  if (!state->analysis_service) return answer_value(off_status<analysis::AnalysisStatus>());
  return answer_value(state->analysis_service->read_status());
}

CommandAnswer people_status(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  if (!state->people_service) return answer_value(off_status<analysis::PeopleStatus>());
  return answer_value(state->people_service->read_status());
}

CommandAnswer analysis_set_paused(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  bool paused = false;
  in.required("paused", paused);
  if (in.failed()) return in.failure();
  // One switch for all background work: both model services, then the duplicate worker.
  if (state->analysis_service) state->analysis_service->set_paused(paused);
  if (state->people_service) state->people_service->set_paused(paused);
  if (state->duplicate_worker) index::set_duplicate_worker_paused(*state->duplicate_worker, paused);
  return answer_null();
}

CommandAnswer analysis_retry(const CommandCall& call, const AppStateSlot& slot) {
  CommandInput in(call, slot);
  auto state = in.state();
  if (in.failed()) return in.failure();
  retry_model_services(*state);
  return answer_null();
}

}  // namespace

void add_model_commands(CommandTable& table) {
  using enum CommandClass;
  using enum StateNeed;
  table.add("analysis_status", Sync, ReadsState, analysis_status);
  table.add("people_status", Sync, ReadsState, people_status);
  table.add("analysis_set_paused", Sync, ReadsState, analysis_set_paused);
  table.add("analysis_retry", Sync, ReadsState, analysis_retry);
}

}  // namespace moxel::app
