/*
 * Turns each service report into an update for the activity tracker and, where one is due, an
 * event, all in the calling thread. The tracker is fed first, so it already holds the report when
 * the event goes out. SyncCheckReporter also remembers the last photo id it handled, under a
 * mutex, to send one event per photo rather than one per step.
 */
#include "app/activity/status_listeners.hpp"

#include <cstdint>

#include "app/browse/library_records.hpp"
#include "app/folders/folder_records.hpp"
#include "core/json_writer.hpp"

namespace moxel::app {

void emit_analysis_latest(EventSink& events, core::ActivityTracker& tracker, const LatestItem& item) {
  set_current_item_text(tracker, item.folder);
  emit_event(events, kAnalysisLatestEvent, item);
}

void emit_model_status(EventSink& events, core::ActivityTracker& tracker, StatusSlot& slot, core::TaskKind kind,
                       const ModelStatusView& status, const WrittenEvent& event) {
  slot.store(status);
  apply_activity_events(
      tracker, {report_model_status(kind, status.models, status.model_done, status.model_total, status.error)});
  emit_event(events, event);
}

void emit_duplicate_status(EventSink& events, core::ActivityTracker& tracker, const DuplicateStatus& status) {
  apply_activity_events(
      tracker, {counted_activity_update(core::TaskKind::Duplicates, status.done, status.total, status.paused)});
  emit_event(events, kDuplicateStatusEvent, status);
}

void report_scan_progress(EventSink& events, core::ActivityTracker& tracker, const ScanProgress& progress,
                          std::uint64_t cloud_bytes) {
  apply_activity_events(
      tracker, scan_activity_events(ScanCounts{progress.seen, progress.indexed, progress.to_index, progress.place},
                                    cloud_bytes));
  emit_event(events, kScanProgressEvent, progress);
}

SyncCheckReporter::SyncCheckReporter(std::shared_ptr<EventSink> events, std::shared_ptr<core::ActivityTracker> tracker,
                                     LatestItemLookup lookup)
    : events_(std::move(events)), tracker_(std::move(tracker)), lookup_(std::move(lookup)) {}

void SyncCheckReporter::report(const Progress& progress) {
  core::ActivityUpdate update;
  update.kind = core::TaskKind::CopyToMaster;
  update.state = core::TaskState::Running;
  update.total = progress.total;
  update.done = progress.done;
  update.bytes_done = progress.bytes_done;
  // A total of 0 leaves bytes_total unset, so the task does not show 0 as its size.
  if (progress.bytes_total != 0) update.bytes_total = progress.bytes_total;
  if (progress.checking) update.note = "Checking what was synced";
  apply_activity_events(*tracker_, {update});

  std::optional<std::int64_t> new_photo;
  {
    // The lock covers only the comparison and change of the last id; the lookup and the event come
    // after its release, so a slow lookup holds up no other report.
    core::MutexLock lock(last_mutex_);
    if (!progress.current_id) {
      // With no current photo the last id is forgotten, so the same photo can be announced again:
      // ids 7, 7, none, 7 give two lookups.
      last_reported_.reset();
      return;
    }
    if (last_reported_ == progress.current_id) return;
    // Stored before the lookup, so a photo that is not found is not looked up again at every step.
    last_reported_ = progress.current_id;
    new_photo = progress.current_id;
  }
  if (auto item = lookup_(*new_photo)) emit_event(*events_, kAnalysisLatestEvent, *item);
}

}  // namespace moxel::app
