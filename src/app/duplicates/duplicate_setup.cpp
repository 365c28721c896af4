/*
 * Prepares the duplicate worker in a fixed order: an unfinished move to the Trash is settled
 * first, then the state is built with its two callbacks, and last the state is handed to the
 * control. A failed settling is only logged, so the worker is still made.
 */
#include "app/duplicates/duplicate_setup.hpp"

#include <utility>

#include "app/folders/folder_records.hpp"
#include "app/activity/status_listeners.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "index/duplicates/trash_moves.hpp"

namespace moxel::app {

std::shared_ptr<index::DuplicateWorkerControl> start_duplicate_worker(const std::shared_ptr<index::LibraryDb>& library,
                                                                      std::shared_ptr<std::atomic<bool>> scan_running,
                                                                      std::shared_ptr<EventSink> events,
                                                                      std::shared_ptr<core::ActivityTracker> tracker,
                                                                      bool saver_mode) {
  // A removal the last run left between marking a copy and hearing from the Trash.
  core::log_if_failed(index::settle_unfinished_trash_move(*library),
                      "[duplicates] settling the move to the Trash the last run left");
  // The listener takes over both pointers, so sink and tracker live as long as it does; neither
  // may be null, as each call dereferences them.
  auto listener = [events = std::move(events), tracker = std::move(tracker)](const index::DuplicateStatus& status) {
    emit_duplicate_status(*events, *tracker, status);
  };
  // Reads the shared flag afresh at each call, so a scan that begins after set-up is seen too.
  auto busy = [scan_running = std::move(scan_running)] { return scan_running->load(); };
  auto state = std::make_shared<index::DuplicateWorkerState>(*library, std::move(busy), std::move(listener),
                                                             index::DuplicateWorkerSeams{});
  if (saver_mode) index::set_duplicate_worker_enabled(*state, false);
  return std::make_shared<index::DuplicateWorkerControl>(std::move(state));
}

}  // namespace moxel::app
