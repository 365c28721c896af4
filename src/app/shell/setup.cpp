#include "app/shell/setup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/clock.hpp"
#include "core/cloud_refs.hpp"
#include "core/perf_presets.hpp"

namespace moxel::app {

namespace {

constexpr std::uint64_t kRecentTaskMs = 3000;

core::Status make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::CoreError::io(core::os_error_text(ec.value()));
  if (!std::filesystem::is_directory(folder, ec)) return core::CoreError::io(core::os_error_text(ENOTDIR));
  return {};
}

}  // namespace

std::size_t thumb_worker_count(std::size_t processors) {
  const std::size_t cores = processors == 0 ? 4 : processors;
  return std::clamp<std::size_t>(cores - 1, 2, 6);
}

bool analysis_option_on(const std::optional<std::string>& stored) { return !stored || *stored != "0"; }

core::Result<std::unique_ptr<RunningServices>> setup_app(const SetupContext& context) {
  auto services = std::make_unique<RunningServices>();
  const std::filesystem::path& data = context.data_dir;

  // The data folder and any missing parents.
  if (auto made = make_folder(data); !made.ok()) return made.error();

  // The library database opens here (moxel.db, read-write then read-only), and the undo
  // listener goes onto it at once, so that every recorded change sends "undo-event".

  // The thumbnail service over data/thumbs starts here with this many workers.
  [[maybe_unused]] const std::size_t thumb_workers = thumb_worker_count(core::processor_count());

  // The effort preset comes from the "work.effort" setting (core::parse_perf_preset_setting)
  // once the library is open; until then the preset keeps its initial value.

  // Not in saver mode: the prefetch of the first 500 thumbnails.
  // The shared GeoFetcher, the geocoding service over places.db (its error stops set-up) and the
  // tile service over data/tiles with two fetch threads.

  auto scan_running = std::make_shared<std::atomic<bool>>(false);
  auto tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), kRecentTaskMs);

  // The analysis pipeline (its BusyCheck reads scan_running) and its latest-item listener.

  services->search_status_slot = std::make_shared<StatusSlot>();
  services->face_status_slot = std::make_shared<StatusSlot>();

  // Analysis options: both off in saver mode, else analysis_option_on of "analysis.tags" and
  // "analysis.faces". The search-model and face-model services start here with them, their
  // status listeners writing the slots above; then the duplicate worker (off in saver mode).

  ActivitySources sources;
  sources.search_status = services->search_status_slot;
  sources.face_status = services->face_status_slot;
  sources.cloud_fetch_count = [] { return core::cloud_fetch_count(); };
  // The free space of the cloud cache's drive and the cloud-wait snapshot join with the index
  // module; until then the low-disk notice never shows and no cloud wait is listed.
  services->activity_feed = std::make_unique<ActivityFeed>(context.events, tracker, std::move(sources));
  services->activity_feed->start();

  const std::filesystem::path inbox = data / "inbox";
  if (auto made = make_folder(inbox); !made.ok())
    return core::CoreError::io("The Inbox folder cannot be made: " + made.error().detail());

  // FoundPlaces and FindSession are managed here.

  auto state = std::make_shared<AppState>();
  state->posters_dir = data / "posters";
  state->faces_dir = data / "faces";
  state->scan_cancel = std::make_shared<std::atomic<bool>>(false);
  state->scan_running = scan_running;
  state->scan_queue = std::make_shared<ScanQueue>();
  state->activity_tracker = tracker;
  state->thumbs_dir = data / "thumbs";
  state->inbox_dir = inbox;
  state->data_dir = data;
  context.state_slot->store_app_state(state);

  // Import sources whose folder is gone are forgotten here, and Inbox folders of no open source
  // swept away (a sweep error is ignored).

  // Saver mode ends set-up here, after logging its start and turning the main window into the
  // saver window. Otherwise the performance report, the thumbnail clean-up and the automatic
  // rescans start here.
  return services;
}

}  // namespace moxel::app
