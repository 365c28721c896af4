/*
 * The exchange on `busy` admits one caller at a time, and only the admitted one clears a stop
 * request left from earlier.
 */
#include "index/scan/run_flag.hpp"

namespace moxel::index {

bool run_flag_try_start(RunFlag& flag) {
  if (flag.busy.exchange(true)) return false;
  flag.stop.store(false, std::memory_order_release);
  return true;
}

void run_flag_finish(RunFlag& flag) { flag.busy.store(false, std::memory_order_release); }

void run_flag_request_stop(RunFlag& flag) { flag.stop.store(true, std::memory_order_release); }

}  // namespace moxel::index
