/*
 * Copies the photos waiting for the sync folder into dated subfolders, one at a time, and records
 * each outcome in the library. copy_to_master claims the run flag and starts a worker, which runs
 * the copy, frees the flag and then announces the end. The flag also carries the stop request,
 * which is looked at between files and during each copy. Trouble that would meet the next file too
 * pauses the run and is saved in its report; trouble with one photo is counted and passed over. A
 * failed library read or write ends the run without a saved report.
 */
#include "app/sync/master_copy.hpp"
#include "app/runtime/state_services.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "app/runtime/settings.hpp"
#include "app/activity/activity_feed.hpp"
#include "app/runtime/event_sink.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/browse/library_records.hpp"
#include "app/activity/status_listeners.hpp"
#include "core/clock.hpp"
#include "core/cloud_waits.hpp"
#include "core/environment.hpp"
#include "core/working_registry.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "core/worker_thread.hpp"
#include "core/write_failures.hpp"
#include "index/imports/verified_copy.hpp"
#include "index/library_files.hpp"
#include "index/master_folder.hpp"
#include "index/photo_listings.hpp"
#include "index/share_marks.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Limits the problem texts kept in a report, not the count: eight failed photos give `failed` 8
// and five texts.
constexpr std::size_t kMostProblems = 5;

// Whole seconds, rounded down, so 1999 ms gives 1; a clock set before 1970 gives 0.
std::int64_t wall_seconds() {
  const std::int64_t ms = core::SystemClock().now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

// Adds the subfolder one part at a time and drops empty parts: "/family//2024/" under "/mnt/nas"
// gives "/mnt/nas/family/2024". Appending the text whole would not do, since a path with a leading
// slash replaces the root instead of extending it.
fs::path sync_root_of(const std::string& master, const std::optional<std::string>& subfolder) {
  fs::path root(master);
  if (!subfolder) return root;
  std::string_view rest(*subfolder);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!part.empty()) root /= std::string(part);
  }
  return root;
}

// A full drive is reported without a path, as the file in hand is not the cause. Otherwise the
// path is made valid UTF-8, because the text ends up in the report's JSON.
std::string write_failure_text(const index::CopyOsError& error, const fs::path& path) {
  if (index::is_disk_full(error)) return "the sync folder's drive is full";
  return "cannot write " + core::to_valid_utf8(path.string()) + " (" + core::write_failure_reason(error.code) + ")";
}

void append_sync_marker(const fs::path& root, const std::vector<std::string>& lines) {
  // A run that copied nothing leaves no new marker file behind.
  if (lines.empty()) return;
  const fs::path marker = root / ".moxel-sync";
  // O_APPEND keeps the lines of earlier runs, and O_NOFOLLOW makes the open fail when the marker
  // is a symbolic link, so the lines cannot land in another file.
  const core::FileHandle file(::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.fd() < 0) return;
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  // The marker is never read back: a failure costs only its lines.
  if (const int failed = core::write_all(file.fd(), text); failed != 0)
    core::log_line("[sync] the marker of the sync folder was not written: " + core::os_error_text(failed));
}

// The "analysis-latest" payload of a photo, so the front end shows what is being copied.
std::optional<LatestItem> latest_item_of_photo(const index::LibraryDb& library, std::int64_t id) {
  // The photo may have left the library since the run listed it; then there is no item to show and
  // the copy goes on.
  auto row = index::photo_by_id(library, id);
  if (!row.ok() || !*row) return std::nullopt;
  const index::PhotoRow& photo = **row;
  return analysis::latest_item_of(
      library, {photo.id, photo.folder_id, photo.path, photo.mtime, photo.size, photo.kind == core::MediaKind::Video});
}

// The worker's whole run. The activity entry is closed before the flag is freed, because a new run
// may start as soon as the flag is free and its entry would be closed instead. The event comes
// last, so a front end that asks for the status on hearing it no longer finds this run busy.
void master_copy_thread(const MasterCopyJob& state, index::RunFlag& flag) {
  auto tracker = state.activity_tracker;
  SyncProgressSink reporter;
  // Without both a tracker and an event stream the reporter stays empty, and run_master_copy then
  // skips its progress calls.
  if (tracker && state.events) {
    auto check = std::make_shared<SyncCheckReporter>(state.events, tracker, [library = state.library](std::int64_t id) {
      return latest_item_of_photo(*library, id);
    });
    reporter = [check](const SyncProgress& p) {
      check->report({p.current, p.done, p.total, p.bytes_done, p.bytes_total, false});
    };
  }
  auto result = run_master_copy(*state.library, flag.stop, reporter);
  if (tracker) tracker->activity_finish(core::TaskKind::CopyToMaster);
  index::run_flag_finish(flag);
  if (!result.ok()) core::log_line("[sync] the copy into the sync folder ended: " + result.error().detail());
  if (!state.events) return;
  // A paused run still counts as a result and sends its report; only a run ended by an error sends
  // an empty payload.
  emit_event(*state.events, kMasterCopyDoneEvent, result.ok() ? std::optional<Report>(*result) : std::nullopt);
}

}  // namespace

// Tries the two environment variables in order, then the system's host name. A name that is not
// valid UTF-8 is passed over, as it would be written into the marker's JSON.
std::string device_name() {
  for (const core::EnvVariable& variable : {core::kEnvComputerName, core::kEnvHostName}) {
    auto value = core::env_text(variable);
    if (value && core::is_valid_utf8(*value)) return *value;
  }
  // The zeroed buffer and the length one short of it keep a terminator in place even when a long
  // host name is cut off.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] && core::is_valid_utf8(host)) return host;
  return "unknown";
}

std::string sync_marker_line(const std::string& sync_root, const std::string& source, const std::string& copy) {
  const fs::path relative = fs::path(copy).lexically_relative(sync_root);
  // A copy inside the sync folder is named relative to it: "/mnt/s/2024/a.jpg" under "/mnt/s"
  // gives "2024/a.jpg". A relative path that starts with ".." lies outside, and the full path is
  // kept.
  std::string dest = !relative.empty() && *relative.begin() != ".." ? relative.generic_string() : copy;
  core::JsonWriter w;
  w.object()
      .field("at", wall_seconds())
      .field("computer", device_name())
      .field("dest", core::to_valid_utf8(dest))
      .field("source", core::to_valid_utf8(source));
  return w.take();
}

// Stamps the report with the time of saving and returns the stamped one, so the stored report and
// the one sent to the front end agree. One setting holds it, so each run replaces the report
// before it.
core::Result<Report> save_master_report(const index::LibraryDb& db, Report report) {
  report.at = wall_seconds();
  core::JsonWriter w;
  core::write_value(w, report);
  MOXEL_RETURN_IF_ERROR(index::set_setting(db, core::kMasterLastRun, w.take()));
  return report;
}

// An error here means that the library could not be read or written. A missing folder, a stop
// request or a failed write gives a normal report with `paused` set.
core::Result<Report> run_master_copy(const index::LibraryDb& db, const std::atomic<bool>& stop,
                                     const SyncProgressSink& progress) {
  const auto started = Clock::now();
  Report report;
  std::vector<std::string> marker_lines;
  MOXEL_ASSIGN_OR_RETURN(auto master, index::master_folder_setting(db));
  if (!master) {
    report.paused = "there is no sync folder";
    return save_master_report(db, report);
  }
  if (!core::is_directory(*master)) {
    report.paused = "the sync folder cannot be reached";
    return save_master_report(db, report);
  }
  MOXEL_ASSIGN_OR_RETURN(auto subfolder, index::sync_subfolder_setting(db));
  const fs::path root = sync_root_of(*master, subfolder);
  // The list is read once, so a photo that becomes due during the run waits for a later one.
  MOXEL_ASSIGN_OR_RETURN(auto waiting, index::photos_waiting_for_master(db));

  SyncProgress state;
  state.total = waiting.size();
  // A negative size counts as 0; cast to unsigned as it is, -1 would make the total enormous.
  for (const auto& item : waiting)
    state.bytes_total += static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0));
  // Sends the state at once, outside the time limit that on_copy keeps, so each file is announced
  // when its turn comes.
  const auto report_now = [&] {
    if (progress) progress(state);
  };

  // Kept outside the loop so that the limit of one report per 250 ms holds across files and not
  // afresh for each.
  std::optional<Clock::time_point> last_report;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const auto& item = waiting[i];
    if (stop.load(std::memory_order_acquire)) {
      report.paused = "stopped";
      break;
    }
    state.current = item.id;
    // Counts the files dealt with before this one, failed ones included: while the third of ten is
    // copied it is 2.
    state.done = i;
    report_now();
    auto file_name = core::path_file_name(item.path);
    const std::string name = file_name && !file_name->empty() ? core::to_valid_utf8(*file_name) : "unnamed";
    const fs::path target = index::dated_subfolder(root, item.taken_at);
    const std::uint64_t bytes_before = state.bytes_done;
    // Called as the bytes of one file go over; returning false abandons that copy, so a stop
    // request need not wait for the end of a large video.
    index::CopyProgress on_copy = [&](int, std::uint64_t b) {
      if (stop.load(std::memory_order_acquire)) return false;
      const auto now = Clock::now();
      if (last_report && now - *last_report < std::chrono::milliseconds(250)) return true;
      last_report = now;
      SyncProgress during = state;
      // `b` counts within this file, so the bytes of the earlier files are added. The cap matters
      // when a file has grown since it was listed: 600 before plus 500 now, out of 1000, shows
      // 1000.
      during.bytes_done = std::min(state.bytes_total, bytes_before + b);
      if (progress) progress(during);
      return true;
    };
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(item.size, 0));
    auto cloud_read = core::begin_cloud_read_with(core::cloud_waits(), item.path, core::is_online_only);
    // The activity feed names the file in hand while it is copied.
    core::WorkingGuard working = core::working_start(core::WorkingKind::MasterCopy, item.path, size);
    // A file of the library is read as its other readers read it: a link put in its place is no
    // original, and nothing outside the library reaches the sync folder.
    index::CopyResult copied = index::copy_photo_verified(
        item.path, target, name, false, on_copy, index::SourceHash::Wanted,
        [&db, &item](const fs::path& source) { return index::open_folder_file(db, item.folder_id, source.string()); });
    // The cloud read and the activity entry are closed before the outcome is examined, because
    // several of the branches below leave the loop or the function.
    core::finish_cloud_read(cloud_read);
    core::working_guard_end(working);
    // A target that cannot be written would fail the next photo too, so the run pauses and this
    // photo is not logged as a problem.
    if (auto* failed = std::get_if<index::CopyTargetFailed>(&copied)) {
      report.paused = write_failure_text(failed->error, failed->path);
      break;
    }
    if (std::holds_alternative<index::CopyStopped>(copied)) {
      report.paused = "stopped";
      break;
    }
    // Adds the listed size whatever became of the file, so that progress can reach the total; the
    // bytes really copied are counted in the report.
    state.bytes_done += size;
    std::optional<std::string> detail;
    if (auto* unreadable = std::get_if<index::CopyUnreadable>(&copied))
      detail = index::unreadable_original_text(unreadable->error);
    else if (std::holds_alternative<index::CopyMismatch>(copied))
      detail = "the synced file did not match the original and was removed";
    if (detail) {
      ++report.failed;
      if (report.problems.size() < kMostProblems) report.problems.push_back(name + ": " + *detail);
      MOXEL_RETURN_IF_ERROR(index::log_master_problem(db, item.id, item.path, "failed", *detail));
      continue;
    }
    // Nothing was written, so the photo is recorded and counted but adds no bytes and no marker
    // line.
    if (auto* there = std::get_if<index::CopyAlreadyThere>(&copied)) {
      MOXEL_RETURN_IF_ERROR(index::record_master_copy(db, item.id, item.path, there->path.string(), "already there"));
      ++report.already;
      continue;
    }
    // The five other outcomes have been dealt with above. A new one added to CopyResult needs its
    // own branch before this line, or std::get throws.
    const auto& made = std::get<index::CopyCopied>(copied);
    report.bytes += made.bytes;
    marker_lines.push_back(sync_marker_line(root.string(), item.path, made.path.string()));
    MOXEL_RETURN_IF_ERROR(index::record_master_copy(db, item.id, item.path, made.path.string(), "copied"));
    MOXEL_RETURN_IF_ERROR(index::add_master_copy_photo(db, item.id, made.path.string(), made.hash));
    ++report.copied;
  }
  state.current.reset();
  state.done = state.total;
  report_now();
  // Reached after a pause as well, so the copies made before it still get their lines.
  append_sync_marker(root, marker_lines);
  report.seconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  return save_master_report(db, report);
}

core::Result<MasterCopyStatus> load_master_status(const index::LibraryDb& db, const index::RunFlag& flag) {
  MOXEL_ASSIGN_OR_RETURN(auto counts, index::master_copy_counts(db));
  MOXEL_ASSIGN_OR_RETURN(auto stored, index::get_setting(db, core::kMasterLastRun));
  MasterCopyStatus status;
  status.pending = counts.pending;
  status.copied = counts.copied;
  status.running = index::run_flag_busy(flag);
  if (stored) {
    // A stored report that cannot be parsed leaves `last` empty; the counts and the running state
    // are still answered.
    auto last = core::read_json_text<Report>(*stored);
    if (last.ok()) status.last = std::move(*last);
  }
  return status;
}

// Success means only that the worker has started; how the copy went is told by the closing event
// and the saved report.
core::Status copy_to_master(const MasterCopyJob& state, MasterCopy& copy) {
  // The error's kind would read as a busy photo scan; the text names what is busy instead.
  if (!index::run_flag_try_start(copy.flag))
    return core::CoreError::invalid("a sync into the sync folder is already running");
  // The job is the copy service's own: it ends before the service goes.
  auto started = copy.jobs.start([state, &copy](core::WorkerSignal&) { master_copy_thread(state, copy.flag); });
  // No worker will run to free the flag, so it is freed here; otherwise later attempts would be
  // told that a sync is already running.
  if (!started.ok()) {
    core::log_failure("[sync] starting the copy", started.error());
    index::run_flag_finish(copy.flag);
    return core::CoreError::invalid("Moxel could not start the sync. Try again.");
  }
  return {};
}

// Only asks: it returns at once, while the run may still be finishing.
void stop_master_copy(MasterCopy& copy) { index::run_flag_request_stop(copy.flag); }

void stop_master_copy_jobs(MasterCopy& copy) {
  // The request has to come first: the worker ignores the signal its job is given and watches only
  // this flag, so stopping the jobs alone would not cut a long copy short.
  index::run_flag_request_stop(copy.flag);
  copy.jobs.stop();
}

}  // namespace moxel::app
