#include "core/idle_memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace moxel::core {

void IdleMemory::add_cache(std::function<void()> drop) {
  std::lock_guard lock(mutex_);
  drops_.push_back(std::move(drop));
}

void IdleMemory::note_large_work(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  last_work_ = now;
}

bool IdleMemory::release_if_idle(Clock::time_point now, Clock::duration idle) {
  std::vector<std::function<void()>> drops;
  {
    std::lock_guard lock(mutex_);
    if (!last_work_ || now - *last_work_ < idle) return false;
    last_work_.reset();
    drops = drops_;
  }
  // Outside the lock: a cache's own lock may be held by work that notes itself when it ends.
  for (const auto& drop : drops) drop();
  give_back_freed_memory();
  return true;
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

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

}  // namespace moxel::core
