#include "core/idle_memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <utility>

namespace moxel::core {

namespace {

// Blocks from this size up get pages of their own, unmapped when freed: every decoded photo.
constexpr int kMappedBlockBytes = 1 << 20;
// A heap's free top beyond this goes back when a block next to it is freed. Much lower, and
// workers that free a small picture each would hand pages back and fault them in again.
constexpr int kKeptTopBytes = 1 << 20;
// Heaps shared by every thread. Each may keep its top and its freed blocks until the idle
// release, and the allocator's own limit is eight a processor.
constexpr int kMostHeaps = 4;

}  // namespace

IdleMemory::IdleMemory(std::function<std::uint64_t()> resident)
    : resident_(resident ? std::move(resident) : std::function<std::uint64_t()>(resident_bytes)) {}

void IdleMemory::add_cache(std::function<void()> drop) {
  core::MutexLock lock(mutex_);
  drops_.push_back(std::move(drop));
}

void IdleMemory::note_large_work(Clock::time_point now) {
  core::MutexLock lock(mutex_);
  last_work_ = now;
}

IdleRelease IdleMemory::release_if_idle(Clock::time_point now, Clock::duration idle) {
  const std::uint64_t resident = resident_();
  IdleRelease release = IdleRelease::Whole;
  std::vector<std::function<void()>> drops;
  {
    core::MutexLock lock(mutex_);
    if (last_work_) {
      if (now - *last_work_ < idle) return IdleRelease::None;
      last_work_.reset();
      drops = drops_;
    } else if (released_at_ && resident >= *released_at_ + kRegrowthBytes) {
      release = IdleRelease::FreedOnly;
    } else {
      return IdleRelease::None;
    }
  }
  // Outside the lock: a cache's own lock may be held by work that notes itself when it ends.
  for (const auto& drop : drops) drop();
  give_back_freed_memory();
  const std::uint64_t left = resident_();
  core::MutexLock lock(mutex_);
  released_at_ = left;
  return release;
}

IdleMemory& idle_memory() {
  static IdleMemory memory;
  return memory;
}

bool give_back_freed_memory() {
#if defined(__GLIBC__)
  return malloc_trim(0) != 0;
#else
  return false;
#endif
}

void hand_back_large_frees() {
#if defined(__GLIBC__)
  // Left alone, glibc raises both limits after the first large block is freed (to 32 MB a block
  // and twice that at a heap's top), and malloc_trim never shrinks the top of a thread's heap:
  // the workers of a mosaic or a collage would each keep tens of megabytes for good. Setting
  // the limits keeps them where they are. Called before any other thread starts.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
  mallopt(M_TRIM_THRESHOLD, kKeptTopBytes);
  mallopt(M_ARENA_MAX, kMostHeaps);
  // NOLINTEND(concurrency-mt-unsafe)
#endif
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace moxel::core
