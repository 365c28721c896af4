// A mutex that can say whether the calling thread holds it, so that code which relies on a lock
// being held states it as an assertion (`assert(mutex.held_here())`) rather than as a comment, and
// how many threads wait for it, so that a test can know its callers have queued. It serves
// std::lock_guard and std::unique_lock as std::mutex does; a condition variable needs
// std::condition_variable_any with it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace moxel::core {

class HeldMutex {
 public:
  void lock() {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holder's own thread ever finds its id here, so the answer is exact for the caller.
  bool held_here() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // The threads inside lock(): queued behind the holder, or about to be.
  int waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<int> waiting_{0};
};

}  // namespace moxel::core
