/*
 * A request lives on the stack of the asking thread, which blocks until the spawner's own thread
 * has answered it with a started thread or an exception. The queue and the stop flag share one
 * mutex.
 */
#include "analysis/pipeline/thread_spawner.hpp"

#include <exception>
#include <system_error>

namespace moxel::analysis {

ThreadSpawner::ThreadSpawner() : thread_([this] { run(); }) {}

ThreadSpawner::~ThreadSpawner() {
  {
    core::MutexLock lock(requests_mutex_);
    stopping_ = true;
  }
  requests_ready_.notify_all();
  thread_.join();
}

std::thread ThreadSpawner::spawn(std::function<void()> body) {
  Request request{std::move(body), {}};
  auto made = request.made.get_future();
  {
    core::MutexLock lock(requests_mutex_);
    if (stopping_) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    requests_.push_back(&request);
  }
  requests_ready_.notify_one();
  return made.get();
}

void ThreadSpawner::run() {
  for (;;) {
    Request* request = nullptr;
    {
      core::MutexLock lock(requests_mutex_);
      requests_ready_.wait(lock, [this]() MOXEL_REQUIRES(requests_mutex_) { return stopping_ || !requests_.empty(); });
      // The loop ends only on an empty queue: requests accepted before the stop are still
      // answered, so their callers do not hang in spawn.
      if (requests_.empty()) return;
      request = requests_.front();
      requests_.pop_front();
    }
    try {
      request->made.set_value(std::thread(std::move(request->body)));
    } catch (...) {
      request->made.set_exception(std::current_exception());
    }
  }
}

}  // namespace moxel::analysis
