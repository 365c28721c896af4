// Memory that large work leaves behind: caches that keep their last decoded picture, and freed
// pages that the allocator keeps for the next allocation. Once no large work has ended for a
// while, the caches are emptied and the freed pages handed back to the system, so that an idle
// program shrinks back instead of keeping the peak of its last collage, mosaic or e-mail.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace moxel::core {

class IdleMemory {
 public:
  using Clock = std::chrono::steady_clock;

  // A cache to empty when idle. `drop` may be called from any thread.
  void add_cache(std::function<void()> drop);
  // Large work (a composition, a full-size decode, a batch of e-mail copies) has just ended.
  void note_large_work(Clock::time_point now = Clock::now());
  // When large work ended at least `idle` before `now` and nothing was released since: empties
  // the caches, hands freed memory back and answers true. Otherwise does nothing.
  bool release_if_idle(Clock::time_point now, Clock::duration idle);

 private:
  std::mutex mutex_;  // guards drops_ and last_work_
  std::vector<std::function<void()>> drops_;
  std::optional<Clock::time_point> last_work_;
};

// The process's one list.
IdleMemory& idle_memory();

// Hands the allocator's free pages back to the system (glibc's malloc_trim); true when it could.
bool give_back_freed_memory();

// The process's resident size in bytes (/proc/self/statm); 0 where it cannot be read.
std::uint64_t resident_bytes();

}  // namespace moxel::core
