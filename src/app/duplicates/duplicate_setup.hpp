// Starts the duplicate worker for set-up, with the listener that turns its status into the
// "duplicate-status" event and the duplicates task of the activity feed.
#pragma once

#include <atomic>
#include <memory>

#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"
#include "index/duplicates/duplicate_worker.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

// The worker stands aside while `scan_running` is set. In screen-saver mode it is off before its
// thread starts, so it never reads a file, and every duplicate mark is cleared.
std::shared_ptr<index::DuplicateWorkerControl> start_duplicate_worker(const std::shared_ptr<index::LibraryDb>& library,
                                                                      std::shared_ptr<std::atomic<bool>> scan_running,
                                                                      std::shared_ptr<EventSink> events,
                                                                      std::shared_ptr<core::ActivityTracker> tracker,
                                                                      bool saver_mode);

}  // namespace moxel::app
