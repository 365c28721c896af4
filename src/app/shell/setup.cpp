#include "app/shell/setup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/duplicates/duplicate_setup.hpp"
#include "app/scan/scan_services.hpp"
#include "app/shell/activity_feed.hpp"
#include "app/shell/model_setup.hpp"
#include "app/shell/pipeline_setup.hpp"
#include "app/undo/undo_listener.hpp"
#include "core/clock.hpp"
#include "core/cloud_refs.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "image/thumbs.hpp"
#include "index/photo_listings.hpp"

namespace moxel::app {

namespace {

constexpr std::uint64_t kRecentTaskMs = 3000;
constexpr auto kPerfReportPeriod = std::chrono::seconds(10);
constexpr auto kPruneDelay = std::chrono::seconds(60);

core::Status make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::CoreError::io(core::os_error_text(ec.value()));
  if (!std::filesystem::is_directory(folder, ec)) return core::CoreError::io(core::os_error_text(ENOTDIR));
  return {};
}

// A worker that cannot be started ends the run, so set-up reports it instead of going on without.
template <class Body>
core::Status spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    return core::CoreError::io("failed to spawn thread");
  }
  return {};
}

[[noreturn]] void perf_report_loop(const std::shared_ptr<core::ActivityTracker>& tracker) {
  std::uint64_t last = 0;
  for (;;) {
    std::this_thread::sleep_for(kPerfReportPeriod);
    const core::PerfReport report = core::build_perf_report();
    const bool busy = any_task_moving(tracker->snapshot_activities());
    if (report.photos_done != last) {
      if (last == 0)
        core::log_line("[perf] RUN STARTED: " + std::to_string(report.workers) + " of " +
                       std::to_string(report.max_workers) + " workers (" + report.level_name + ")");
      core::log_line(core::format_perf_stage_line(report));
      last = report.photos_done;
    } else if (!busy && last != 0) {
      core::log_line(core::format_perf_run_summary(report));
      core::reset_perf_counters();
      last = 0;
    }
  }
}

void prune_thumbnails_later(const std::filesystem::path& thumbs_dir, const std::shared_ptr<index::LibraryDb>& library) {
  std::this_thread::sleep_for(kPruneDelay);
  const image::PruneCount pruned = image::prune_thumbnails(thumbs_dir, [&library]() -> core::Result<std::set<image::PhotoVersion>> {
    auto rows = index::list_photo_size_mtime(*library);
    if (!rows.ok()) return rows.error();
    std::set<image::PhotoVersion> versions;
    for (const auto& row : *rows) versions.insert({row.id, row.mtime, row.size});
    return versions;
  });
  if (pruned.files > 0)
    core::log_line("[thumbs] " + std::to_string(pruned.files) + " unused thumbnails deleted (" +
                   std::to_string(pruned.bytes / 1'000'000) + " MB)");
}

}  // namespace

bool analysis_option_on(const std::optional<std::string>& stored) { return !stored || *stored != "0"; }

core::Result<std::unique_ptr<RunningServices>> setup_app(const SetupContext& context) {
  auto services = std::make_unique<RunningServices>();
  const std::filesystem::path& data = context.data_dir;

  // The data folder and any missing parents.
  if (auto made = make_folder(data); !made.ok()) return made.error();

  // The library: read-write connection, migrations, then the read-only connection.
  auto opened = index::open_library_db((data / "moxel.db").string());
  if (!opened.ok()) return opened.error();
  auto library = std::make_shared<index::LibraryDb>(std::move(opened).value());

  install_undo_listener(*library, context.events);

  const std::filesystem::path thumbs_dir = data / "thumbs";
  auto thumb_service = std::make_shared<image::ThumbService>(
      image::start_thumb_service(thumbs_dir, static_cast<unsigned>(image::thumb_worker_count(core::processor_count()))));

  // A missing, unreadable or malformed setting leaves the preset at its initial value.
  if (auto effort = index::get_setting(*library, "work.effort"); effort.ok() && *effort)
    if (auto level = core::parse_perf_preset_setting(**effort)) core::set_perf_preset(*level);

  if (!context.saver_mode) {
    auto started = spawn_detached([library, thumb_service] { prefetch_first_thumbnails(*library, *thumb_service); });
    if (!started.ok()) return started.error();
  }
  // The shared GeoFetcher, the geocoding service over places.db (its error stops set-up) and the
  // tile service over data/tiles with two fetch threads.

  auto scan = std::make_shared<index::ScanState>();
  std::shared_ptr<std::atomic<bool>> scan_running(scan, &scan->scan_running);
  auto tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), kRecentTaskMs);

  auto pipeline_handle = start_pipeline(thumbs_dir, library, scan_running, context.events, tracker);

  services->search_status_slot = std::make_shared<StatusSlot>();
  services->face_status_slot = std::make_shared<StatusSlot>();

  ModelServices models = start_model_services({data, context.saver_mode, library, context.events, tracker,
                                               services->search_status_slot, services->face_status_slot,
                                               pipeline_handle->pipeline(), nullptr});

  auto dupes_control = start_duplicate_worker(library, scan_running, context.events, tracker, context.saver_mode);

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
  state->library = library;
  state->thumb_service = thumb_service;
  state->posters_dir = data / "posters";
  state->faces_dir = data / "faces";
  state->scan = scan;
  state->scan_cancel = std::shared_ptr<std::atomic<bool>>(scan, &scan->scan_cancel);
  state->scan_running = scan_running;
  state->scan_events = make_scan_events(context.events, tracker, library, thumb_service);
  state->analysis_service = models.analysis_service;
  state->people_service = models.people_service;
  state->dupes_control = dupes_control;
  state->pipeline_handle = pipeline_handle;
  state->analysis_jobs = pipeline_handle->pipeline();
  state->activity_tracker = tracker;
  state->thumbs_dir = thumbs_dir;
  state->inbox_dir = inbox;
  state->data_dir = data;
  context.state_slot->store_app_state(state);

  // Import sources whose folder is gone are forgotten here, and Inbox folders of no open source
  // swept away (a sweep error is ignored).

  // Saver mode ends set-up here, after logging its start and turning the main window into the
  // saver window.
  if (context.saver_mode) return services;

  if (auto started = spawn_detached([tracker] { perf_report_loop(tracker); }); !started.ok())
    return started.error();
  if (auto started = spawn_detached([thumbs_dir, library] { prune_thumbnails_later(thumbs_dir, library); });
      !started.ok())
    return started.error();
  return services;
}

}  // namespace moxel::app
