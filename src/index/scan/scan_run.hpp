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
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/core_error.hpp"
#include "core/work_queue.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_events.hpp"

namespace moxel::index {

// The scan side of the application state; shared by the starters and the scan thread.
struct ScanState {
  std::atomic<bool> scan_running{false};
  std::atomic<bool> scan_cancel{false};
  core::WorkQueue scan_queue;

  // Folders that were queued into a run that was then cancelled: the next run scans them.
  std::mutex carried_over_mutex;
  std::vector<std::int64_t> carried_over;

  // Signalled when the flag is released, for a shutdown (or a test) that waits for the run.
  std::mutex ended_mutex;
  std::condition_variable ended;
};

// Owning a guard means owning the run; it is released with `end_scan`.
class ScanGuard {
 public:
  explicit ScanGuard(std::shared_ptr<ScanState> state) : state_(std::move(state)) {}
  const std::shared_ptr<ScanState>& state() const { return state_; }

 private:
  std::shared_ptr<ScanState> state_;
};

bool is_scan_running(const ScanState& state);
// One compare-and-swap of the flag from false to true.
std::optional<ScanGuard> try_begin_scan(const std::shared_ptr<ScanState>& state);
void end_scan(ScanGuard& guard);
// Blocks until no run holds the flag.
void wait_for_scan_end(ScanState& state);

// What a run needs besides its folders.
struct ScanServices {
  LibraryDb db;
  std::shared_ptr<ScanEvents> events;
  std::shared_ptr<AnalysisJobSink> jobs;
  std::shared_ptr<const core::Clock> clock = std::make_shared<core::SystemClock>();
};

// Clears the cancel flag, opens the queue and starts the scan thread (nobody joins it). The
// folders carried over from a cancelled run are scanned after `folder_ids`. When no thread can be
// started the flag is released and an `Io` error answered.
core::Status start_scan_thread(const ScanServices& services, ScanGuard guard, std::vector<std::int64_t> folder_ids,
                               bool full);

// The command `start_scan`: one folder, or every library folder in path order. Fails at once with
// `Busy` while a run holds the flag.
core::Status start_scan(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        std::optional<std::int64_t> folder_id, bool full);

struct QueueTiming {
  int attempts = 200;
  std::chrono::milliseconds pause{10};
  std::chrono::milliseconds waiter_poll{50};
};

// `scan_folders` and the automatic rescans: starts a run with the ids, or hands them to the
// running one, retrying for a while and then leaving them to a waiter thread. True when an id went
// to a running scan's queue or to a waiter.
bool queue_folder_scans(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        std::vector<std::int64_t> folder_ids, QueueTiming timing = {});

// `cancel_scan`: the run stops at its next folder or walk entry and its queued jobs are withdrawn.
void cancel_scan(const ScanServices& services, ScanState& state);

// The sentence of "scan-error" for a folder that could not be walked.
std::string missing_folder_message(const core::CoreError& error, const std::optional<std::string>& path);

}  // namespace moxel::index
