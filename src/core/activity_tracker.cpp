/*
 * Keeps one entry per job kind and turns the workers' reports into snapshots with rates and time
 * estimates. Start reports create, restart or continue an entry and feed its samples; done reports
 * set the final counters and either end the job or let it linger. No timer runs here: a lingering
 * job is closed by the next start, progress, finish or snapshot call after its time is up. A
 * finished entry stays in place until a start of its kind replaces it, and only then can its run
 * enter the recent list.
 */
#include "core/activity_tracker.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <limits>

#include "core/working_registry.hpp"

namespace moxel::core {

namespace {

// A running job that reported done is kept this long for a continuation, then ends.
constexpr std::int64_t kLingerMs = 15'000;
// Runs shorter than this are hidden once finished and never enter the recent list.
constexpr std::int64_t kMinRunMs = 3'000;
constexpr std::size_t kRecentCount = 10;
// Rates need samples over at least this span, in seconds.
constexpr double kMinRateSpanSecs = 10.0;
// A gap in reports longer than this starts the samples afresh.
constexpr std::int64_t kSampleGapMs = 60'000;
// Samples older than this, measured from the newest, are dropped.
constexpr std::int64_t kSampleWindowMs = 120'000;

// The counters are running totals, not increments; a rate is the difference between two samples
// over their work time.
struct RateSample {
  std::int64_t work_ms;  // on the work clock: wall time less time spent in cloud waits
  std::uint64_t done;
  std::uint64_t bytes_done;
};

// Plain unsigned subtraction would wrap when a counter falls back: 5 after 8 gives 0 here, not a
// huge number.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// ceil(x) as an unsigned whole number: below 0 (and NaN) gives 0, too large the largest value.
std::uint64_t ceil_saturated(double x) {
  const double up = std::ceil(x);
  // Written as a negation because every ordered comparison with NaN is false; `up <= 0.0` would
  // let NaN through to the cast, which is undefined for it.
  if (!(up > 0.0)) return 0;
  // The bound is 2^64, the first double too large for the type; casting it or anything above would
  // be undefined.
  if (up >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(up);
}

}  // namespace

// Whether a job has ended is decided by `finished_ms`, not by `state`: a lingering job is still
// Running, with `done_since_ms` set.
struct ActivityTracker::Entry {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> bytes_total;
  std::optional<std::string> note;
  std::uint64_t done = 0;
  std::uint64_t bytes_done = 0;
  TaskState state = TaskState::Running;
  TaskKind kind = TaskKind::Scan;

  std::optional<std::int64_t> finished_ms;  // absent while the job is unfinished
  std::optional<std::int64_t> waiting_since_ms;
  std::optional<std::int64_t> done_since_ms;  // a running job reported done and lingers
  std::optional<ActivityItem> current;
  std::vector<ActivityItem> items;
  std::deque<RateSample> samples;  // oldest first
  std::optional<std::string> place;
  std::int64_t started_ms = 0;

  Entry(const ActivityUpdate& update, std::int64_t now) : started_ms(now) { apply(update); }

  bool unfinished() const { return !finished_ms.has_value(); }
  bool lasted_min_run() const { return finished_ms && *finished_ms - started_ms >= kMinRunMs; }

  // Replaces every reported value, so a report without a total or note clears the old one. The
  // start time, samples and current items are left alone.
  void apply(const ActivityUpdate& update) {
    total = update.total;
    bytes_total = update.bytes_total;
    note = update.note;
    done = update.done;
    bytes_done = update.bytes_done;
    state = update.state;
    kind = update.kind;
  }

  // Counters, totals and the note stay, so the finished job still tells what it did.
  void end_at(std::int64_t t) {
    state = TaskState::Done;
    finished_ms = t;
    waiting_since_ms.reset();
    done_since_ms.reset();
    current.reset();
    items.clear();
    samples.clear();
    place.reset();
  }

  // A report at the same work time replaces the newest sample, as happens while a cloud wait holds
  // the work clock still. The new sample is pushed before the trimming, so the loop stops at it at
  // the latest. With samples at 0, 50,000 and 100,000, one at 130,000 drops only the first.
  void add_sample(std::int64_t work_ms, std::uint64_t done_now, std::uint64_t bytes_done_now) {
    if (!samples.empty()) {
      if (work_ms - samples.back().work_ms > kSampleGapMs) samples.clear();
      else if (samples.back().work_ms == work_ms) samples.pop_back();
    }
    samples.push_back({work_ms, done_now, bytes_done_now});
    while (work_ms - samples.front().work_ms > kSampleWindowMs) samples.pop_front();
  }

  ActivityTask view(std::int64_t now) const {
    ActivityTask task;
    task.kind = kind;
    task.state = state;
    task.done = done;
    task.total = total;
    task.bytes_done = bytes_done;
    task.bytes_total = bytes_total;
    task.started_ms = started_ms;
    task.finished_ms = finished_ms;
    task.note = note;
    task.current = current;
    task.items = items;
    task.place = place;

    std::optional<double> byte_rate;
    if (state == TaskState::Running && !samples.empty()) {
      const RateSample& first = samples.front();
      const RateSample& last = samples.back();
      const double span = static_cast<double>(last.work_ms - first.work_ms) / 1000.0;
      // Only the oldest and newest samples matter: 100 done at 0 s and 300 done at 20 s give 200 /
      // 20 = 10 per second.
      if (span >= kMinRateSpanSecs) {
        task.per_sec = static_cast<double>(saturating_sub(last.done, first.done)) / span;
        byte_rate = static_cast<double>(saturating_sub(last.bytes_done, first.bytes_done)) / span;
        if (*byte_rate > 0.0) task.bytes_per_sec = byte_rate;
      }
    }
    // Bytes take precedence over item counts when both a byte total and a positive byte rate
    // exist. 1,000 bytes left at 300 per second give 3.33, rounded up to 4 s. The rest is taken
    // from the current counters, which a done report moves on without adding a sample.
    if (bytes_total && byte_rate && *byte_rate > 0.0)
      task.eta_secs = ceil_saturated(static_cast<double>(saturating_sub(*bytes_total, bytes_done)) / *byte_rate);
    else if (total && task.per_sec && *task.per_sec > 0.0)
      task.eta_secs = ceil_saturated(static_cast<double>(saturating_sub(*total, done)) / *task.per_sec);
    // A job that has counted its whole total has no time left, rate or not: without this one
    // winding up, the snapshot's estimate stays unknown and the headline says it is estimating.
    if (!task.eta_secs && state == TaskState::Running && total && done >= *total &&
        (!bytes_total || bytes_done >= *bytes_total))
      task.eta_secs = 0;

    if (waiting_since_ms)
      task.waiting_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(now - *waiting_since_ms, 0) / 1000);
    return task;
  }
};

ActivityTracker::ActivityTracker(std::shared_ptr<const Clock> clock, std::uint64_t min_show_ms)
    : clock_(std::move(clock)), min_show_ms_(min_show_ms) {}

// Defined here because the vector's destructor needs the complete Entry, which the header only
// declares.
ActivityTracker::~ActivityTracker() = default;

// The job ends at the time of its done report, so lingering does not lengthen the run. Started at
// 0, done at 2,000 and closed at 17,000, it lasted 2 s and counts as too short.
void ActivityTracker::close_lingering(std::int64_t now) {
  assert(tasks_mutex_.held_here());
  for (Entry& entry : entries_)
    if (entry.unfinished() && entry.done_since_ms && now - *entry.done_since_ms >= kLingerMs)
      entry.end_at(*entry.done_since_ms);
}

// The pointer leads into `entries_`, so it holds only under the lock and until an entry is
// inserted.
ActivityTracker::Entry* ActivityTracker::find_unfinished(TaskKind kind) {
  assert(tasks_mutex_.held_here());
  for (Entry& entry : entries_)
    if (entry.kind == kind && entry.unfinished()) return &entry;
  return nullptr;
}

void ActivityTracker::activity_start(const ActivityUpdate& update) {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(tasks_mutex_);
  close_lingering(now);

  // While a cloud wait is under way, the time between reports does not count as work.
  const bool cloud_waiting = std::any_of(entries_.begin(), entries_.end(), [](const Entry& entry) {
    return entry.unfinished() && entry.kind == TaskKind::CloudWait && entry.state == TaskState::Waiting;
  });
  // This runs before the new report is applied, so the report that ends a wait still counts the
  // time up to it as waiting. If the wait is reported at 10,000 and again at 40,000, 30,000 is
  // added and the work clock stands still. The clock is read before the lock, so `now` can lie
  // before the last update; the difference is then taken as 0.
  if (cloud_waiting && last_update_ms_) wait_total_ms_ += std::max<std::int64_t>(now - *last_update_ms_, 0);
  last_update_ms_ = now;
  const std::int64_t work_ms = now - wait_total_ms_;

  // This search also finds finished entries, unlike find_unfinished, which keeps the list at one
  // entry per kind.
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.kind == update.kind; });
  if (it == entries_.end()) {
    it = entries_.insert(entries_.end(), Entry(update, now));
  } else if (!it->unfinished()) {
    // The old run must be copied to the recent list before the new entry overwrites it. An
    // unfinished entry takes neither branch and goes on with its start time and samples.
    if (it->lasted_min_run()) {
      recent_.insert(recent_.begin(), it->view(now));
      if (recent_.size() > kRecentCount) recent_.resize(kRecentCount);
    }
    *it = Entry(update, now);
  }
  Entry& entry = *it;

  entry.done_since_ms.reset();
  if (update.state == TaskState::Waiting) {
    // Repeated waiting reports keep the first time, so the wait is measured from its beginning.
    if (!entry.waiting_since_ms) entry.waiting_since_ms = now;
  } else {
    entry.waiting_since_ms.reset();
  }

  // Any state but Running drops the samples, so after a pause the rate must build up its minimum
  // span again.
  if (update.state == TaskState::Running) entry.add_sample(work_ms, update.done, update.bytes_done);
  else entry.samples.clear();

  entry.apply(update);
}

void ActivityTracker::activity_progress(const ActivityUpdate& update) {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(tasks_mutex_);
  close_lingering(now);

  Entry* entry = find_unfinished(update.kind);
  if (entry == nullptr) return;  // a done report never creates a job
  // The test reads the stored state, not the reported one; end_at then sets Done whatever the
  // update said.
  if (entry->state != TaskState::Running) {
    entry->apply(update);
    entry->end_at(now);
    return;
  }
  // Copied field by field instead of through apply, which would also take over the state; the job
  // has to stay Running while it lingers.
  entry->total = update.total;
  entry->bytes_total = update.bytes_total;
  entry->note = update.note;
  entry->done = update.done;
  entry->bytes_done = update.bytes_done;
  // Only the first done report starts the linger: reports at 5,000 and 12,000 let the job close
  // from 20,000 on.
  if (!entry->done_since_ms) entry->done_since_ms = now;
}

void ActivityTracker::activity_finish(TaskKind kind) {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(tasks_mutex_);
  // A job whose linger has run out is closed here with its earlier done time, and the lookup below
  // then finds nothing to end.
  close_lingering(now);
  if (Entry* entry = find_unfinished(kind)) entry->end_at(now);
}

// The setters do not close lingering jobs, so one past its time may still take a value; end_at
// wipes it on closing.
void ActivityTracker::activity_set_current(TaskKind kind, std::optional<ActivityItem> current) {
  core::MutexLock lock(tasks_mutex_);
  if (Entry* entry = find_unfinished(kind)) entry->current = std::move(current);
}

void ActivityTracker::activity_set_items(TaskKind kind, std::vector<ActivityItem> items) {
  core::MutexLock lock(tasks_mutex_);
  if (Entry* entry = find_unfinished(kind)) entry->items = std::move(items);
}

void ActivityTracker::activity_set_text(TaskKind kind, std::optional<std::string> place) {
  core::MutexLock lock(tasks_mutex_);
  if (Entry* entry = find_unfinished(kind)) entry->place = std::move(place);
}

ActivitySnapshot ActivityTracker::snapshot_activities() {
  const std::int64_t now = clock_->now_ms();
  core::MutexLock lock(tasks_mutex_);
  close_lingering(now);

  ActivitySnapshot snapshot;
  snapshot.now_ms = now;
  for (const Entry& entry : entries_) {
    bool shown;
    if (min_show_ms_ == 0) {
      shown = true;
    } else if (!entry.unfinished()) {
      shown = entry.lasted_min_run();
    } else if (entry.state == TaskState::Running || entry.state == TaskState::Waiting) {
      const std::int64_t age = now - entry.started_ms;
      // The sign is tested first because a negative age would become a huge number in the cast and
      // show the job at once.
      shown = age >= 0 && static_cast<std::uint64_t>(age) >= min_show_ms_;
    } else {
      shown = true;
    }
    if (shown) snapshot.tasks.push_back(entry.view(now));
  }
  snapshot.finished = recent_;

  // The overall estimate is the slowest running job's, and unknown if any running job has none.
  bool any_running = false;
  bool all_known = true;
  std::uint64_t longest = 0;
  // Hidden jobs are not in this list and so do not affect the estimate. Running jobs with 30 s and
  // 90 s left give 90.
  for (const ActivityTask& task : snapshot.tasks) {
    if (task.state != TaskState::Running) continue;
    any_running = true;
    if (!task.eta_secs) {
      all_known = false;
      break;
    }
    longest = std::max(longest, *task.eta_secs);
  }
  if (any_running && all_known) snapshot.eta_secs = longest;
  return snapshot;
}

void ActivityTracker::sync_activity_from_working(const WorkingRegistry& registry, std::uint64_t min_age_ms) {
  struct Row {
    WorkingKind working;
    std::vector<TaskKind> tasks;
  };
  static const Row rows[] = {
      {WorkingKind::Analysis, {TaskKind::Read, TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces}},
      {WorkingKind::MasterCopy, {TaskKind::CopyToMaster}},
  };
  for (const Row& row : rows) {
    std::optional<ActivityItem> item;
    const std::optional<WorkingInfo> info = working_find(registry, row.working);
    if (info && (info->step || info->elapsed_ms >= min_age_ms))
      item = ActivityItem{info->name, info->bytes, info->elapsed_ms / 1000, std::string(), info->step};
    // Each call takes the lock by itself, so a snapshot may fall between two kinds of one row. An
    // empty item clears the current one.
    for (TaskKind kind : row.tasks) activity_set_current(kind, item);
  }
}

std::string_view task_kind_name(TaskKind kind) {
  switch (kind) {
    case TaskKind::Scan: return "scan";
    case TaskKind::Read: return "read";
    case TaskKind::Thumbnails: return "thumbnails";
    case TaskKind::AutoTags: return "auto_tags";
    case TaskKind::Faces: return "faces";
    case TaskKind::Analysing: return "analysing";
    case TaskKind::FaceGroups: return "face_groups";
    case TaskKind::Duplicates: return "duplicates";
    case TaskKind::CopyToMaster: return "copy_to_master";
    case TaskKind::Models: return "models";
    case TaskKind::FaceModels: return "face_models";
    case TaskKind::CloudWait: return "cloud_wait";
    case TaskKind::Email: return "email";
    case TaskKind::Export: return "export";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new kind has no text.
  return "";
}

std::string_view task_state_name(TaskState state) {
  switch (state) {
    case TaskState::Running: return "running";
    case TaskState::Waiting: return "waiting";
    case TaskState::Paused: return "paused";
    case TaskState::Error: return "error";
    case TaskState::Done: return "done";
  }
  return "";
}

}  // namespace moxel::core
