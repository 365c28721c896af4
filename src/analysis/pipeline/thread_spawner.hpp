// Makes the pipeline's batch threads on a thread of its own that never lowers its priority. A new
// thread starts at the priority of the thread that makes it, and an unprivileged thread that
// lowered itself for a gentle preset can never raise itself again; threads made here start at the
// normal priority, whatever the asking thread runs at, and lower themselves to the preset's level.
#pragma once

#include "core/held_mutex.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace moxel::analysis {

class ThreadSpawner {
 public:
  ThreadSpawner();
  ~ThreadSpawner();
  ThreadSpawner(const ThreadSpawner&) = delete;
  ThreadSpawner& operator=(const ThreadSpawner&) = delete;

  // A started thread running `body`; throws std::system_error when none can be started, as
  // std::thread does.
  std::thread spawn(std::function<void()> body);

 private:
  struct Request {
    std::function<void()> body;
    std::promise<std::thread> made;
  };
  void run();

  core::HeldMutex requests_mutex_;
  std::condition_variable_any requests_ready_;
  std::deque<Request*> requests_ MOXEL_GUARDED_BY(requests_mutex_);
  bool stopping_ MOXEL_GUARDED_BY(requests_mutex_) = false;
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace moxel::analysis
