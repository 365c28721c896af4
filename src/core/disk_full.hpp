// What the writers of the data folder share when its disk fills up: a pause. A write that fails
// with ENOSPC or EDQUOT starts it; the background workers do no work while it lasts, then try once
// more; each failure after that doubles the wait, and the first write that succeeds ends it. The
// user is told when the pause starts and when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/held_mutex.hpp"
#include "core/core_error.hpp"

namespace moxel::core {

// True for the errors of a full disk or of a used-up quota.
bool is_disk_full_error(int error_number);
// The same for an error already made a CoreError, as its maker marked it: an operating-system
// error of that kind, or the database's own "full" failure.
bool is_disk_full(const CoreError& error);

class DiskFullPause {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with true when the pause starts and with false when writes work again; outside the lock.
  using Listener = std::function<void(bool full)>;

  DiskFullPause(std::chrono::milliseconds first_wait = std::chrono::seconds(2),
                std::chrono::milliseconds longest_wait = std::chrono::minutes(5));

  // A write failed with `error_number`; true when that was a full disk, which starts or lengthens
  // the pause.
  bool note_failure(int error_number);
  // A write worked: the disk has room again.
  void note_success();
  // Either, from the outcome of a write; other failures say nothing about the disk.
  void note(const Status& outcome);
  // How many full-disk failures were noted so far, to tell whether a stretch of work met one.
  std::uint64_t failures_noted() const;
  // How long the workers still wait; zero when they may try.
  std::chrono::milliseconds time_left() const;
#ifdef MOXEL_TEST_SEAMS
  // How long the pause the last full-disk failure started lasts in all; zero when the disk has room.
  std::chrono::milliseconds current_wait() const;
#endif
  bool full() const;

  void set_listener(Listener listener);
#ifdef MOXEL_TEST_SEAMS
  // The waits, for tests that cannot wait minutes.
  void set_waits(std::chrono::milliseconds first_wait, std::chrono::milliseconds longest_wait);
#endif

 private:
  mutable HeldMutex pause_mutex_;
  std::chrono::milliseconds first_wait_ MOXEL_GUARDED_BY(pause_mutex_);
  std::chrono::milliseconds longest_wait_ MOXEL_GUARDED_BY(pause_mutex_);
  std::chrono::milliseconds wait_ MOXEL_GUARDED_BY(pause_mutex_){0};
  Clock::time_point retry_at_ MOXEL_GUARDED_BY(pause_mutex_){};
  bool full_ MOXEL_GUARDED_BY(pause_mutex_) = false;
  std::uint64_t failures_ MOXEL_GUARDED_BY(pause_mutex_) = 0;
  Listener listener_ MOXEL_GUARDED_BY(pause_mutex_);
};

// The one pause of this process's data folder.
DiskFullPause& data_folder_disk();

// Which folder the data folder is, for the sentence of a full disk; unset, the sentence names none.
void set_data_folder_for_disk(std::string folder);
// The user's sentence for any write that failed for a full disk or quota where Moxel keeps its
// data: it names that disk by the data folder and says what to do, where the sentence of its kind
// would call a sound library damaged.
std::string disk_full_sentence();

}  // namespace moxel::core
