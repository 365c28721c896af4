// Real folders for the scan tests, and sinks that record what a scan hands on.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "index/scan/scan_events.hpp"
#include "library_fixture.hpp"

namespace moxel::index::testing {

// A file of `size` bytes whose modification time is `mtime_ms`.
inline void make_file(const std::filesystem::path& path, std::size_t size = 100, std::int64_t mtime_ms = 1000) {
  std::filesystem::create_directories(path.parent_path());
  // The unnamed stream closes at the end of this statement. The bytes are thus written before the
  // time is set below; a later write would replace that time with the current one.
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  timespec times[2];
  // Access and modification time get the same value, split into seconds and nanoseconds: 1500 ms
  // becomes 1 s and 500'000'000 ns.
  times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Callbacks come from the scan thread, hence the lock in each. A test reads the vectors directly
// once the scan has ended, or holds `mutex_` while a run may still report.
class RecordingEvents : public ScanEvents {
 public:
  void scan_progress(const ScanProgress& p) override {
    std::lock_guard lock(mutex_);
    progress.push_back(p);
  }
  void scan_error(const ScanError& e) override {
    std::lock_guard lock(mutex_);
    errors.push_back(e);
  }
  void scan_done(const ScanDone& d) override {
    std::lock_guard lock(mutex_);
    done.push_back(d);
  }
  std::mutex mutex_;
  std::vector<ScanProgress> progress;
  std::vector<ScanError> errors;
  std::vector<ScanDone> done;
};

// Holds the scan thread inside its first hand-over until released.
class RecordingJobs : public AnalysisJobSink {
 public:
  void enqueue_analysis_jobs(std::vector<AnalysisJob> batch) override {
    std::unique_lock lock(mutex_);
    ++lumps;
    for (auto& job : batch) jobs.push_back(std::move(job));
    // Set before the wait below, which gives up the mutex while it sleeps, so the test can see the
    // hand-over, read the jobs and call release().
    entered = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold; });
  }
  void cancel_analysis_jobs() override {
    std::lock_guard lock(mutex_);
    ++cancels;
    // Jobs recorded so far are dropped, so after a cancel paths() lists just what was handed over
    // later.
    jobs.clear();
  }
  void wake_analysis_pipeline() override {
    std::lock_guard lock(mutex_);
    ++wakes;
  }
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.path);
    return out;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold = false;
  // Stays true once set, so wait_until_entered() marks the first hand-over and returns at once
  // afterwards.
  bool entered = false;
  int lumps = 0;
  int cancels = 0;
  int wakes = 0;
  std::vector<AnalysisJob> jobs;
};

}  // namespace moxel::index::testing
