// Worker ownership: a long-lived thread belongs to exactly one WorkerThread, which hands its body a
// stop flag and a wake-up and joins the thread when it is dropped. Short jobs that each run once
// on a thread of their own belong to a WorkerGroup, which joins whatever still runs when it stops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/core_error.hpp"
#include "core/held_mutex.hpp"

namespace moxel::core {

// What a worker's body is handed. A body checks `stop_requested` between units of work and waits
// with `wait_for` instead of sleeping, so that a stop never waits out a pause.
class WorkerSignal {
 public:
  bool stop_requested() const { return stop_.load(); }

  // Returns when woken, when a stop is asked or after `timeout`, whichever comes first; a wake
  // that came while the body was busy ends the next wait at once. False once a stop was asked.
  bool wait_for(std::chrono::steady_clock::duration timeout);
  // The same without a time limit.
  bool wait();

  void wake();
  void request_stop();

 private:
  mutable HeldMutex wake_mutex_;  // also held for the store of stop_, so that no wake is missed
  std::condition_variable_any changed_;
  bool woken_ MOXEL_GUARDED_BY(wake_mutex_) = false;
  std::atomic<bool> stop_{false};
};

class WorkerThread {
 public:
  using Body = std::function<void(WorkerSignal&)>;

  // Holds no thread.
  WorkerThread() = default;
  // Starts `body` on a new thread; an `Io` error when the system gives none. `on_stop` runs when a
  // stop is asked, for a body that also waits on a condition of its own.
  static Result<WorkerThread> start(Body body, std::function<void()> on_stop = {});

  WorkerThread(WorkerThread&& other) noexcept = default;
  // Stops and joins the thread held before.
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { stop(); }

  bool running() const { return thread_.joinable(); }
  void wake() const;
  // Sets the stop flag, wakes the body and runs the stop hook; does not wait.
  void request_stop() const;
  // Asks for the stop and joins. Called on the worker's own thread (its last owner dropped from
  // inside the body), it only asks: a thread cannot wait for itself.
  void stop();

 private:
  std::shared_ptr<WorkerSignal> signal_;
  std::shared_ptr<std::function<void()>> on_stop_;
  std::thread thread_;
};

// Jobs that run once each on a thread of their own (the replies of slow requests, a delayed
// clean-up). Finished threads are joined when the next job starts; `stop` asks the rest to stop,
// joins them and refuses later jobs.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() { stop(); }

  // An `Io` error when the group has stopped or no thread can be had.
  Status start(WorkerThread::Body body);
  void stop();
  // Jobs started and not yet joined.
  std::size_t size() const;

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> finished;
    WorkerThread worker;
  };
  void join_finished() MOXEL_REQUIRES(jobs_mutex_);

  mutable HeldMutex jobs_mutex_;
  std::list<Job> jobs_ MOXEL_GUARDED_BY(jobs_mutex_);
  bool stopped_ MOXEL_GUARDED_BY(jobs_mutex_) = false;
};

}  // namespace moxel::core
