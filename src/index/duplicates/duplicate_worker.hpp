// The duplicate hasher: one worker thread for the whole run that gives videos quick keys, hashes
// those whose keys collide, re-marks the contents whose copies changed and reports its progress. It stands
// aside while a folder scan runs and while the user has paused background work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

using DuplicateStatusListener = std::function<void(const DuplicateStatus&)>;
// True while a folder scan runs.
using BusyCheck = std::function<bool()>;

// How the worker reads files and time; tests give their own.
struct DuplicateWorkerSeams {
  using KeyReader = std::function<core::Result<std::string>(const std::filesystem::path&)>;
  KeyReader quick_key;                                         // the library file's hash_file_quick when empty
  KeyReader full_hash;                                         // the library file's hash_file_full when empty
  std::function<std::chrono::steady_clock::time_point()> now;  // steady_clock when empty
  std::function<void(std::chrono::milliseconds)> sleep;        // a wait that a stop ends when empty
};

// Shared by the worker thread and the callers of the switches below.
struct DuplicateWorkerState {
  DuplicateWorkerState(LibraryDb db, BusyCheck busy, DuplicateStatusListener listener, DuplicateWorkerSeams seams);

  LibraryDb db;
  BusyCheck busy;
  DuplicateStatusListener listener;
  DuplicateWorkerSeams seams;
  std::atomic<bool> stop{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> enabled{true};
  std::atomic<bool> held{false};  // the pass in hand ends after its current file
};

// One pass of work on items of `kind`: up to 64 quick keys, or when none was missing up to 8 full
// hashes; returns how many keys or hashes were stored. Ends early once `abort` is set.
std::int64_t hash_pending_files(const LibraryDb& db, const std::atomic<bool>& abort, std::int64_t kind,
                                const DuplicateWorkerSeams& seams = {});

// The worker's turns, with what it remembers between them. The thread runs `turn` and waits for
// the time it answers (a stop ends the wait), until it is stopped.
class DuplicateWorker {
 public:
  explicit DuplicateWorker(std::shared_ptr<DuplicateWorkerState> state);
  std::chrono::milliseconds turn();

 private:
  using Instant = std::chrono::steady_clock::time_point;
  Instant now() const;
  void send(const DuplicateStatus& status);

  std::shared_ptr<DuplicateWorkerState> state_;
  std::optional<Instant> last_remark_;
  std::optional<Instant> last_report_;
  std::optional<DuplicateStatus> last_sent_;  // with the held value it carried
};

// The handle kept in the application state. Dropping it stops the worker and waits for it.
class DuplicateWorkerControl {
 public:
  // Starts the worker thread over the state.
  explicit DuplicateWorkerControl(std::shared_ptr<DuplicateWorkerState> state);
  ~DuplicateWorkerControl();
  DuplicateWorkerControl(const DuplicateWorkerControl&) = delete;
  DuplicateWorkerControl& operator=(const DuplicateWorkerControl&) = delete;

  DuplicateWorkerState& state() const { return *state_; }
  // Stops the worker and waits for it, as dropping the handle does; a second call does nothing.
  void stop();

 private:
  std::shared_ptr<DuplicateWorkerState> state_;
  core::WorkerThread worker_;
};

// Starts the worker at once, enabled and not paused.
std::unique_ptr<DuplicateWorkerControl> start_duplicate_worker(const LibraryDb& db, BusyCheck busy,
                                                               DuplicateStatusListener listener,
                                                               DuplicateWorkerSeams seams = {});

// Off: the worker reads nothing more and every duplicate is shown again (keys and hashes stay).
// Set-up turns it off in screen-saver mode, where nothing turns it back on.
void set_duplicate_worker_enabled(DuplicateWorkerState& state, bool enabled);
bool duplicate_worker_paused(const DuplicateWorkerState& state);
// Stores the switch, ends the pass in hand after its current file, and reports the status at once.
void set_duplicate_worker_paused(DuplicateWorkerState& state, bool paused);

inline void set_duplicate_worker_enabled(DuplicateWorkerControl& control, bool enabled) {
  set_duplicate_worker_enabled(control.state(), enabled);
}
inline bool duplicate_worker_paused(const DuplicateWorkerControl& control) {
  return duplicate_worker_paused(control.state());
}
inline void set_duplicate_worker_paused(DuplicateWorkerControl& control, bool paused) {
  set_duplicate_worker_paused(control.state(), paused);
}

}  // namespace moxel::index
