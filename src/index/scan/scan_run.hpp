// Scan runs: the scan flag that admits one run in the process, the scan thread that scans a list
// of library folders and takes over the folders queued while it runs, and the starters that the
// commands `start_scan` and `scan_folders` and the automatic rescans call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/clock.hpp"
#include "core/core_error.hpp"
#include "core/work_queue.hpp"
#include "core/worker_thread.hpp"
#include "index/library_db.hpp"
#include "index/scan/folder_probes.hpp"
#include "index/scan/scan_events.hpp"

namespace moxel::index {

// The scan side of the application state; shared by the starters and the scan thread.
struct ScanState {
  std::atomic<bool> scan_running{false};
  std::atomic<bool> scan_cancel{false};
  core::WorkQueue scan_queue;

  // Folders that were queued into a run that was then cancelled: the next run scans them.
  core::HeldMutex carried_over_mutex;
  std::vector<std::int64_t> carried_over MOXEL_GUARDED_BY(carried_over_mutex);

  // Signalled when the flag is released and when a run opens its queue, for a shutdown (or a
  // test) that waits for the run and for the waiter, which has folders for whichever comes first.
  core::HeldMutex ended_mutex;
  std::condition_variable_any ended;
  std::uint64_t run_changes MOXEL_GUARDED_BY(ended_mutex) = 0;  // counts both signals

  // Folders that found the flag held and the queue closed (a run in its last steps): the waiter
  // starts a run with them once the flag is free, or hands them to the next run's queue.
  core::HeldMutex waiting_mutex;
  std::vector<std::int64_t> waiting MOXEL_GUARDED_BY(waiting_mutex);
  bool waiter_running MOXEL_GUARDED_BY(waiting_mutex) = false;

  // Folders whose path did not answer the last time a run asked, said once until they answer.
  core::HeldMutex unanswered_mutex;
  std::set<std::int64_t> unanswered MOXEL_GUARDED_BY(unanswered_mutex);

  // The threads of the scans, last so that they go first. Guarded by threads_mutex, with the
  // switch that refuses new runs once the program is stopping.
  core::HeldMutex threads_mutex;
  bool threads_stopped MOXEL_GUARDED_BY(threads_mutex) = false;
  core::WorkerThread scan_thread MOXEL_GUARDED_BY(threads_mutex);
  core::WorkerThread waiter MOXEL_GUARDED_BY(waiting_mutex);
};

// Owning a guard means owning the run; it is released with `end_scan`.
class ScanGuard {
 public:
  explicit ScanGuard(std::shared_ptr<ScanState> state) : state_(std::move(state)) {}
  const std::shared_ptr<ScanState>& state() const { return state_; }

 private:
  std::shared_ptr<ScanState> state_;
};

// One compare-and-swap of the flag from false to true.
std::optional<ScanGuard> try_begin_scan(const std::shared_ptr<ScanState>& state);
void end_scan(ScanGuard& guard);
// Blocks until no run holds the flag, or until `limit` has passed; false when a run still holds it.
bool wait_for_scan_end(ScanState& state, std::optional<std::chrono::milliseconds> limit = std::nullopt);

// What a run needs besides its folders.
struct ScanServices {
  LibraryDb db;
  std::shared_ptr<ScanEvents> events;
  std::shared_ptr<AnalysisJobSink> jobs;
  std::shared_ptr<const core::Clock> clock = std::make_shared<core::SystemClock>();
  // Each folder is looked at through these before it is walked, so that one that does not answer
  // is skipped instead of holding up the run; none: folders are walked without asking.
  FolderProbes* probes = nullptr;
};

// Clears the cancel flag, opens the queue and starts the scan thread, which the state owns. The
// folders carried over from a cancelled run are scanned after `folder_ids`. When no thread can be
// started, or the program is stopping, the flag is released and an `Io` error answered.
core::Status start_scan_thread(const ScanServices& services, ScanGuard guard,
                               const std::vector<std::int64_t>& folder_ids, bool full);

// The command `start_scan`: one folder, or every library folder in path order. Fails at once with
// `Busy` while a run holds the flag.
core::Status start_scan(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        std::optional<std::int64_t> folder_id, bool full);

// `scan_folders` and the automatic rescans: starts a run with the ids, or hands them to the
// running one. Never waits: ids that find a run in its last steps, its queue already closed, go to
// the waiter thread, which starts a run with them as soon as the flag is released. True when an id
// went to a running scan's queue.
bool queue_folder_scans(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        const std::vector<std::int64_t>& folder_ids);

// `cancel_scan`: the run stops at its next folder or walk entry and its queued jobs are withdrawn.
void cancel_scan(const ScanServices& services, ScanState& state);

// For the end of the program: no run starts any more, the running one is cancelled and its thread
// and the waiter are joined. Folders still waiting are kept as carried over.
void stop_scan_threads(ScanState& state);

// The sentence of "scan-error" for a folder that could not be walked.
std::string missing_folder_message(const core::CoreError& error, const std::optional<std::string>& path);
// The same sentence for a library folder that is not there to write into (deleted, or on a drive
// that is not connected, whose empty mount point must not take the files); none when it is there.
std::optional<std::string> absent_folder_message(const std::string& path);

}  // namespace moxel::index
