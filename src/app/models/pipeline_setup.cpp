/*
 * Configures the analysis pipeline over the library and the thumbnail folder, starts it, then
 * attaches the listener for its latest item and returns the handle.
 */
#include "app/models/pipeline_setup.hpp"

#include "analysis/library_adapters.hpp"
#include "app/browse/library_records.hpp"
#include "app/activity/status_listeners.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

std::shared_ptr<analysis::PipelineHandle> start_pipeline(const std::filesystem::path& thumbs_dir,
                                                         const std::shared_ptr<index::LibraryDb>& library,
                                                         const std::shared_ptr<std::atomic<bool>>& scan_running,
                                                         std::shared_ptr<EventSink> events,
                                                         std::shared_ptr<core::ActivityTracker> tracker) {
  // The lambda shares ownership of the scan flag and loads it at each call, so the pipeline sees
  // the current state and not the one at start.
  auto config = analysis::pipeline_config_perf_threads(
      analysis::pipeline_config_new(thumbs_dir, library, [scan_running] { return scan_running->load(); }));
  // The library links have to be set before the configuration is moved into the start call.
  config.links.people = analysis::library_people_links(library);
  config.links.pair_live_photos = analysis::library_live_photo_pairing(library);
  auto handle = analysis::start_analysis_pipeline(std::move(config));
  handle->pipeline()->set_latest_listener(
      [events = std::move(events), tracker = std::move(tracker)](const analysis::LatestItem& item) {
        emit_analysis_latest(*events, *tracker, item);
      });
  return handle;
}

}  // namespace moxel::app
