// The copy into the master folder (the sync folder): every photo and video of the folders that
// feed it that is not yet there is copied in through the shared verified copy, filed by year and
// date, marked synced and logged; a report of each run is kept under `master_last_run`. One run at
// a time, as the one job of the copy's worker group; its end is "master-copy-done".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/folders/folder_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "index/library_db.hpp"
#include "index/scan/run_flag.hpp"

namespace moxel::app {

struct SyncProgress {
  std::optional<std::int64_t> current;  // the photo being copied; none in the last report
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
using SyncProgressSink = std::function<void(const SyncProgress&)>;

// One pass over the photos waiting at its start. A database failure ends it with no report saved.
core::Result<Report> run_master_copy(const index::LibraryDb& db, const std::atomic<bool>& stop,
                                     const SyncProgressSink& progress);
core::Result<Report> save_master_report(const index::LibraryDb& db, Report report);
core::Result<MasterCopyStatus> load_master_status(const index::LibraryDb& db, const index::RunFlag& flag);

// The copy service: the flag that admits one copy at a time and carries its stop request, and the
// worker group the copy runs on.
struct MasterCopy {
  static constexpr std::string_view kServiceKey = "sync";

  index::RunFlag flag;
  // Last, so that the running copy is stopped and joined before the flag goes.
  core::WorkerGroup jobs;
};

// What the copy job uses, copied into it: the library, and the activity list and the event sink
// it reports to (either may be absent).
struct MasterCopyJob {
  std::shared_ptr<index::LibraryDb> library;
  std::shared_ptr<core::ActivityTracker> activity_tracker;
  std::shared_ptr<EventSink> events;
};

// Admits the run and starts its job; refused while one runs.
core::Status copy_to_master(const MasterCopyJob& state, MasterCopy& copy);
void stop_master_copy(MasterCopy& copy);
// At the end of the run: the running copy is asked to stop and joined; later ones are refused.
void stop_master_copy_jobs(MasterCopy& copy);

// "{\"at\":…,\"computer\":…,\"dest\":…,\"source\":…}" for the marker file of the sync root.
std::string sync_marker_line(const std::string& sync_root, const std::string& source, const std::string& copy);
// COMPUTERNAME, else HOSTNAME (set, valid text, not empty), else "unknown".
std::string device_name();

}  // namespace moxel::app
