/*
 * Lists each running job's flag under one lock; the destructor takes it off before the flag dies,
 * so a stop never writes to a dead flag.
 */
#include "core/job_stops.hpp"

#include <algorithm>

namespace moxel::core {

JobStops::Job::Job(JobStops& stops) : stops_(stops) {
  core::MutexLock lock(stops_.running_mutex_);
  stops_.running_.push_back(&stop_);
}

JobStops::Job::~Job() {
  core::MutexLock lock(stops_.running_mutex_);
  std::erase(stops_.running_, &stop_);
}

void JobStops::stop_running() {
  core::MutexLock lock(running_mutex_);
  for (std::atomic<bool>* stop : running_) stop->store(true);
}

}  // namespace moxel::core
