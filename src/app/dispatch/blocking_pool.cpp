/*
 * Runs submitted jobs on a fixed set of threads, which take them from one shared queue in the
 * order they arrived. The queue and the stopping flag are touched only under jobs_mutex_, and jobs
 * run after it is released.
 */
#include "app/dispatch/blocking_pool.hpp"

#include "core/log.hpp"

namespace moxel::app::dispatch {

BlockingPool::BlockingPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
  {
    core::MutexLock lock(jobs_mutex_);
    stopping_ = true;
  }
  jobs_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool BlockingPool::submit(std::function<void()> job) {
  {
    core::MutexLock lock(jobs_mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
  return true;
}

void BlockingPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      core::MutexLock lock(jobs_mutex_);
      jobs_ready_.wait(lock, [this]() MOXEL_REQUIRES(jobs_mutex_) { return stopping_ || !jobs_.empty(); });
      // Waking to an empty queue means stopping. Jobs still queued then are run first, so the
      // destructor's join waits for them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Nothing may escape a pool thread; a command's job answers its own failures.
    try {
      job();
    } catch (...) {
      core::log_caught_exception("[dispatch] an asynchronous command");
    }
  }
}

}  // namespace moxel::app::dispatch
