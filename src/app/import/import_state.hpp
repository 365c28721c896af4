// The import's shared state and what its jobs are handed. Reading, unpacking and keeping run as
// jobs of the import's own worker group and report by events; at most one of each runs at a time.
// Stopping the group stops and joins them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/import_job_slot.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/state_services.hpp"
#include "core/held_mutex.hpp"
#include "core/worker_thread.hpp"
#include "index/imports/zip_listing.hpp"
#include "index/scan/run_flag.hpp"
#include "platform/drives.hpp"

namespace moxel::app {

// The import service.
struct ImportState {
  static constexpr std::string_view kServiceKey = "import";

  ImportJobSlot reading;
  ImportJobSlot extracting;
  index::RunFlag keep;
  core::HeldMutex unnamed_mutex;
  // Per source, the files its latest read left out because their names are not valid text.
  std::map<std::int64_t, std::vector<std::string>> unnamed MOXEL_GUARDED_BY(unnamed_mutex);
  core::HeldMutex listing_mutex;
  std::string listing_key MOXEL_GUARDED_BY(listing_mutex);  // the zip's path and identity when `listing` was made
  std::shared_ptr<const index::ZipListing> listing MOXEL_GUARDED_BY(listing_mutex);
  std::shared_ptr<EventSink> events;
  std::shared_ptr<const platform::DriveList> drives;
  // The reads, extractions and keeps. Last, so that its jobs are stopped and joined before the
  // slots and flags they use go.
  core::WorkerGroup jobs;
};

// What the import uses, copied into its jobs: the library, the data folders (the Inbox, and the
// thumbnails and posters of the photos of a forgotten source) and the scans that follow a keep.
struct ImportServices {
  std::shared_ptr<index::LibraryDb> library;
  DataFolders folders;
  ScanService scans;
};

std::shared_ptr<ImportState> make_import_state(std::shared_ptr<EventSink> events,
                                               std::shared_ptr<const platform::DriveList> drives);

// The user's stop: the keep, the read and the extraction running now are asked to stop.
void import_stop(ImportState& import);
// At the end of the run: every job is asked to stop and joined; later ones are refused.
void stop_import_jobs(ImportState& import);

// For the import's jobs: an event to the windows (none from a state made without a sink), and one
// job of the group, false (with the reason logged) when the group has stopped or the system gives
// no thread.
template <class T>
void emit_import_event(const ImportState& import, EventKind<T> event, const T& record) {
  if (import.events) emit_event(*import.events, event, record);
}
bool start_import_job(ImportState& import, std::string_view what, std::function<void()> body);

}  // namespace moxel::app
