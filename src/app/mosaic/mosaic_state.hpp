// The one shared state of mosaic work: where the built mosaic lies, the single job slot that
// indexing and building take in turn, their phase, progress and cancel flag; the description of
// the last build, read against the files that are really there.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mosaic/mosaic_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/worker_thread.hpp"
#include "image/compose/mosaic_match.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

enum class MosaicPhase : std::uint8_t { Idle = 0, Index = 1, Build = 2 };

// The cell colours of the last target, focus, zoom and grid planned, so that a draft moved over the
// same target does not decode it again; `decodes` counts the misses.
struct TargetCellsCache {
  core::HeldMutex cache_mutex;
  std::string key MOXEL_GUARDED_BY(cache_mutex);
  std::vector<image::Rgb> cells MOXEL_GUARDED_BY(cache_mutex);
  std::atomic<std::uint64_t> decodes{0};
};

// The mosaic service.
struct MosaicState {
  static constexpr std::string_view kServiceKey = "mosaic";

  std::filesystem::path mosaic_dir;  // the data folder's "mosaic"
  std::filesystem::path thumbs_dir;  // the data folder's "thumbs"
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> busy{false};
  std::atomic<bool> cancel{false};
  std::atomic<std::uint8_t> phase{0};
  TargetCellsCache target_cells;
  // The index workers and the build. Last, so that they are stopped and joined before the rest goes.
  core::WorkerGroup jobs;
};

// Runs `work` `count` times at once as jobs of the mosaic's group and waits until every one that
// started has ended. What the work throws is thrown again here. An error when none could start
// (the group has stopped at the end of the run).
core::Result<unsigned> run_mosaic_jobs(MosaicState& state, unsigned count, const std::function<void()>& work);
// At the end of the run: the mosaic job is cancelled and its threads joined; later ones are refused.
void stop_mosaic_jobs(MosaicState& state);

std::shared_ptr<MosaicState> make_mosaic_state(const std::filesystem::path& data_dir);

inline constexpr const char* kMosaicBusy = "A mosaic is already being made.";
// A run whose set-up made no mosaic state (no data folder to build in).
inline constexpr const char* kNoMosaicFolder = "Moxel has no mosaic folder to build in. Restart Moxel and try again.";

// Held by an index or build job for its whole run: taking it clears the cancel flag and the
// counts and sets the phase; dropping it sets the phase back to idle and frees the slot.
class MosaicJobSlot {
 public:
  // Invalid "A mosaic is already being made." while another job holds it.
  static core::Result<MosaicJobSlot> take(MosaicState& state, MosaicPhase phase);
  MosaicJobSlot(MosaicJobSlot&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  MosaicJobSlot& operator=(MosaicJobSlot&&) = delete;
  ~MosaicJobSlot();

 private:
  explicit MosaicJobSlot(MosaicState& state) : state_(&state) {}
  MosaicState* state_;
};

// Stores the pair for `mosaic_status` first, then sends the event.
void report_mosaic_progress(MosaicState& state, EventSink* events, EventKind<StepProgress> event, std::uint64_t done,
                            std::uint64_t total);

MosaicStatus mosaic_status_of(const MosaicState& state);

// The compact JSON kept under `mosaic_built` and beside the files.
std::string built_info_json(const BuiltInfo& info);
// The last build, or none when its record or its `full.png` is missing or unreadable. The record
// the build wrote into the mosaic folder is the truth about the files there: the setting is
// answered when it describes those files, the folder's own record when it does not (a build
// whose setting could not be written).
std::optional<BuiltInfo> load_mosaic_built(const index::LibraryDb& db, const MosaicState& state);

}  // namespace moxel::app
