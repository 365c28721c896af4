// Memory that large work leaves behind: caches that keep their last decoded picture, and freed
// pages that the allocator keeps for the next allocation. Once no large work has ended for a
// while, the caches are emptied and the freed pages handed back to the system, so that an idle
// program shrinks back instead of keeping the peak of its last collage, mosaic or e-mail. Freed
// memory that an idle program gathers again afterwards (the viewer's tiles read on the server's
// threads, background work) is handed back once the process has grown by a few megabytes; the
// caches are left then, since what fills them again while no large work runs is in use.
#pragma once

#include "core/held_mutex.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace moxel::core {

// What one idle check did.
enum class IdleRelease : std::uint8_t {
  None,
  Whole,      // the caches emptied and freed memory handed back
  FreedOnly,  // freed memory handed back
};

class IdleMemory {
 public:
  using Clock = std::chrono::steady_clock;
  // Growth since the last release that is worth giving back while idle.
  static constexpr std::uint64_t kRegrowthBytes = 8u << 20;

  // `resident` tells the process's resident size (resident_bytes unless a test gives its own).
  explicit IdleMemory(std::function<std::uint64_t()> resident = {});

  // A cache to empty when idle. `drop` may be called from any thread.
  void add_cache(std::function<void()> drop);
  // Large work (a composition, a full-size decode, a batch of e-mail copies) has just ended.
  void note_large_work(Clock::time_point now = Clock::now());
  // When large work ended at least `idle` before `now` and nothing was released since: empties
  // the caches and hands freed memory back. When no large work is waiting and the process has
  // grown by kRegrowthBytes since the last release: hands freed memory back. Otherwise nothing.
  IdleRelease release_if_idle(Clock::time_point now, Clock::duration idle);

 private:
  std::function<std::uint64_t()> resident_;
  HeldMutex mutex_;
  std::vector<std::function<void()>> drops_ MOXEL_GUARDED_BY(mutex_);
  std::optional<Clock::time_point> last_work_ MOXEL_GUARDED_BY(mutex_);
  std::optional<std::uint64_t> released_at_ MOXEL_GUARDED_BY(mutex_);  // the resident size the last release left
};

// The process's one list.
IdleMemory& idle_memory();

// Hands the allocator's free pages back to the system (glibc's malloc_trim); true when it could.
bool give_back_freed_memory();

// Sets the allocator, once at the start before other threads, to hand large freed blocks and
// the free top of every heap back to the system as they are freed.
void hand_back_large_frees();

// The process's resident size in bytes (/proc/self/statm); 0 where it cannot be read.
std::uint64_t resident_bytes();

}  // namespace moxel::core
