// The shell's side of scan runs: the events a run sends to the front end and the activity list,
// the services a run is started with, the command bodies that start runs, the starter and path
// check the automatic rescans are handed, and the thumbnail prefetch that follows set-up and
// every run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folders/folder_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state_services.hpp"
#include "core/activity_tracker.hpp"
#include "core/core_error.hpp"
#include "image/thumb_service.hpp"
#include "index/library_db.hpp"
#include "index/scan/scan_run.hpp"

namespace moxel::app {

// "scan-progress" (with the scan and read tasks of the activity list), "scan-error", "scan-done",
// and after a run the thumbnails of the first photos of the grid (when `thumbs` is set).
std::shared_ptr<index::ScanEvents> make_scan_events(std::shared_ptr<EventSink> events,
                                                    std::shared_ptr<core::ActivityTracker> tracker,
                                                    std::shared_ptr<index::LibraryDb> library,
                                                    std::shared_ptr<image::ThumbService> thumbs);

// What a run is started with. Without an analysis pipeline the jobs go to a sink that drops them
// with a log line.
index::ScanServices scan_services(const index::LibraryDb& db, const ScanService& scans);

// The command bodies. `start_scan` fails with `Busy` while a run holds the flag.
core::Status start_scan(const LibraryService& library, const ScanService& scans, std::optional<std::int64_t> folder_id,
                        bool full);
// Registers the paths as library folders (stopping at the first failure, with nothing queued) and
// starts or queues their scans; two paths naming one folder give one id. The data folder and the
// folders inside it are refused.
core::Result<ScanStart> scan_folders(const LibraryService& library, const ScanService& scans,
                                     const DataFolders& folders, const std::vector<std::string>& paths);
void cancel_scan(const LibraryService& library, const ScanService& scans);

// For the automatic rescans: queues scans of the folders once the state exists. `slot` must
// outlive the starter.
using ScanStarter = std::function<void(std::vector<std::int64_t> folder_ids)>;
ScanStarter make_scan_starter(const Services& slot);

// Queues the grid thumbnails of the first 500 photos of the default listing; the service skips
// those already made. An error of the listing is ignored.
void prefetch_first_thumbnails(const index::LibraryDb& library, const image::ThumbService& thumbs);

}  // namespace moxel::app
