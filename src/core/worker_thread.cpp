#include "core/worker_thread.hpp"

#include <cassert>
#include <string>
#include <system_error>
#include <utility>

#include "core/log.hpp"

namespace moxel::core {

bool WorkerSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  core::MutexLock lock(wake_mutex_);
  changed_.wait_for(lock, timeout, [this]() MOXEL_REQUIRES(wake_mutex_) { return woken_ || stop_.load(); });
  woken_ = false;
  return !stop_.load();
}

bool WorkerSignal::wait() {
  core::MutexLock lock(wake_mutex_);
  changed_.wait(lock, [this]() MOXEL_REQUIRES(wake_mutex_) { return woken_ || stop_.load(); });
  woken_ = false;
  return !stop_.load();
}

void WorkerSignal::wake() {
  {
    core::MutexLock lock(wake_mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void WorkerSignal::request_stop() {
  {
    core::MutexLock lock(wake_mutex_);
    stop_.store(true);
  }
  changed_.notify_all();
}

Result<WorkerThread> WorkerThread::start(Body body, std::function<void()> on_stop) {
  WorkerThread worker;
  worker.signal_ = std::make_shared<WorkerSignal>();
  if (on_stop) worker.on_stop_ = std::make_shared<std::function<void()>>(std::move(on_stop));
  try {
    worker.thread_ = std::thread([signal = worker.signal_, body = std::move(body)]() mutable {
      // Nothing is thrown out of a worker: what escapes the body ends it with a log line.
      try {
        body(*signal);
      } catch (...) {
        log_caught_exception("[worker] running a worker thread");
      }
    });
  } catch (const std::system_error&) {
    return CoreError::io("failed to spawn thread");
  }
  return worker;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    stop();
    signal_ = std::move(other.signal_);
    on_stop_ = std::move(other.on_stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void WorkerThread::wake() const {
  if (signal_) signal_->wake();
}

void WorkerThread::request_stop() const {
  if (!signal_) return;
  signal_->request_stop();
  if (on_stop_ && *on_stop_) (*on_stop_)();
}

void WorkerThread::stop() {
  if (!thread_.joinable()) return;
  request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The body dropped its own last owner (a job that takes itself out of the table holding it). A
    // thread cannot join itself and a joinable handle must not be destroyed, so the handle lets
    // go: the stop is asked, and what still runs is the rest of the body, which holds its signal
    // and its captures by shared copies, never the handle, and ends when the body returns.
    thread_.detach();
    return;
  }
  thread_.join();
}

Status WorkerGroup::start(WorkerThread::Body body) {
  core::MutexLock lock(jobs_mutex_);
  if (stopped_) return CoreError::io("the program is stopping");
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto worker = WorkerThread::start([finished, body = std::move(body)](WorkerSignal& signal) mutable {
    // However the job ends (the worker's own catch logs what escapes), what it holds goes before it
    // counts as finished, so joining it later is quick.
    struct Finish {
      WorkerThread::Body& body;
      std::atomic<bool>& finished;
      ~Finish() {
        body = nullptr;
        finished.store(true);
      }
    } finish{body, *finished};
    body(signal);
  });
  if (!worker.ok()) return std::move(worker).error();
  jobs_.push_back(Job{std::move(finished), std::move(worker).value()});
  return {};
}

void WorkerGroup::join_finished() {
  assert(jobs_mutex_.held_here());
  jobs_.remove_if([](const Job& job) { return job.finished->load(); });
}

void WorkerGroup::stop() {
  std::list<Job> jobs;
  {
    core::MutexLock lock(jobs_mutex_);
    stopped_ = true;
    jobs.swap(jobs_);
  }
  for (const auto& job : jobs) job.worker.request_stop();
  jobs.clear();  // joins each
}

std::size_t WorkerGroup::size() const {
  core::MutexLock lock(jobs_mutex_);
  return jobs_.size();
}

}  // namespace moxel::core
