// The application state: built once by set-up, shared by every command, route and listener.
// Every field is a shared handle or a path, so the whole state can be copied. Services join it
// as their modules land; each keeps its place in the order below.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/activity_tracker.hpp"
#include "image/thumb_service.hpp"
#include "index/library_db.hpp"
#include "index/scan/dupes_worker.hpp"

namespace moxel::analysis {
class AnalysisService;
class PeopleService;
}  // namespace moxel::analysis

namespace moxel::app {

// Folder ids waiting for the running scan, and whether it still takes additions.
struct ScanQueue {
  std::mutex queue_mutex;  // guards both fields
  std::vector<std::int64_t> folder_ids;
  bool open = false;
};

struct AppState {
  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<image::ThumbService> thumb_service;
  // tile_service and geo_service (geo module).
  std::filesystem::path posters_dir;
  std::filesystem::path faces_dir;
  // password_store and mail_transport (platform credential store, mail module).
  std::shared_ptr<std::atomic<bool>> scan_cancel;
  std::shared_ptr<std::atomic<bool>> scan_running;
  std::shared_ptr<ScanQueue> scan_queue;
  std::shared_ptr<analysis::AnalysisService> analysis_service;
  std::shared_ptr<analysis::PeopleService> people_service;
  // pipeline_handle (analysis module).
  std::shared_ptr<index::DupesControl> dupes_control;
  // master_copy (index module's RunFlag).
  std::shared_ptr<core::ActivityTracker> activity_tracker;
  // mosaic_state, import_state, export_state (their feature modules).
  std::filesystem::path thumbs_dir;
  std::filesystem::path inbox_dir;

  // Not a field of the shared design, but every later step needs it.
  std::filesystem::path data_dir;
};

// Where set-up hands the state over. Empty until then, and never replaced after.
class AppStateSlot {
 public:
  void store_app_state(std::shared_ptr<const AppState> state);
  std::shared_ptr<const AppState> app_state() const;

 private:
  mutable std::mutex state_mutex_;
  std::shared_ptr<const AppState> state_;
};

}  // namespace moxel::app
