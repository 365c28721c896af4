/*
 * Admits one job at a time, with the stop flag doubling as the mark that the slot is taken: taking
 * creates it, releasing drops it, and closing bars later takes.
 */
#include "app/import/import_job_slot.hpp"

namespace moxel::app {

std::shared_ptr<std::atomic<bool>> ImportJobSlot::try_take(std::optional<std::int64_t> source) {
  core::MutexLock lock(slot_mutex_);
  if (stop_ || closed_) return nullptr;
  source_ = source;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  return stop_;
}

void ImportJobSlot::set_source(std::int64_t source) {
  core::MutexLock lock(slot_mutex_);
  source_ = source;
}

void ImportJobSlot::release() {
  core::MutexLock lock(slot_mutex_);
  source_.reset();
  // Only the slot's share of the flag goes; a job that still holds its pointer can go on reading
  // it.
  stop_.reset();
}

std::optional<std::int64_t> ImportJobSlot::source() const {
  core::MutexLock lock(slot_mutex_);
  return source_;
}

void ImportJobSlot::request_stop(std::optional<std::int64_t> source) {
  core::MutexLock lock(slot_mutex_);
  // A stop for a named source misses a job that has not set its source yet, as an empty optional
  // equals no id.
  if (stop_ && (!source || source_ == source)) stop_->store(true);
}

void ImportJobSlot::close() {
  core::MutexLock lock(slot_mutex_);
  closed_ = true;
  if (stop_) stop_->store(true);
}

}  // namespace moxel::app
