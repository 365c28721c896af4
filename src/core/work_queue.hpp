// Hands folder ids from the commands that ask for scans to the one scan thread that drains them.
// The active flag tells a producer whether a consumer will still take what it offers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/held_mutex.hpp"

namespace moxel::core {

// Shared between producers and the consumer (held by shared_ptr).
class WorkQueue {
 public:
  WorkQueue() = default;
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

 private:
  friend void open_queue(WorkQueue&);
  friend bool offer_queued(WorkQueue&, std::uint64_t);
  friend std::vector<std::uint64_t> take_queued(WorkQueue&);
  friend void clear_queue(WorkQueue&);

  HeldMutex ids_mutex_;
  std::vector<std::uint64_t> ids_ MOXEL_GUARDED_BY(ids_mutex_);  // in order of arrival, no duplicates
  bool active_ MOXEL_GUARDED_BY(ids_mutex_) = false;
};

// Called before the consumer starts: the queue becomes active and empty.
void open_queue(WorkQueue& queue);
// Queues the id (once) when the queue is active. Returns whether it is active; on false the
// caller must start a consumer itself.
bool offer_queued(WorkQueue& queue, std::uint64_t id);
// Hands over every queued id. An empty hand-over also makes the queue inactive, under the same
// lock, so an id is either taken by this consumer or refused to its producer, never lost.
std::vector<std::uint64_t> take_queued(WorkQueue& queue);
// Called when the consumer ends, also through an error: inactive and empty.
void clear_queue(WorkQueue& queue);

}  // namespace moxel::core
