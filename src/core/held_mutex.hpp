// A mutex that can say whether the calling thread holds it, so that code which relies on a lock
// being held states it as an assertion (`assert(mutex.held_here())`) rather than as a comment, and
// how many threads wait for it, so that a test can know its callers have queued. It is a capability
// of clang's thread-safety analysis: a member declared MOXEL_GUARDED_BY(mutex) cannot be reached, nor
// a function declared MOXEL_REQUIRES(mutex) called, where the compiler cannot see the lock held, so
// the contract fails the clang-tidy check at build time as well as the assertion at run time.
//
// The analysis follows locks taken through MutexLock below; std::lock_guard and std::unique_lock
// carry no annotations in libstdc++, so a lock taken through them is invisible to it. A condition
// variable waits on a MutexLock through std::condition_variable_any.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <shared_mutex>
#include <thread>

// Clang's thread-safety attributes; GCC knows none of them, and the macros vanish there.
#if defined(__clang__)
#define MOXEL_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define MOXEL_THREAD_ANNOTATION_(x)
#endif
#define MOXEL_CAPABILITY(kind) MOXEL_THREAD_ANNOTATION_(capability(kind))
#define MOXEL_SCOPED_CAPABILITY MOXEL_THREAD_ANNOTATION_(scoped_lockable)
#define MOXEL_GUARDED_BY(mutex) MOXEL_THREAD_ANNOTATION_(guarded_by(mutex))
#define MOXEL_PT_GUARDED_BY(mutex) MOXEL_THREAD_ANNOTATION_(pt_guarded_by(mutex))
#define MOXEL_REQUIRES(...) MOXEL_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define MOXEL_EXCLUDES(...) MOXEL_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define MOXEL_ACQUIRE(...) MOXEL_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define MOXEL_ACQUIRE_SHARED(...) MOXEL_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define MOXEL_TRY_ACQUIRE(...) MOXEL_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define MOXEL_RELEASE(...) MOXEL_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define MOXEL_RELEASE_SHARED(...) MOXEL_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define MOXEL_RELEASE_GENERIC(...) MOXEL_THREAD_ANNOTATION_(release_generic_capability(__VA_ARGS__))
#define MOXEL_ASSERT_CAPABILITY(mutex) MOXEL_THREAD_ANNOTATION_(assert_capability(mutex))
#define MOXEL_RETURN_CAPABILITY(mutex) MOXEL_THREAD_ANNOTATION_(lock_returned(mutex))
#define MOXEL_NO_THREAD_SAFETY_ANALYSIS MOXEL_THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace moxel::core {

class MOXEL_CAPABILITY("mutex") HeldMutex {
 public:
  void lock() MOXEL_ACQUIRE() {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() MOXEL_TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() MOXEL_RELEASE() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holder's own thread ever finds its id here, so the answer is exact for the caller.
  bool held_here() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // For a lock the analysis cannot tie to this mutex (one a scoped guard holds, reached through the
  // guard's own member): asserted at run time, and from there on taken as held by the analysis.
  void assert_held() const MOXEL_ASSERT_CAPABILITY(this) { assert(held_here()); }
  // The threads inside lock(): queued behind the holder, or about to be.
  int waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  std::atomic<int> waiting_{0};
};

// The lock of a scope, as std::unique_lock: taken when made, given back when it goes, and
// unlock()/lock() in between, which is also how std::condition_variable_any waits on it.
class MOXEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(HeldMutex& mutex) MOXEL_ACQUIRE(mutex) : mutex_(&mutex) { mutex.lock(); }
  ~MutexLock() MOXEL_RELEASE() {
    if (owns_) mutex_->unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() MOXEL_ACQUIRE() {
    mutex_->lock();
    owns_ = true;
  }
  void unlock() MOXEL_RELEASE() {
    owns_ = false;
    mutex_->unlock();
  }

 private:
  HeldMutex* mutex_;
  bool owns_ = true;
};

// A mutex many readers may hold at once and one writer alone, as std::shared_mutex, seen by the
// analysis: a member MOXEL_GUARDED_BY it may be read under a SharedLock and written under a
// WriterLock only.
class MOXEL_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() MOXEL_ACQUIRE() { mutex_.lock(); }
  void unlock() MOXEL_RELEASE() { mutex_.unlock(); }
  void lock_shared() MOXEL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() MOXEL_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

class MOXEL_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) MOXEL_ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
  ~WriterLock() MOXEL_RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

class MOXEL_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mutex) MOXEL_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex.lock_shared(); }
  // Released as a scoped shared lock: clang 14 reads a plain release of a scoped capability as
  // releasing it exclusively.
  ~SharedLock() MOXEL_RELEASE_GENERIC() { mutex_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace moxel::core
