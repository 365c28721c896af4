/*
 * Gathers the state of background work into an activity tracker and sends it to the front end as
 * events. Small functions translate one source each (model status, scan counts, cloud waits, mail)
 * into updates, which apply_activity_events hands to the tracker. ActivityFeed::cycle polls its
 * sources, brings the tracker up to date and only then takes the snapshot it may emit. start
 * repeats that cycle on a worker thread. The feed remembers the last JSON and the state of the low
 * disk notice from one cycle to the next.
 */
#include "app/activity/activity_feed.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/activity/activity_json.hpp"
#include "core/json_writer.hpp"
#include "core/working_registry.hpp"

namespace moxel::app {

namespace {

using core::ActivityUpdate;
using core::TaskKind;
using core::TaskState;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kNoticeBelow = 5 * kGiB;
constexpr std::uint64_t kClearFrom = 6 * kGiB;
// With the >= test below, a wait of exactly five seconds doesn't count as long yet.
constexpr std::uint64_t kLongCloudWaitMs = 5001;
constexpr std::size_t kCloudItemsShown = 8;
constexpr std::uint64_t kWorkingShownAfterMs = 3000;

// A status with nothing to do (total 0) is not active, so it gets no task of its own.
bool is_active(const std::optional<ModelStatusView>& status) {
  return status && status->models == "ready" && status->total > 0;
}

std::uint64_t non_negative(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

ActivityUpdate progress_update(TaskKind kind, std::uint64_t done, std::uint64_t total, bool paused) {
  ActivityUpdate update;
  update.kind = kind;
  update.total = total;
  update.done = done;
  // A finished count wins over `paused`, and a total of 0 is Done.
  update.state = done < total ? (paused ? TaskState::Paused : TaskState::Running) : TaskState::Done;
  return update;
}

}  // namespace

void apply_activity_events(core::ActivityTracker& tracker, const std::vector<ActivityUpdate>& updates) {
  for (auto& update : updates) {
    if (update.state == TaskState::Done) tracker.activity_progress(update);
    else tracker.activity_start(update);
  }
}

void StatusSlot::store(ModelStatusView status) {
  core::MutexLock lock(status_mutex_);
  status_ = std::move(status);
}

// Hands out a copy made under the lock, so the reader can use it while another thread stores the
// next status.
std::optional<ModelStatusView> StatusSlot::copy() const {
  core::MutexLock lock(status_mutex_);
  return status_;
}

// Only "downloading" and "error" are told apart; any other word ends the task as Done. An error
// carries its note and no byte counts.
ActivityUpdate report_model_status(TaskKind kind, const std::string& word, std::uint64_t model_done,
                                   std::uint64_t model_total, const std::optional<std::string>& error) {
  ActivityUpdate update;
  update.kind = kind;
  if (word == "downloading") {
    update.bytes_total = model_total;
    update.bytes_done = model_done;
    update.state = TaskState::Running;
  } else if (word == "error") {
    update.note = error;
    update.state = TaskState::Error;
  } else {
    // An unknown size stays unset and is not shown as a total of 0.
    if (model_total != 0) update.bytes_total = model_total;
    update.bytes_done = model_done;
    update.state = TaskState::Done;
  }
  return update;
}

void report_analysis_progress(core::ActivityTracker& tracker, const std::optional<ModelStatusView>& search,
                              const std::optional<ModelStatusView>& face) {
  std::optional<ActivityUpdate> update;
  const bool search_active = is_active(search);
  const bool face_active = is_active(face);
  if (search_active && face_active) {
    // One task stands for both models, so it follows the slower: 40 of 100 and 70 of 90 show as 40
    // of 100. One paused model is enough to pause it.
    update = progress_update(TaskKind::Analysing, std::min(non_negative(search->done), non_negative(face->done)),
                             std::max(non_negative(search->total), non_negative(face->total)),
                             search->paused || face->paused);
    update->note = "Auto tags and faces";
  } else if (search_active) {
    update =
        progress_update(TaskKind::AutoTags, non_negative(search->done), non_negative(search->total), search->paused);
  } else if (face_active) {
    update = progress_update(TaskKind::Faces, non_negative(face->done), non_negative(face->total), face->paused);
  }
  // Ends the kinds not in use, so that a change from both models to one doesn't leave the joint
  // task beside the single one. With neither active, all three end.
  for (TaskKind kind : {TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces})
    if (!update || update->kind != kind) tracker.activity_finish(kind);
  if (update) apply_activity_events(tracker, {*update});
}

// Sets the text on each kind that works through items; an empty text is passed on as no text.
void set_current_item_text(core::ActivityTracker& tracker, const std::string& text) {
  std::optional<std::string> place;
  if (!text.empty()) place = text;
  for (TaskKind kind : {TaskKind::Read, TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces})
    tracker.activity_set_text(kind, place);
}

// While nothing is known to need reading, the scan runs without a total. After that it is Done and
// reading takes over: 500 seen, 20 to index and 5 indexed give Scan 500 of 500 and Read 5 of 20.
std::vector<ActivityUpdate> scan_activity_events(const ScanCounts& progress, std::uint64_t cloud_bytes) {
  if (progress.to_index > 0) {
    ActivityUpdate looked;
    looked.kind = TaskKind::Scan;
    looked.state = TaskState::Done;
    looked.total = progress.seen;
    looked.done = progress.seen;
    ActivityUpdate read;
    read.kind = TaskKind::Read;
    read.total = progress.to_index;
    read.done = progress.indexed;
    read.bytes_done = cloud_bytes;
    read.state = progress.indexed < progress.to_index ? TaskState::Running : TaskState::Done;
    return {looked, read};
  }
  ActivityUpdate looking;
  looking.kind = TaskKind::Scan;
  looking.state = TaskState::Running;
  looking.done = progress.seen;
  if (!progress.place.empty()) looking.note = "Looking in " + progress.place;
  return {looking};
}

bool any_task_moving(const core::ActivitySnapshot& snapshot) {
  return std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(), [](const core::ActivityTask& task) {
    return task.state == TaskState::Running || task.state == TaskState::Waiting;
  });
}

// Stores the new JSON in `last_json` whatever the answer, so each call compares with the one
// before. A running or waiting task counts as a change even when the text is the same.
bool activity_changed(std::string& last_json, const core::ActivitySnapshot& snapshot) {
  std::string json = activity_lists_json(snapshot);
  bool changed = json != last_json;
  last_json = std::move(json);
  return changed || any_task_moving(snapshot);
}

std::optional<ActivityUpdate> cloud_wait_update(const core::CloudWaitSnapshot& waits) {
  if (waits.started == 0) return std::nullopt;
  ActivityUpdate update;
  update.kind = TaskKind::CloudWait;
  update.total = waits.started;
  update.bytes_total = waits.bytes_started;
  update.done = waits.finished;
  update.bytes_done = waits.bytes_finished;
  // Waiting needs a download that is stuck now; otherwise the counts decide between Running and
  // Done.
  if (waits.waiting > 0 && waits.longest_current_ms >= kLongCloudWaitMs) update.state = TaskState::Waiting;
  else update.state = waits.finished < waits.started ? TaskState::Running : TaskState::Done;
  return update;
}

void finish_cloud_wait_activity(core::ActivityTracker& tracker, const core::CloudWaitSnapshot& waits) {
  const auto update = cloud_wait_update(waits);
  // Leaves the task alone while downloads are still open. With none ever started there is no
  // update, and the task is simply ended.
  if (update && update->state != TaskState::Done) return;
  // The final counts first: a download that ended since the feed last looked is counted.
  if (update) tracker.activity_progress(*update);
  tracker.activity_finish(TaskKind::CloudWait);
}

std::vector<core::ActivityItem> cloud_waits_to_items(const std::vector<core::CloudWaitItem>& current,
                                                     std::size_t at_most) {
  std::vector<core::ActivityItem> items;
  for (std::size_t i = 0; i < current.size() && i < at_most; ++i) {
    core::ActivityItem item;
    item.name = current[i].name;
    item.source = current[i].provider;
    item.bytes = current[i].size;
    // Whole seconds, rounded down: 1999 ms shows as 1.
    item.secs = current[i].waited_ms / 1000;
    items.push_back(std::move(item));
  }
  return items;
}

// Appears only when a fetch has been made since the last check and space is short, so a full disk
// alone raises nothing. Unknown free space neither shows nor clears the notice.
std::optional<WrittenEvent> LowDiskNotice::check(std::uint64_t fetch_count, std::optional<std::uint64_t> free_bytes) {
  std::optional<WrittenEvent> event;
  if (shown_) {
    if (free_bytes && *free_bytes >= kClearFrom) {
      event = WrittenEvent(kNoticeClearEvent, NoticeClear{"low-disk"});
      shown_ = false;
    }
  } else if (fetch_count > last_count_ && free_bytes && *free_bytes < kNoticeBelow) {
    char gib[32];
    std::snprintf(gib, sizeof gib, "%.1f", static_cast<double>(*free_bytes) / static_cast<double>(kGiB));
    std::string text = std::string("Your disk has only ") + gib +
                       " GB free, so pictures can't be downloaded from iCloud. Free up some space.";
    event = WrittenEvent(kNoticeEvent, NoticePayload{"low-disk", NoticeKind::Problem, std::move(text)});
    shown_ = true;
  }
  // Taken on each check, also while the notice is up, so a fetch made then can't raise it again
  // after it clears.
  last_count_ = fetch_count;
  return event;
}

ActivityFeed::ActivityFeed(std::shared_ptr<EventSink> events, std::shared_ptr<core::ActivityTracker> tracker,
                           ActivitySources sources)
    : events_(std::move(events)), tracker_(std::move(tracker)), sources_(std::move(sources)) {}

// Sources left unset are skipped. `last_json_` and `low_disk_` are used without a lock here, so
// two cycles must not overlap.
void ActivityFeed::cycle() {
  const std::uint64_t count = sources_.cloud_fetch_count ? sources_.cloud_fetch_count() : 0;
  std::optional<std::uint64_t> free_bytes;
  if (sources_.cloud_cache_free_space) free_bytes = sources_.cloud_cache_free_space();
  if (auto notice = low_disk_.check(count, free_bytes)) emit_event(*events_, *notice);

  std::optional<ModelStatusView> search, face;
  if (sources_.search_status) search = sources_.search_status->copy();
  if (sources_.face_status) face = sources_.face_status->copy();
  report_analysis_progress(*tracker_, search, face);

  if (sources_.cloud_waits) {
    const core::CloudWaitSnapshot waits = sources_.cloud_waits();
    // Nothing started gives no update, yet the item list below is still set, so old names don't
    // linger.
    if (auto update = cloud_wait_update(waits)) apply_activity_events(*tracker_, {*update});
    tracker_->activity_set_items(TaskKind::CloudWait, cloud_waits_to_items(waits.items, kCloudItemsShown));
  }

  tracker_->sync_activity_from_working(sources_.working ? *sources_.working : core::working_registry(),
                                       kWorkingShownAfterMs);

  // Comes after all the updates above, so that they go out in this cycle and not the next.
  core::ActivitySnapshot snapshot = tracker_->snapshot_activities();
  if (activity_changed(last_json_, snapshot)) emit_event(*events_, kActivityEvent, snapshot);
}

core::Status ActivityFeed::start() {
  // The thread holds `this`, so the feed must stay in place while it runs. The wait comes before
  // the first cycle, and the loop ends once wait_for answers false.
  auto body = [this](core::WorkerSignal& signal) {
    while (signal.wait_for(std::chrono::seconds(1))) cycle();
  };
  MOXEL_ASSIGN_OR_RETURN(thread_, core::WorkerThread::start(std::move(body)));
  return {};
}

core::ActivityUpdate counted_activity_update(core::TaskKind kind, std::int64_t done, std::int64_t total, bool paused) {
  core::ActivityUpdate update;
  update.kind = kind;
  const std::uint64_t all = total < 0 ? 0 : static_cast<std::uint64_t>(total);
  // Held between 0 and the total: 12 of 10 becomes 10 of 10 and Done, and a negative total gives 0
  // of 0, also Done.
  const std::uint64_t finished = done < 0 ? 0 : std::min(static_cast<std::uint64_t>(done), all);
  update.total = all;
  update.done = finished;
  update.state = finished < all ? (paused ? core::TaskState::Paused : core::TaskState::Running) : core::TaskState::Done;
  return update;
}

void emit_mail_progress(EventSink& events, core::ActivityTracker& tracker, StepProgress progress) {
  core::ActivityUpdate update;
  update.kind = core::TaskKind::Email;
  update.total = progress.total;
  update.done = progress.done;
  // The attachments made are not the mail sent: the sender finishes the task once the exchange
  // with the server has ended, however it ended.
  update.state = core::TaskState::Running;
  apply_activity_events(tracker, {update});
  emit_event(events, kMailProgressEvent, progress);
}

}  // namespace moxel::app
