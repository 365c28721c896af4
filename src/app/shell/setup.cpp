#include "app/shell/setup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/find/find_session.hpp"
#include "app/media/item_files.hpp"
#include "app/desktop/os_pictures.hpp"
#include "app/duplicates/duplicate_setup.hpp"
#include "app/export/export_job.hpp"
#include "app/import/import_state.hpp"
#include "app/import/import_tidy.hpp"
#include "app/folders/auto_rescans.hpp"
#include "app/folders/cloud_files.hpp"
#include "app/folders/network_rescan.hpp"
#include "app/runtime/recent_writes.hpp"
#include "app/places/geo_setup.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/state_services.hpp"
#include "app/share/clipboard_copies.hpp"
#include "app/share/onedrive_setup.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_sending.hpp"
#include "app/runtime/settings.hpp"
#include "app/scan/scan_services.hpp"
#include "app/sync/master_copy.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/shell/data_folder.hpp"
#include "app/models/model_setup.hpp"
#include "app/models/pipeline_setup.hpp"
#include "app/undo/undo_listener.hpp"
#include "core/clock.hpp"
#include "core/cloud_refs.hpp"
#include "core/cloud_waits.hpp"
#include "core/data_layout.hpp"
#include "core/disk_full.hpp"
#include "core/log.hpp"
#include "core/part_files.hpp"
#include "app/mosaic/mosaic_state.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "image/temp_files.hpp"
#include "image/thumbs.hpp"
#include "index/photo_listings.hpp"
#include "platform/clipboard.hpp"
#include "platform/cloud_clients.hpp"
#include "platform/mail_programs.hpp"
#include "platform/network_mounts.hpp"
#include "core/idle_memory.hpp"
#include "image/edits/edit_preview.hpp"

namespace moxel::app {

namespace {

constexpr std::uint64_t kRecentTaskMs = 3000;
constexpr auto kPerfReportPeriod = std::chrono::seconds(10);
constexpr auto kPruneDelay = std::chrono::seconds(60);
constexpr auto kIdleMemoryCheck = std::chrono::seconds(10);
constexpr auto kIdleBeforeRelease = std::chrono::seconds(30);

core::Status make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return core::core_error_from_errno(ec.value());
  if (!std::filesystem::is_directory(folder, ec)) return core::core_error_from_errno(ENOTDIR);
  return {};
}

// A worker that cannot be started ends the run, so set-up reports it instead of going on without.
core::Status start_kept_worker(RunningServices& services, core::WorkerThread::Body body) {
  MOXEL_ASSIGN_OR_RETURN(auto worker, core::WorkerThread::start(std::move(body)));
  services.keep_worker(std::move(worker));
  return {};
}

void perf_report_loop(const std::shared_ptr<core::ActivityTracker>& tracker, core::WorkerSignal& signal) {
  std::uint64_t last = 0;
  while (signal.wait_for(kPerfReportPeriod)) {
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

void prune_thumbnails_later(const std::filesystem::path& thumbs_dir, const std::shared_ptr<index::LibraryDb>& library,
                            core::WorkerSignal& signal) {
  // A program that ends within the delay prunes nothing.
  if (!signal.wait_for(kPruneDelay)) return;
  const image::PruneCount pruned = image::prune_thumbnails(
      thumbs_dir,
      [&library](
          const std::vector<image::PhotoVersion>& named) -> core::Result<std::optional<std::set<image::PhotoVersion>>> {
        std::vector<index::PhotoSizeMtime> asked;
        asked.reserve(named.size());
        for (const auto& version : named) asked.push_back({version.id, version.mtime, version.size});
        auto rows = index::current_photo_versions(*library, asked);
        if (!rows.ok()) return rows.error();
        if (!*rows) return std::optional<std::set<image::PhotoVersion>>();
        std::set<image::PhotoVersion> versions;
        for (const auto& row : **rows) versions.insert({row.id, row.mtime, row.size});
        return std::optional<std::set<image::PhotoVersion>>(std::move(versions));
      });
  if (pruned.files > 0)
    core::log_line("[thumbs] " + std::to_string(pruned.files) + " unused thumbnails deleted (" +
                   std::to_string(pruned.bytes / 1'000'000) + " MB)");
}

}  // namespace

void EarlyStops::add(std::function<void()> ask) {
  {
    core::MutexLock lock(asks_mutex_);
    if (!asked_) {
      asks_.push_back(std::move(ask));
      return;
    }
  }
  ask();
}

void EarlyStops::ask_all() {
  std::vector<std::function<void()>> asks;
  {
    core::MutexLock lock(asks_mutex_);
    asked_ = true;
    asks = std::move(asks_);
    asks_.clear();
  }
  for (const auto& ask : asks) ask();
}

void RunningServices::add_stop_step(std::function<void()> step) { stop_steps_.push_back(std::move(step)); }

void RunningServices::keep_worker(core::WorkerThread worker) {
  auto kept = std::make_shared<core::WorkerThread>(std::move(worker));
  add_stop_step([kept] { kept->stop(); });
}

void RunningServices::stop() {
  while (!stop_steps_.empty()) {
    auto step = std::move(stop_steps_.back());
    stop_steps_.pop_back();
    step();
  }
}

namespace {

// The thumbnail service, once what an earlier run left mid-write is gone (nothing writes there yet).
std::shared_ptr<image::ThumbService> start_thumbnails(RunningServices& services, const std::filesystem::path& data,
                                                      const std::filesystem::path& thumbs_dir,
                                                      const std::shared_ptr<index::LibraryDb>& library) {
  for (image::ThumbKind kind : image::kThumbKinds)
    image::remove_stale_temp_files(thumbs_dir / image::thumb_folder_name(kind));
  image::remove_stale_temp_files(core::data_layout::posters_folder(data));
  image::ThumbServiceParts parts;
  parts.maker = library_thumbnail_maker(library);
  auto thumb_service = std::make_shared<image::ThumbService>(image::start_thumb_service(
      thumbs_dir, static_cast<unsigned>(image::thumb_worker_count(core::processor_count())), std::move(parts)));
  services.add_stop_step([thumb_service] { thumb_service->stop(); });
  return thumb_service;
}

// The work of an ordinary start that goes on beside it: the first thumbnails, and the sweep of
// the temporaries that copies, exports, extractions and saves cut off by a kill left in the user's
// folders (a folder on a slow or missing drive must not hold the start).
core::Status start_first_thumbnails_and_part_sweep(RunningServices& services, const std::filesystem::path& data,
                                                   const std::shared_ptr<index::LibraryDb>& library,
                                                   const std::shared_ptr<image::ThumbService>& thumb_service) {
  MOXEL_RETURN_IF_ERROR(start_kept_worker(services, [library, thumb_service](core::WorkerSignal&) {
    prefetch_first_thumbnails(*library, *thumb_service);
  }));
  return start_kept_worker(services, [earlier = core::keep_part_folder_record(core::data_layout::part_folders_record(
                                          data))](core::WorkerSignal&) { core::sweep_part_folders(earlier); });
}

// What ends at the first ask of the end of the run, each by its own flag: the library's long
// statements, the analysis and the scans. Weak shares: the asks keep no service alive.
void ask_long_work_to_end_early(EarlyStops& early_stops, const std::shared_ptr<index::LibraryDb>& library,
                                const std::shared_ptr<analysis::AnalysisPipeline>& pipeline,
                                const std::shared_ptr<index::ScanState>& scan) {
  early_stops.add([held = std::weak_ptr<index::LibraryDb>(library)] {
    if (auto open = held.lock()) open->end_long_statements();
  });
  early_stops.add([held = std::weak_ptr<analysis::AnalysisPipeline>(pipeline)] {
    if (auto running = held.lock()) running->request_stop();
  });
  early_stops.add([held = std::weak_ptr<index::ScanState>(scan)] {
    if (auto state = held.lock()) state->scan_cancel.store(true);
  });
}

// The features' services over the desktop's own programs and stores, and the state of the
// features that keep some between commands.
void provide_desktop_services(Services& registry, const std::filesystem::path& data,
                              const std::shared_ptr<platform::StandinLog>& standin_log,
                              const index::LibraryDb& library) {
  registry.provide<FindSession>(std::make_shared<FindSession>());
  registry.provide<RememberedPlaces>(std::make_shared<RememberedPlaces>());
  registry.provide<OneDriveSlot>(std::make_shared<OneDriveSlot>());
  registry.provide<ClipboardService>(
      std::make_shared<ClipboardService>(ClipboardService{platform::make_clipboard(standin_log)}));
  registry.provide<CloudFiles>(
      std::make_shared<CloudFiles>(CloudFiles{platform::make_cloud_clients(standin_log, data)}));
  registry.provide<MailService>(std::make_shared<MailService>(
      MailService{platform::make_mail_programs(standin_log), make_mail_transport(library)}));
  registry.provide<desktop::DesktopService>(std::make_shared<desktop::DesktopService>(desktop::DesktopService{
      platform::make_desktop_pictures(data, standin_log), platform::make_daily_schedule(data, standin_log),
      platform::make_screen_saver(data, standin_log)}));
}

// The upkeep of an ordinary run: the performance report, the thumbnails of photos gone, and, once
// large work (edit previews, a collage, a mosaic, an e-mail) has been idle a while, giving back
// what the program no longer uses.
core::Status start_upkeep(RunningServices& services, const std::shared_ptr<core::ActivityTracker>& tracker,
                          const std::filesystem::path& thumbs_dir, const std::shared_ptr<index::LibraryDb>& library) {
  MOXEL_RETURN_IF_ERROR(
      start_kept_worker(services, [tracker](core::WorkerSignal& signal) { perf_report_loop(tracker, signal); }));
  MOXEL_RETURN_IF_ERROR(start_kept_worker(services, [thumbs_dir, library](core::WorkerSignal& signal) {
    prune_thumbnails_later(thumbs_dir, library, signal);
  }));
  add_idle_caches(library);
  return start_kept_worker(services, [](core::WorkerSignal& signal) {
    while (signal.wait_for(kIdleMemoryCheck)) release_idle_memory(std::chrono::steady_clock::now(), kIdleBeforeRelease);
  });
}

// The Inbox folder, made when missing.
core::Status make_inbox(const std::filesystem::path& inbox) {
  if (auto made = make_folder(inbox); !made.ok())
    return made.error().retold(core::ErrorKind::Io, "The Inbox folder cannot be made: " + made.error().detail());
  return {};
}

// The models' services, whose loaders stop with the run, and the slots of their statuses.
ModelServices start_models(RunningServices& services, const SetupContext& context,
                           const std::shared_ptr<index::LibraryDb>& library,
                           const std::shared_ptr<core::ActivityTracker>& tracker, analysis::PipelineHandle& pipeline) {
  services.search_status_slot = std::make_shared<StatusSlot>();
  services.face_status_slot = std::make_shared<StatusSlot>();
  ModelServices models =
      start_model_services({context.data_dir, context.saver_mode, library, context.events, tracker,
                            services.search_status_slot, services.face_status_slot, pipeline.pipeline(), nullptr});
  services.add_stop_step([models] {
    if (models.people_service) models.people_service->stop_loader();
    if (models.analysis_service) models.analysis_service->stop_loader();
  });
  return models;
}

// The activity feed over the tracker, the models' statuses and the cloud's fetches. Nothing
// measures the free space of the cloud cache's drive, so the low-disk notice never shows.
core::Status start_activity_feed(RunningServices& services, const std::shared_ptr<EventSink>& events,
                                 const std::shared_ptr<core::ActivityTracker>& tracker) {
  ActivitySources sources;
  sources.search_status = services.search_status_slot;
  sources.face_status = services.face_status_slot;
  sources.cloud_fetch_count = [] { return core::cloud_fetch_count(); };
  sources.cloud_waits = [] { return core::cloud_wait_snapshot(core::cloud_waits()); };
  services.activity_feed = std::make_unique<ActivityFeed>(events, tracker, std::move(sources));
  MOXEL_RETURN_IF_ERROR(services.activity_feed->start());
  services.add_stop_step([feed = services.activity_feed.get()] { feed->stop(); });
  return {};
}

}  // namespace

void add_idle_caches(const std::shared_ptr<index::LibraryDb>& library) {
  core::idle_memory().add_cache([] { image::edit_preview_cache().clear(); });
  core::idle_memory().add_cache([held = std::weak_ptr<index::LibraryDb>(library)] {
    if (auto open = held.lock()) open->release_cache_memory();
  });
}

void release_idle_memory(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration idle) {
  const std::uint64_t before = core::resident_bytes();
  const core::IdleRelease release = core::idle_memory().release_if_idle(now, idle);
  if (release == core::IdleRelease::None) return;
  const std::uint64_t after = core::resident_bytes();
  core::log_line(std::string(release == core::IdleRelease::Whole ? "[memory] idle: caches emptied and freed memory"
                                                                 : "[memory] idle: freed memory") +
                 " given back; the process holds " + std::to_string(before >> 20) + " MB before, " +
                 std::to_string(after >> 20) + " MB after");
}

namespace {

// The user hears when the data folder's disk fills up and when it has room again, and which disk
// that is.
void watch_data_folder_disk(RunningServices& services, const std::filesystem::path& data,
                            const std::shared_ptr<EventSink>& events) {
  core::set_data_folder_for_disk(data.string());
  core::data_folder_disk().set_listener([events](bool full) { emit_disk_full_notice(*events, full); });
  services.add_stop_step([] { core::data_folder_disk().set_listener({}); });
}

}  // namespace

core::Result<std::unique_ptr<RunningServices>> setup_app(const SetupContext& context,
                                                         const std::shared_ptr<EarlyStops>& early_stops) {
  auto services = std::make_unique<RunningServices>();
  const std::filesystem::path& data = context.data_dir;

  // The data folder and any missing parents; the folder and its databases private to the user.
  if (auto made = prepare_data_folder(data); !made.ok()) return made.error();

  // The library: read-write connection, migrations, then the read-only connection.
  auto opened = index::open_library_db(core::data_layout::library_db(data).string());
  if (!opened.ok()) return opened.error();
  auto library = std::make_shared<index::LibraryDb>(std::move(opened).value());

  install_undo_listener(*library, context.events);

  watch_data_folder_disk(*services, data, context.events);

  const DataFolders folders = DataFolders::under(data);
  const std::filesystem::path& thumbs_dir = folders.thumbs_dir;
  const std::shared_ptr<image::ThumbService> thumb_service = start_thumbnails(*services, data, thumbs_dir, library);

  // A missing, unreadable or malformed setting leaves the preset at its initial value.
  if (auto effort = index::get_setting(*library, core::kWorkEffort); effort.ok() && *effort)
    if (auto level = core::parse_perf_preset_setting(**effort)) core::set_perf_preset(*level);

  if (!context.saver_mode)
    MOXEL_RETURN_IF_ERROR(start_first_thumbnails_and_part_sweep(*services, data, library, thumb_service));
  // The shared GeoFetcher, the geocoding service over places.db (its error stops set-up) and the
  // tile service over data/tiles with two fetch threads.
  MOXEL_ASSIGN_OR_RETURN(GeoServices geo, start_geo_services(data, *library));
  services->add_stop_step([tiles = geo.tile_service] { tiles->stop(); });

  // Every reader of a file's content tells cloud placeholders apart by the platform's rules.
  core::install_cloud_file_rules(platform::make_cloud_file_rules(data));

  auto scan = std::make_shared<index::ScanState>();
  std::shared_ptr<std::atomic<bool>> scan_running(scan, &scan->scan_running);
  auto tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), kRecentTaskMs);

  auto pipeline_handle = start_pipeline(thumbs_dir, library, scan_running, context.events, tracker);
  services->add_stop_step([pipeline_handle] { pipeline_handle->stop_analysis_pipeline(); });

  const ModelServices models = start_models(*services, context, library, tracker, *pipeline_handle);
  auto duplicate_worker = start_duplicate_worker(library, scan_running, context.events, tracker, context.saver_mode);
  services->add_stop_step([duplicate_worker] {
    if (duplicate_worker) duplicate_worker->stop();
  });

  MOXEL_RETURN_IF_ERROR(start_activity_feed(*services, context.events, tracker));

  MOXEL_RETURN_IF_ERROR(make_inbox(folders.inbox_dir));

  // The lower modules' handles, one service per concern (app/runtime/state_services.hpp).
  const ScanService scans{scan, std::shared_ptr<std::atomic<bool>>(scan, &scan->scan_cancel), scan_running,
                          make_scan_events(context.events, tracker, library, thumb_service),
                          pipeline_handle->pipeline()};
  auto standin_log = std::make_shared<platform::StandinLog>(platform::standin_log_path(data));
  const PlatformFacilities facilities{standin_log, platform::make_desktop_files(standin_log),
                                      platform::make_password_store(standin_log)};

  // Each feature's own service, with the state it keeps and the jobs it runs. The state comes last,
  // the library last of all: commands wait for it, so a command that finds it finds the features'
  // services and the rest of the state too.
  Services& registry = *context.services;
  auto import = make_import_state(context.events, platform::make_drive_list(data));
  auto exports = std::make_shared<ExportState>();
  auto copy = std::make_shared<MasterCopy>();
  auto mosaic = make_mosaic_state(data);
  registry.provide<ImportState>(import);
  registry.provide<ExportState>(exports);
  registry.provide<MasterCopy>(copy);
  registry.provide<MosaicState>(mosaic);
  provide_desktop_services(registry, data, standin_log, *library);
  // The network-rescan interval; none in screen-saver mode, which rescans nothing.
  auto network_rescan = context.saver_mode ? nullptr : std::make_shared<NetworkRescanSetting>();
  registry.provide<NetworkRescanSetting>(network_rescan);
  registry.provide<DataFolders>(std::make_shared<DataFolders>(folders));
  registry.provide<ThumbnailService>(std::make_shared<ThumbnailService>(ThumbnailService{thumb_service}));
  registry.provide<ScanService>(std::make_shared<ScanService>(scans));
  registry.provide<AnalysisServices>(std::make_shared<AnalysisServices>(
      AnalysisServices{models.analysis_service, models.people_service, pipeline_handle, duplicate_worker}));
  registry.provide<ActivityService>(std::make_shared<ActivityService>(ActivityService{tracker}));
  registry.provide<PlatformFacilities>(std::make_shared<PlatformFacilities>(facilities));
  registry.provide<GeoServices>(std::make_shared<GeoServices>(geo));
  auto recent_writes = std::make_shared<RecentWrites>(std::make_shared<core::SystemClock>());
  registry.provide<RecentWrites>(recent_writes);
  // The shell has provided the event sink before the server started; this is the same sink.
  registry.provide<EventSink>(context.events);
  registry.provide<LibraryService>(std::make_shared<LibraryService>(LibraryService{library}));
  // Commands may start scans from here on.
  services->add_stop_step([scan] { index::stop_scan_threads(*scan); });
  if (early_stops) ask_long_work_to_end_early(*early_stops, library, pipeline_handle->pipeline(), scan);
  // And the jobs of the features: each feature's own are asked to stop and joined, before the
  // scans they queue and the services they use.
  services->add_stop_step([import] { stop_import_jobs(*import); });
  services->add_stop_step([exports] { stop_export_jobs(*exports); });
  services->add_stop_step([copy] { stop_master_copy_jobs(*copy); });
  services->add_stop_step([mosaic] { stop_mosaic_jobs(*mosaic); });

  // Import sources whose folder is gone are forgotten here, and Inbox folders of no open source
  // swept away (a sweep error is ignored).
  tidy_import_sources(ImportServices{library, folders, scans});

  // Saver mode ends set-up here, after logging its start and turning the main window into the
  // saver window.
  if (context.saver_mode) return services;

  MOXEL_RETURN_IF_ERROR(start_upkeep(*services, tracker, thumbs_dir, library));
  // Files that arrive in library folders while the program runs come into the library by themselves.
  AutoRescanServices rescans{library,
                             [](const std::string& path) { return platform::is_network_path(path); },
                             is_cloud_synced_folder,
                             on_cloud_mount,
                             make_scan_starter(*context.services),
                             recent_writes,
                             network_rescan};
  MOXEL_ASSIGN_OR_RETURN(std::shared_ptr<AutoRescans> auto_rescans, AutoRescans::start(std::move(rescans)));
  services->add_stop_step([auto_rescans]() mutable { auto_rescans.reset(); });
  return services;
}

}  // namespace moxel::app
