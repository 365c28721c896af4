// The handles of the lower modules that every feature shares: the library database and its
// folders, the thumbnails, the scans, the analysis services, the geo services and the platform's
// facilities. Set-up builds it once and provides it under the key "state"; each feature's own state
// and jobs are a service of their own beside it. Every field is a shared handle or a path, so the
// whole of it can be copied into a job.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "analysis/pipeline/pipeline_state.hpp"
#include "core/activity_tracker.hpp"
#include "image/thumb_service.hpp"
#include "index/duplicates/duplicate_worker.hpp"
#include "index/library_db.hpp"
#include "index/scan/run_flag.hpp"
#include "index/scan/scan_run.hpp"
#include "platform/desktop_files.hpp"
#include "platform/password_store.hpp"
#include "platform/standins.hpp"

namespace moxel::geo {
struct GeoService;
class TileService;
}  // namespace moxel::geo

namespace moxel::analysis {
class AnalysisService;
class PeopleService;
}  // namespace moxel::analysis

namespace moxel::app {

class EventSink;
class RecentWrites;

struct SharedServices {
  static constexpr std::string_view kServiceKey = "state";

  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<image::ThumbService> thumb_service;
  std::filesystem::path posters_dir;
  std::filesystem::path faces_dir;
  // The scan flag, the cancel flag and the scan queue; the two flags are also shared on their own.
  std::shared_ptr<index::ScanState> scan;
  std::shared_ptr<std::atomic<bool>> scan_cancel;   // inside `scan`
  std::shared_ptr<std::atomic<bool>> scan_running;  // inside `scan`
  std::shared_ptr<index::ScanEvents> scan_events;
  std::shared_ptr<analysis::AnalysisService> analysis_service;
  std::shared_ptr<analysis::PeopleService> people_service;
  std::shared_ptr<analysis::PipelineHandle> pipeline_handle;
  // Where scans hand new and changed files; null while no pipeline runs.
  std::shared_ptr<index::AnalysisJobSink> analysis_jobs;
  std::shared_ptr<index::DuplicateWorkerControl> duplicate_worker;
  std::shared_ptr<core::ActivityTracker> activity_tracker;
  std::filesystem::path thumbs_dir;
  std::filesystem::path inbox_dir;
  std::filesystem::path data_dir;
  // Where commands send their events (saved pictures announce themselves).
  std::shared_ptr<EventSink> events;
  // The program's own writes, so that saving a picture does not wake the automatic rescans.
  std::shared_ptr<RecentWrites> recent_writes;
  std::shared_ptr<geo::GeoService> geo_service;
  std::shared_ptr<geo::TileService> tile_service;
  // What the recording stand-ins of this run were asked (the file is read back by tests).
  std::shared_ptr<platform::StandinLog> standin_log;
  std::shared_ptr<platform::DesktopFiles> desktop_files;
  std::shared_ptr<const platform::PasswordStore> password_store;
};

}  // namespace moxel::app
