#include "index/duplicates/duplicate_worker.hpp"

#include <utility>

#include "core/cloud_waits.hpp"
#include "core/log.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "core/working_registry.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/library_files.hpp"
#include "index/scan/file_keys.hpp"
#include "index/share_marks.hpp"

namespace moxel::index {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kVideoKind = 1;
constexpr std::int64_t kQuickKeysPerPass = 64;
constexpr std::int64_t kHashesPerPass = 8;
constexpr std::int64_t kRemarksPerTurn = 64;

constexpr auto kOffTurn = 200ms;
constexpr auto kHeldTurn = 1s;
constexpr auto kBusyTurn = 20ms;
constexpr auto kIdleTurn = 1s;
constexpr auto kRemarkWhileBusy = 2s;
constexpr auto kRemarkWhileIdle = 30s;
constexpr auto kReportEvery = 1s;

// Reads one file for a key, listed in the working registry and timed as a "dupes" step. One cloud
// guard covers the whole read (the quick key reads the head and the tail).
// Without a reader of the test's, the file is read as every reader of the library reads it, from
// its library folder with no link followed: a link in its place is unreadable, never hashed.
core::Result<std::string> read_key(const LibraryDb& db, const DuplicateWorkerSeams::KeyReader& reader,
                                   core::Result<std::string> (*fallback)(const core::FileHandle&),
                                   const PathItem& item) {
  const std::filesystem::path path = item.path;
  const auto cloud_read = core::begin_cloud_read(path);
  auto entry = core::working_start(core::WorkingKind::Hashing, path, file_size_or_zero(path));
  const core::StageTimer timer = core::start_stage_timer(core::PerfStageKind::Dupes);
  auto key = [&]() -> core::Result<std::string> {
    if (reader) return reader(path);
    MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, open_photo_file(db, item.id, item.path));
    return fallback(file);
  }();
  core::finish_stage_timer(timer);
  return key;
}

}  // namespace

DuplicateWorkerState::DuplicateWorkerState(LibraryDb db_handle, BusyCheck busy_check,
                                           DuplicateStatusListener status_listener, DuplicateWorkerSeams worker_seams)
    : db(std::move(db_handle)),
      busy(std::move(busy_check)),
      listener(std::move(status_listener)),
      seams(std::move(worker_seams)) {}

std::int64_t hash_pending_files(const LibraryDb& db, const std::atomic<bool>& abort, std::int64_t kind,
                                const DuplicateWorkerSeams& seams) {
  std::int64_t stored = 0;
  auto unkeyed = photos_without_quick_key(db, kind, kQuickKeysPerPass);
  if (unkeyed.ok() && !unkeyed->empty()) {
    for (const auto& item : *unkeyed) {
      if (abort.load()) break;
      auto key = read_key(db, seams.quick_key, &hash_file_quick, item);
      if (set_quick_key(db, item.id, key.ok() ? std::string_view(*key) : kUnreadableKey).ok()) ++stored;
    }
    // A pass that keyed anything leaves full hashing to the next one.
    return stored;
  }

  auto colliding = photos_to_hash(db, kind, kHashesPerPass);
  if (!colliding.ok()) return stored;
  for (const auto& item : *colliding) {
    if (abort.load()) break;
    auto hash = read_key(db, seams.full_hash, &hash_file_full, item);
    // A file that cannot be read whole leaves the collision for good.
    const core::Status written =
        hash.ok() ? set_photo_hash(db, item.id, *hash) : set_quick_key(db, item.id, kUnreadableKey);
    if (written.ok()) ++stored;
  }
  return stored;
}

DuplicateWorker::DuplicateWorker(std::shared_ptr<DuplicateWorkerState> state) : state_(std::move(state)) {}

DuplicateWorker::Instant DuplicateWorker::now() const {
  return state_->seams.now ? state_->seams.now() : std::chrono::steady_clock::now();
}

void DuplicateWorker::send(const DuplicateStatus& status) {
  if (state_->listener) state_->listener(status);
  last_sent_ = status;
}

std::chrono::milliseconds DuplicateWorker::turn() {
  DuplicateWorkerState& s = *state_;
  if (s.paused.load() || !s.enabled.load()) return kOffTurn;

  if (s.busy && s.busy()) {
    // One report that the scan holds the worker back, then quiet until the scan ends.
    if (last_sent_ && last_sent_->held) return kHeldTurn;
    DuplicateStatus status;
    if (last_sent_) {
      status = *last_sent_;
    } else {
      auto counts = duplicate_counts(s.db);
      if (!counts.ok()) return kHeldTurn;
      status = *counts;
    }
    status.paused = s.paused.load();
    status.held = true;
    send(status);
    return kHeldTurn;
  }

  const std::int64_t stored = hash_pending_files(s.db, s.held, kVideoKind, s.seams);

  const auto remark_interval = stored > 0 ? kRemarkWhileBusy : kRemarkWhileIdle;
  if (!last_remark_ || now() - *last_remark_ > remark_interval) {
    auto changed = recompute_share_marks(s.db);
    if (changed.ok() && *changed > 0) {
      // Changed share marks may change the counts: read and send them afresh.
      last_report_.reset();
      last_sent_.reset();
    }
    last_remark_ = now();
  }
  // Only the contents that changed are marked again, whoever changed them: the file names them,
  // and keeps naming a content until the step that marks it ends.
  auto remarked = mark_changed_hash_groups(s.db, kRemarksPerTurn);
  core::log_if_failed(remarked, "marking duplicates");
  const bool more_to_mark = remarked.ok() && *remarked == kRemarksPerTurn;

  if (!last_report_ || now() - *last_report_ > kReportEvery) {
    last_report_ = now();
    auto counts = duplicate_counts(s.db);
    if (counts.ok()) {
      DuplicateStatus status = *counts;
      status.paused = s.paused.load();
      if (!last_sent_ || *last_sent_ != status) send(status);
    }
  }

  return stored > 0 || more_to_mark ? kBusyTurn : kIdleTurn;
}

DuplicateWorkerControl::DuplicateWorkerControl(std::shared_ptr<DuplicateWorkerState> state) : state_(std::move(state)) {
  auto thread = core::WorkerThread::start(
      [state = state_](core::WorkerSignal& signal) {
        DuplicateWorker worker(state);
        while (!signal.stop_requested()) {
          core::apply_preset_thread_priority();
          const std::chrono::milliseconds pause = worker.turn();
          if (state->seams.sleep) state->seams.sleep(pause);
          else signal.wait_for(pause);
        }
      },
      [state = state_] {
        state->stop.store(true);
        state->held.store(true);
      });
  if (thread.ok()) worker_ = std::move(thread).value();
  else core::log_failure("starting the duplicate worker", thread.error());
}

DuplicateWorkerControl::~DuplicateWorkerControl() { stop(); }

void DuplicateWorkerControl::stop() {
  state_->stop.store(true);
  state_->held.store(true);
  worker_.stop();
}

std::unique_ptr<DuplicateWorkerControl> start_duplicate_worker(const LibraryDb& db, BusyCheck busy,
                                                               DuplicateStatusListener listener,
                                                               DuplicateWorkerSeams seams) {
  auto state = std::make_shared<DuplicateWorkerState>(db, std::move(busy), std::move(listener), std::move(seams));
  return std::make_unique<DuplicateWorkerControl>(std::move(state));
}

void set_duplicate_worker_enabled(DuplicateWorkerState& state, bool enabled) {
  state.enabled.store(enabled);
  if (enabled) {
    state.held.store(state.paused.load() || state.stop.load());
    return;
  }
  state.held.store(true);
  core::log_if_failed(clear_dup_flags(state.db), "showing every duplicate again");
}

bool duplicate_worker_paused(const DuplicateWorkerState& state) { return state.paused.load(); }

void set_duplicate_worker_paused(DuplicateWorkerState& state, bool paused) {
  state.paused.store(paused);
  state.held.store(paused || state.stop.load());
  auto counts = duplicate_counts(state.db);
  if (!counts.ok()) return;
  DuplicateStatus status = *counts;
  status.paused = paused;
  status.held = false;
  if (state.listener) state.listener(status);
}

}  // namespace moxel::index
