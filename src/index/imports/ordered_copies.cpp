#include "index/imports/ordered_copies.hpp"

#include <algorithm>
#include <system_error>

namespace moxel::index {

std::size_t default_copy_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8); }

OrderedCopies::OrderedCopies(const std::vector<std::string>& name_keys, Copy copy, const std::atomic<bool>& stop,
                             std::size_t threads)
    : copy_(std::move(copy)), stop_(stop), lane_bytes_(std::max<std::size_t>(1, threads)), slots_(name_keys.size()) {
  const std::size_t lanes = std::max<std::size_t>(1, std::min(threads, name_keys.size()));
  lanes_.resize(lanes);
  const std::hash<std::string> hash;
  for (std::size_t i = 0; i < name_keys.size(); ++i) lanes_[hash(name_keys[i]) % lanes].push_back(i);
  threads_.reserve(lanes);
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    try {
      threads_.emplace_back([this, lane] { run_lane(lane); });
    } catch (const std::system_error&) {
      run_lane(lane);  // without a thread of its own the lane is copied before the caller goes on
    }
  }
}

OrderedCopies::~OrderedCopies() {
  abandon();
  for (auto& thread : threads_) thread.join();
}

void OrderedCopies::abandon() { abandoned_.store(true, std::memory_order_release); }

void OrderedCopies::run_lane(std::size_t lane) {
  auto& bytes = lane_bytes_[lane];
  for (std::size_t index : lanes_[lane]) {
    std::optional<CopyResult> result;
    if (!stop_.load(std::memory_order_acquire) && !abandoned_.load(std::memory_order_acquire)) {
      // Copying fills the first half of an item's share, reading the copy back the second.
      std::uint64_t copied = 0;
      CopyProgress progress = [&](int phase, std::uint64_t n) {
        if (phase == 0) copied = n;
        bytes.store(phase == 0 ? n / 2 : copied / 2 + n / 2, std::memory_order_relaxed);
        return !stop_.load(std::memory_order_acquire) && !abandoned_.load(std::memory_order_acquire);
      };
      result = copy_(index, progress);
    }
    {
      // The item's bytes pass from its lane to the ended items in one step under the lock that
      // `take` counts under, so a count never misses them in between.
      core::MutexLock lock(slots_lock_);
      slots_[index].ended = true;
      slots_[index].result = std::move(result);
      slots_[index].bytes = bytes.load(std::memory_order_relaxed);
      ended_bytes_ += slots_[index].bytes;
      bytes.store(0, std::memory_order_relaxed);
    }
    slot_ended_.notify_all();
  }
}

std::optional<CopyResult> OrderedCopies::take(std::size_t index, const std::function<void(std::uint64_t)>& waiting,
                                              std::chrono::milliseconds gap) {
  core::MutexLock lock(slots_lock_);
  while (!slots_[index].ended) {
    if (slot_ended_.wait_for(lock, gap, [&]() MOXEL_REQUIRES(slots_lock_) { return slots_[index].ended; })) break;
    // Items copied ahead of their turn still count: their files are done, only not taken yet.
    std::uint64_t under_way = ended_bytes_;
    for (const auto& lane : lane_bytes_) under_way += lane.load(std::memory_order_relaxed);
    lock.unlock();
    if (waiting) waiting(under_way);
    lock.lock();
  }
  ended_bytes_ -= slots_[index].bytes;
  slots_[index].bytes = 0;
  return std::move(slots_[index].result);
}

}  // namespace moxel::index
