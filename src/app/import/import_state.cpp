#include "app/import/import_state.hpp"

#include <utility>

#include "core/log.hpp"

namespace moxel::app {

std::shared_ptr<ImportState> make_import_state(std::shared_ptr<EventSink> events,
                                               std::shared_ptr<const platform::DriveList> drives) {
  auto state = std::make_shared<ImportState>();
  state->events = std::move(events);
  state->drives = std::move(drives);
  return state;
}

void import_stop(ImportState& import) {
  index::run_flag_request_stop(import.keep);
  import.reading.request_stop();
  import.extracting.request_stop();
}

void stop_import_jobs(ImportState& import) {
  // Each job watches a flag of its own; the slots let no new read or extraction in (the end of an
  // extraction starts a read) while the group waits for the ones running.
  import.reading.close();
  import.extracting.close();
  index::run_flag_request_stop(import.keep);
  import.jobs.stop();
}

bool start_import_job(ImportState& import, std::string_view what, std::function<void()> body) {
  auto started = import.jobs.start([body = std::move(body)](core::WorkerSignal&) { body(); });
  if (started.ok()) return true;
  core::log_failure("[import] starting the " + std::string(what), started.error());
  return false;
}

}  // namespace moxel::app
