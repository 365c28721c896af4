// The callables that turn service reports into events and activity. Each service's module calls
// them with its record, which is the event's payload and holds what the activity list needs; every
// one may be called from any worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/activity/activity_feed.hpp"
#include "app/browse/library_records.hpp"
#include "app/folders/folder_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/held_mutex.hpp"
#include "core/activity_tracker.hpp"

namespace moxel::app {

// The analysis pipeline's latest item: its folder becomes the current text of the analysis tasks.
void emit_analysis_latest(EventSink& events, core::ActivityTracker& tracker, const LatestItem& item);

// A model service's status: kept in its slot for the feed, reported as a models (or face_models)
// task, then sent as "analysis-status" (or "people-status").
void emit_model_status(EventSink& events, core::ActivityTracker& tracker, StatusSlot& slot, core::TaskKind kind,
                       const ModelStatusView& status, const WrittenEvent& event);

// The duplicate worker's status.
void emit_duplicate_status(EventSink& events, core::ActivityTracker& tracker, const DuplicateStatus& status);

// One step of a folder scan; `cloud_bytes` is the running byte total of the cloud waits.
void report_scan_progress(EventSink& events, core::ActivityTracker& tracker, const ScanProgress& progress,
                          std::uint64_t cloud_bytes);

// The copy into the sync folder: its task, and "analysis-latest" once for each new photo.
class SyncCheckReporter {
 public:
  struct Progress {
    std::optional<std::int64_t> current_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool checking = false;
  };
  // The latest item of a photo, or nothing when it is gone or cannot be read.
  using LatestItemLookup = std::function<std::optional<LatestItem>(std::int64_t id)>;

  SyncCheckReporter(std::shared_ptr<EventSink> events, std::shared_ptr<core::ActivityTracker> tracker,
                    LatestItemLookup lookup);
  void report(const Progress& progress);

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<core::ActivityTracker> tracker_;
  LatestItemLookup lookup_;
  core::HeldMutex last_mutex_;
  std::optional<std::int64_t> last_reported_ MOXEL_GUARDED_BY(last_mutex_);
};

}  // namespace moxel::app
