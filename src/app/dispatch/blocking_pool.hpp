// A fixed set of threads for the asynchronous commands, so that slow work never holds the
// event-loop thread. Jobs run in the order they arrive; the destructor finishes the queued ones.
#pragma once

#include "core/held_mutex.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace moxel::app::dispatch {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // False, with the job dropped, once the pool is stopping.
  [[nodiscard]] bool submit(std::function<void()> job);

 private:
  void work();

  core::HeldMutex jobs_mutex_;
  std::condition_variable_any jobs_ready_;
  std::deque<std::function<void()>> jobs_ MOXEL_GUARDED_BY(jobs_mutex_);
  bool stopping_ MOXEL_GUARDED_BY(jobs_mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace moxel::app::dispatch
