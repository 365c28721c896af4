// The stop flags of the running jobs of one kind, one flag per job. A stop reaches the jobs that run
// when it is asked; a job started afterwards begins with a fresh flag, so it neither clears a stop
// meant for another job nor inherits one.
#pragma once

#include "core/held_mutex.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace moxel::core {

class JobStops {
 public:
  // A running job's place among the stops: made when the job starts, gone when it ends.
  class Job {
   public:
    explicit Job(JobStops& stops);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    bool stopped() const { return stop_.load(); }

   private:
    JobStops& stops_;
    std::atomic<bool> stop_{false};
  };

  // Asks every job running now to stop; never refused, also when none runs.
  void stop_running();

 private:
  HeldMutex running_mutex_;
  std::vector<std::atomic<bool>*> running_ MOXEL_GUARDED_BY(running_mutex_);
};

}  // namespace moxel::core
