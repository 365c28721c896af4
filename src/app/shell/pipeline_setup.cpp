/*
 * Starts the analysis pipeline and connects it to the library through callbacks, so that the
 * pipeline's results reach the index functions. The links go into the configuration before it is
 * handed over, and the listener for the latest item is set on the started pipeline. The callbacks
 * share ownership of the library, which stays open as long as one of them exists.
 */
#include "app/shell/pipeline_setup.hpp"

#include "app/browse/library_records.hpp"
#include "app/shell/status_listeners.hpp"
#include "core/json_writer.hpp"
#include "index/live_photos.hpp"
#include "index/people/face_grouping.hpp"
#include "index/people/face_placing.hpp"
#include "index/people/faces.hpp"

namespace moxel::app {

namespace {

// The people store keeps the faces the pipeline finds.
analysis::PeopleLinks library_people_links(const std::shared_ptr<index::LibraryDb>& library) {
  analysis::PeopleLinks links;
  links.replace_faces = [library](std::int64_t photo_id, std::string_view face_version,
                                  const std::vector<analysis::FoundFace>& faces) {
    // The pipeline and the index each have their own FoundFace, so the faces are converted first.
    // The values are matched by position: swapping two of the same type would still compile.
    std::vector<index::FoundFace> stored;
    stored.reserve(faces.size());
    for (const auto& face : faces)
      stored.push_back({face.x, face.y, face.w, face.h, face.score, face.embedding, face.frame_ms});
    return index::replace_faces(*library, photo_id, face_version, stored);
  };
  links.assign_new_faces = [library](const std::vector<std::int64_t>& new_face_ids) -> core::Status {
    // The value of a successful placing is dropped; the pipeline learns only whether it failed.
    auto placed = index::assign_new_faces(*library, new_face_ids);
    if (!placed.ok()) return std::move(placed).error();
    return {};
  };
  links.group_unconfirmed_faces = [library]() -> core::Result<bool> {
    auto grouped = index::group_unconfirmed_faces(*library);
    if (!grouped.ok()) return std::move(grouped).error();
    // An outcome other than Done is answered as false, not as an error.
    return *grouped == index::GroupingOutcome::Done;
  };
  return links;
}

}  // namespace

std::string latest_item_json(const analysis::LatestItem& item) {
  return core::to_json(item);
}

std::shared_ptr<analysis::PipelineHandle> start_pipeline(const std::filesystem::path& thumbs_dir,
                                                         std::shared_ptr<index::LibraryDb> library,
                                                         std::shared_ptr<std::atomic<bool>> scan_running,
                                                         std::shared_ptr<EventSink> events,
                                                         std::shared_ptr<core::ActivityTracker> tracker) {
  // The lambda reads the flag at each call, so the pipeline can notice a scan that begins or ends
  // after this start.
  auto config = analysis::pipeline_config_perf_threads(analysis::pipeline_config_new(
      thumbs_dir, library, [scan_running] { return scan_running->load(); }));
  config.links.people = library_people_links(library);
  config.links.pair_live_photos = [library] { return index::pair_live_photos(*library); };
  // The configuration is moved away here, so links must be set above this line.
  auto handle = analysis::start_analysis_pipeline(std::move(config));
  handle->pipeline()->set_latest_listener(
      [events = std::move(events), tracker = std::move(tracker)](const analysis::LatestItem& item) {
        emit_analysis_latest(*events, *tracker, item.folder, latest_item_json(item));
      });
  return handle;
}

}  // namespace moxel::app
