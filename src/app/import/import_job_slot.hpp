// The slot of one kind of import job (the read of a source, the extraction of a zip): at most one
// job of a kind runs at a time.
#pragma once

#include "core/held_mutex.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace moxel::app {

// The source a job works on and its own stop flag. A stop reaches only the job that holds the slot
// when it is asked; the next job starts with a fresh flag, so it neither clears a stop meant for
// another nor inherits one.
class ImportJobSlot {
 public:
  // The new job's stop flag; null while another job holds the slot. A job that learns its source
  // only once it holds the slot takes it without one and names it with `set_source`.
  std::shared_ptr<std::atomic<bool>> try_take(std::optional<std::int64_t> source);
  void set_source(std::int64_t source);
  void release();
  std::optional<std::int64_t> source() const;
  // Asks the job in the slot to stop, when it works on `source` (any source without one).
  void request_stop(std::optional<std::int64_t> source = std::nullopt);
  // At the end of the run: the job in the slot is asked to stop and no later one is admitted.
  void close();

 private:
  mutable core::HeldMutex slot_mutex_;
  std::optional<std::int64_t> source_ MOXEL_GUARDED_BY(slot_mutex_);
  std::shared_ptr<std::atomic<bool>> stop_ MOXEL_GUARDED_BY(slot_mutex_);
  bool closed_ MOXEL_GUARDED_BY(slot_mutex_) = false;
};

}  // namespace moxel::app
