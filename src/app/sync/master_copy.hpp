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

#include "app/folders/folder_records.hpp"
#include "app/shell/app_state.hpp"
#include "core/core_error.hpp"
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

// The flag that admits one copy at a time and carries its stop request, made together with the
// worker group the copy runs on. The state holds the flag alone, so the group rides in the flag's
// deleter: whoever holds the flag reaches the group, which goes with the flag's last holder.
std::shared_ptr<index::RunFlag> make_master_copy_flag();
// Admits the run and starts its job; refused while one runs, and when the flag has no group.
core::Status copy_to_master(const AppState& state);
void stop_master_copy(const AppState& state);
// At the end of the run: the running copy is asked to stop and joined; later ones are refused.
void stop_master_copy_jobs(const std::shared_ptr<index::RunFlag>& flag);

// "{\"at\":…,\"computer\":…,\"dest\":…,\"source\":…}" for the marker file of the sync root.
std::string sync_marker_line(const std::string& sync_root, const std::string& source, const std::string& copy);
// COMPUTERNAME, else HOSTNAME (set, valid text, not empty), else "unknown".
std::string device_name();

}  // namespace moxel::app
