/*
 * Runs mosaic work one job at a time and reports on it. A job takes the slot, spreads its work
 * over the state's worker group and stores its progress in atomics, which a status request reads
 * without a lock; dropping the slot lets the next job in. The last build is described from the
 * files on disk first and the database setting second.
 */
#include "app/mosaic/mosaic_state.hpp"

#include <condition_variable>
#include <exception>

#include "app/runtime/settings.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/data_layout.hpp"
#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "image/compose/mosaic_pyramid.hpp"

namespace moxel::app {

std::shared_ptr<MosaicState> make_mosaic_state(const std::filesystem::path& data_dir) {
  auto state = std::make_shared<MosaicState>();
  state->mosaic_dir = core::data_layout::mosaic_folder(data_dir);
  state->thumbs_dir = core::data_layout::thumbs_folder(data_dir);
  return state;
}

core::Result<MosaicJobSlot> MosaicJobSlot::take(MosaicState& state, MosaicPhase phase) {
  // The exchange tests and claims in one step, so two callers cannot both win. The resets follow
  // it, so a refused caller leaves the running job's progress and cancel flag alone.
  if (state.busy.exchange(true)) return core::CoreError::invalid(kMosaicBusy);
  state.cancel.store(false);
  state.done.store(0);
  state.total.store(0);
  state.phase.store(static_cast<std::uint8_t>(phase));
  return MosaicJobSlot(state);
}

MosaicJobSlot::~MosaicJobSlot() {
  if (!state_) return;
  // Idle is stored before the slot is freed; the other way round it could overwrite the phase of a
  // job that had just taken the slot.
  state_->phase.store(static_cast<std::uint8_t>(MosaicPhase::Idle));
  state_->busy.store(false);
}

core::Result<unsigned> run_mosaic_jobs(MosaicState& state, unsigned count, const std::function<void()>& work) {
  struct Running {
    core::HeldMutex mutex;
    std::condition_variable_any ended;
    unsigned left MOXEL_GUARDED_BY(mutex) = 0;
    std::exception_ptr failure MOXEL_GUARDED_BY(mutex);  // the first the work threw
  };
  auto running = std::make_shared<Running>();
  unsigned started = 0;
  core::Status refused;
  for (unsigned i = 0; i < count; ++i) {
    {
      core::MutexLock lock(running->mutex);
      // Counted before the start, because a quick job may end, and count itself down, before start
      // returns.
      ++running->left;
    }
    // `work` can be held by reference since the wait below outlasts every job; `running` is shared
    // so that the mutex and condition outlive the last notify.
    auto job = state.jobs.start([running, &work](core::WorkerSignal&) {
      std::exception_ptr thrown;
      try {
        work();
      } catch (...) {
        thrown = std::current_exception();
      }
      core::MutexLock lock(running->mutex);
      if (thrown && !running->failure) running->failure = thrown;
      --running->left;
      running->ended.notify_all();
    });
    if (!job.ok()) {
      core::MutexLock lock(running->mutex);
      // A refused job never counts itself down, so the wait would not end without this.
      --running->left;
      refused = std::move(job);
      break;
    }
    ++started;
  }
  core::MutexLock lock(running->mutex);
  running->ended.wait(lock, [&]() MOXEL_REQUIRES(running->mutex) { return running->left == 0; });
  // What the work threw is the caller's, as if it had run on the caller's thread.
  if (running->failure) std::rethrow_exception(running->failure);
  if (started == 0) return refused.error();
  return started;
}

void stop_mosaic_jobs(MosaicState& state) {
  state.cancel.store(true);
  state.jobs.stop();
}

void report_mosaic_progress(MosaicState& state, EventSink* events, EventKind<StepProgress> event, std::uint64_t done,
                            std::uint64_t total) {
  state.done.store(done);
  state.total.store(total);
  if (events) emit_event(*events, event, StepProgress{done, total});
}

MosaicStatus mosaic_status_of(const MosaicState& state) {
  const std::uint8_t phase = state.phase.load();
  return {phase == 2 ? "build" : phase == 1 ? "index" : "idle", state.done.load(), state.total.load()};
}

std::string built_info_json(const BuiltInfo& info) { return core::to_json(info); }

std::optional<BuiltInfo> load_mosaic_built(const index::LibraryDb& db, const MosaicState& state) {
  std::error_code code;
  if (!std::filesystem::is_regular_file(state.mosaic_dir / "full.png", code)) return std::nullopt;
  auto folder_text = core::read_file_bytes(state.mosaic_dir / image::kMosaicRecordFile);
  if (!folder_text) return std::nullopt;
  auto folder_record = core::read_json_text<BuiltInfo>(*folder_text);
  if (!folder_record) return std::nullopt;
  auto stored = index::get_setting(db, core::kMosaicBuilt);
  if (stored && *stored) {
    auto record = core::read_json_text<BuiltInfo>(**stored);
    // Building again with the same settings can give the same key, so built_at must match too
    // before the setting is believed.
    if (record && record->key == folder_record->key && record->built_at == folder_record->built_at) return *record;
  }
  return *folder_record;
}

}  // namespace moxel::app
