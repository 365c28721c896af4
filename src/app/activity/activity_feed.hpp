// The activity list and the notice bar: feeders hand updates to the tracker, and one thread adds
// what nobody reports by itself, and sends the list once a second when it changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/event_sink.hpp"
#include "core/activity_tracker.hpp"
#include "core/cloud_waits.hpp"
#include "core/core_error.hpp"
#include "core/held_mutex.hpp"
#include "core/worker_thread.hpp"

namespace moxel::core {
class WorkingRegistry;
}

namespace moxel::app {

// Hands each update to the tracker: a done one as progress, any other as a start.
void apply_activity_events(core::ActivityTracker& tracker, const std::vector<core::ActivityUpdate>& updates);

// A progress report with counts that may come in negative or overshoot: both clamped, done at
// most total; running (or paused) while done < total, else done. Duplicates and e-mail use it.
core::ActivityUpdate counted_activity_update(core::TaskKind kind, std::int64_t done, std::int64_t total, bool paused);

// The mail-progress callable: feeds the e-mail task and emits "mail-progress".
// The "email" task stays running; its sender calls `activity_finish` when the sending ends.
void emit_mail_progress(EventSink& events, core::ActivityTracker& tracker, StepProgress progress);

// What the feed needs of a model service's status (search models or face models).
struct ModelStatusView {
  std::string models;  // the status word: "off", "downloading", "loading", "ready", "error", …
  std::uint64_t model_done = 0;
  std::uint64_t model_total = 0;
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool paused = false;
  std::optional<std::string> error;
};

// The latest status of one model service, written by its listener and read by the feed.
class StatusSlot {
 public:
  void store(ModelStatusView status);
  std::optional<ModelStatusView> copy() const;

 private:
  mutable core::HeldMutex status_mutex_;
  std::optional<ModelStatusView> status_ MOXEL_GUARDED_BY(status_mutex_);
};

core::ActivityUpdate report_model_status(core::TaskKind kind, const std::string& word, std::uint64_t model_done,
                                         std::uint64_t model_total, const std::optional<std::string>& error);

void report_analysis_progress(core::ActivityTracker& tracker, const std::optional<ModelStatusView>& search,
                              const std::optional<ModelStatusView>& face);

// The folder of the latest analysed item, shown on read, analysing, auto_tags and faces.
void set_current_item_text(core::ActivityTracker& tracker, const std::string& text);

struct ScanCounts {
  std::uint64_t seen = 0;
  std::uint64_t indexed = 0;
  std::uint64_t to_index = 0;
  std::string place;
};
std::vector<core::ActivityUpdate> scan_activity_events(const ScanCounts& progress, std::uint64_t cloud_bytes);

// Whether any task is running or waiting.
bool any_task_moving(const core::ActivitySnapshot& snapshot);

// Whether to send the snapshot; stores its list text as the new last one.
bool activity_changed(std::string& last_json, const core::ActivitySnapshot& snapshot);

// The cloud-wait job's report from a snapshot of the waits (nothing begun yet: none): waiting once a
// download has been waited for over five seconds, else running until every download begun has ended.
std::optional<core::ActivityUpdate> cloud_wait_update(const core::CloudWaitSnapshot& waits);

// Ends the cloud-wait job at the end of a scan with its final counts. The downloads are everybody's
// (analysis, hashing, copies), not the scan's: while one is still under way the job goes on, and the
// feed ends it with the last of them.
void finish_cloud_wait_activity(core::ActivityTracker& tracker, const core::CloudWaitSnapshot& waits);

// The downloads being waited for, in the snapshot's order, as items of the cloud-wait task.
std::vector<core::ActivityItem> cloud_waits_to_items(const std::vector<core::CloudWaitItem>& current,
                                                     std::size_t at_most);

// The low-disk notice: raised when a cloud item was fetched while the disk is nearly full, cleared
// once enough space is back.
class LowDiskNotice {
 public:
  // One cycle: the fetch count so far and the free space of the cloud cache's drive, when known.
  std::optional<WrittenEvent> check(std::uint64_t fetch_count, std::optional<std::uint64_t> free_bytes);
  bool shown() const { return shown_; }

 private:
  bool shown_ = false;
  std::uint64_t last_count_ = 0;
};

// What the feed reads each cycle. A source left empty reads as nothing to show.
struct ActivitySources {
  std::shared_ptr<StatusSlot> search_status;
  std::shared_ptr<StatusSlot> face_status;
  std::function<std::uint64_t()> cloud_fetch_count;
  std::function<std::optional<std::uint64_t>()> cloud_cache_free_space;
  std::function<core::CloudWaitSnapshot()> cloud_waits;
  const core::WorkingRegistry* working = nullptr;
};

class ActivityFeed {
 public:
  ActivityFeed(std::shared_ptr<EventSink> events, std::shared_ptr<core::ActivityTracker> tracker,
               ActivitySources sources);
  ~ActivityFeed() { stop(); }

  // One cycle of the feed, without the wait.
  void cycle();
  // Runs a cycle every second on a thread of its own; an `Io` error when none can be started.
  core::Status start();
  // Ends the thread and waits for it; no event is sent after this.
  void stop() { thread_.stop(); }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<core::ActivityTracker> tracker_;
  ActivitySources sources_;
  LowDiskNotice low_disk_;
  std::string last_json_ = "[[],[]]";

  core::WorkerThread thread_;
};

}  // namespace moxel::app
