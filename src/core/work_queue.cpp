/*
 * Guards the waiting ids and the active flag with one mutex, so producers and the consumer never
 * see one change without the other.
 */
#include "core/work_queue.hpp"

#include <algorithm>
#include <utility>

namespace moxel::core {

void open_queue(WorkQueue& queue) {
  MutexLock lock(queue.ids_mutex_);
  queue.active_ = true;
  queue.ids_.clear();
}

bool offer_queued(WorkQueue& queue, std::uint64_t id) {
  MutexLock lock(queue.ids_mutex_);
  // An id already waiting is not queued twice, yet its producer still gets true.
  if (queue.active_ && std::find(queue.ids_.begin(), queue.ids_.end(), id) == queue.ids_.end())
    queue.ids_.push_back(id);
  return queue.active_;
}

std::vector<std::uint64_t> take_queued(WorkQueue& queue) {
  MutexLock lock(queue.ids_mutex_);
  if (queue.ids_.empty()) queue.active_ = false;
  return std::exchange(queue.ids_, {});
}

void clear_queue(WorkQueue& queue) {
  MutexLock lock(queue.ids_mutex_);
  queue.active_ = false;
  queue.ids_.clear();
}

}  // namespace moxel::core
