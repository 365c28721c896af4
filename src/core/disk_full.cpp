#include "core/disk_full.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

namespace moxel::core {

bool is_disk_full_error(int error_number) { return error_number == ENOSPC || error_number == EDQUOT; }

DiskFullPause::DiskFullPause(std::chrono::milliseconds first_wait, std::chrono::milliseconds longest_wait)
    : first_wait_(first_wait), longest_wait_(longest_wait) {}

bool is_disk_full(const CoreError& error) { return error.passing_cause() == PassingCause::DiskFull; }

void DiskFullPause::note(const Status& outcome) {
  if (outcome.ok()) note_success();
  else if (is_disk_full(outcome.error())) note_failure(ENOSPC);
}

std::uint64_t DiskFullPause::failures_noted() const {
  core::MutexLock lock(pause_mutex_);
  return failures_;
}

bool DiskFullPause::note_failure(int error_number) {
  if (!is_disk_full_error(error_number)) return false;
  Listener tell;
  {
    core::MutexLock lock(pause_mutex_);
    ++failures_;
    wait_ = full_ ? std::min(wait_ * 2, longest_wait_) : first_wait_;
    retry_at_ = Clock::now() + wait_;
    if (!full_) tell = listener_;
    full_ = true;
  }
  if (tell) tell(true);
  return true;
}

void DiskFullPause::note_success() {
  Listener tell;
  {
    core::MutexLock lock(pause_mutex_);
    if (!full_) return;
    full_ = false;
    wait_ = std::chrono::milliseconds(0);
    tell = listener_;
  }
  if (tell) tell(false);
}

std::chrono::milliseconds DiskFullPause::time_left() const {
  core::MutexLock lock(pause_mutex_);
  if (!full_) return std::chrono::milliseconds(0);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retry_at_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

#ifdef MOXEL_TEST_SEAMS
std::chrono::milliseconds DiskFullPause::current_wait() const {
  core::MutexLock lock(pause_mutex_);
  return full_ ? wait_ : std::chrono::milliseconds(0);
}
#endif

bool DiskFullPause::full() const {
  core::MutexLock lock(pause_mutex_);
  return full_;
}

void DiskFullPause::set_listener(Listener listener) {
  core::MutexLock lock(pause_mutex_);
  listener_ = std::move(listener);
}

#ifdef MOXEL_TEST_SEAMS
void DiskFullPause::set_waits(std::chrono::milliseconds first_wait, std::chrono::milliseconds longest_wait) {
  core::MutexLock lock(pause_mutex_);
  first_wait_ = first_wait;
  longest_wait_ = longest_wait;
}
#endif

DiskFullPause& data_folder_disk() {
  static DiskFullPause pause;
  return pause;
}

namespace {

struct DataFolderName {
  HeldMutex mutex;
  std::string folder MOXEL_GUARDED_BY(mutex);
};

DataFolderName& data_folder_name() {
  static DataFolderName name;
  return name;
}

}  // namespace

void set_data_folder_for_disk(std::string folder) {
  DataFolderName& name = data_folder_name();
  MutexLock lock(name.mutex);
  name.folder = std::move(folder);
}

std::string disk_full_sentence() {
  std::string folder;
  {
    DataFolderName& name = data_folder_name();
    MutexLock lock(name.mutex);
    folder = name.folder;
  }
  const std::string disk =
      folder.empty() ? "the disk that holds Moxel's data" : "the disk that holds Moxel's data (" + folder + ")";
  return "There is no room left on " + disk + ". Free some space on that disk, then try again.";
}

}  // namespace moxel::core
