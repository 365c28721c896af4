// Admits one run at a time of a background job (master copy, keeping an import, export) and
// carries the user's request to stop it. Lock-free; shared by the owner and the job's thread.
#pragma once

#include <atomic>

namespace moxel::index {

struct RunFlag {
  std::atomic<bool> busy{false};  // from admission until the job's thread has finished
  std::atomic<bool> stop{false};  // asked to stop, as the job reads it; cleared by the next admission
};

// True when the caller may start the job; false when one of its kind already runs.
bool run_flag_try_start(RunFlag& flag);
// Called by the job's thread when its work is over, whatever the outcome, before its done event.
void run_flag_finish(RunFlag& flag);
// Always succeeds; with no job running the request waits unseen until the next admission clears it.
void run_flag_request_stop(RunFlag& flag);
inline bool run_flag_busy(const RunFlag& flag) { return flag.busy.load(std::memory_order_acquire); }

}  // namespace moxel::index
