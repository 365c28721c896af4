#include "index/scan/scan_run.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "index/library_folders.hpp"
#include "core/cloud_refs.hpp"
#include "index/scan/cloud_folder_scan.hpp"
#include "index/scan/folder_scanner.hpp"

namespace moxel::index {
namespace {

std::vector<std::int64_t> as_folder_ids(const std::vector<std::uint64_t>& queued) {
  return {queued.begin(), queued.end()};
}

void append_new(std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& more) {
  for (auto id : more)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

void hand_to_waiter(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                    const std::vector<std::int64_t>& folder_ids);

// Every run ends here, whatever happened before: the flag is released last of all.
void end_run(const ScanServices& services, ScanGuard& guard, const ScanDone& done) {
  ScanState& state = *guard.state();
  bool cancelled = state.scan_cancel.load();
  if (cancelled && services.jobs) services.jobs->cancel_analysis_jobs();
  // Ids offered after the run's last look, or queued into a run that was then cancelled, were
  // promised a scan: the waiter starts the run that scans them as soon as this one has ended.
  std::vector<std::int64_t> left_over;
  for (;;) {
    auto left = take_queued(state.scan_queue);
    if (left.empty()) break;
    append_new(left_over, as_folder_ids(left));
  }
  if (services.events) {
    services.events->finish_scan_activities();
    services.events->scan_done(done);
  }
  if (services.jobs) services.jobs->wake_analysis_pipeline();
  if (services.events) services.events->prefetch_after_scan();
  clear_queue(state.scan_queue);
  // Handed over before the flag goes, so that no starter finds the flag free in between and the
  // folders wait for the flag the waiter sees released next.
  if (!left_over.empty()) hand_to_waiter(services, guard.state(), left_over);
  end_scan(guard);
}

// Rings the waiter: the flag was released or a run opened its queue.
void note_run_change(ScanState& state) {
  {
    core::MutexLock lock(state.ended_mutex);
    ++state.run_changes;
  }
  state.ended.notify_all();
}

void report_folder_error(const ScanServices& services, std::int64_t folder_id, const core::CoreError& error,
                         const std::optional<std::string>& path) {
  if (services.events) services.events->scan_error(ScanError{folder_id, missing_folder_message(error, path)});
}

std::optional<std::pair<std::string, std::string>> drive_of_path(std::string_view path);

// Whether the folder may be walked now: one whose path does not answer its probe in time is left
// for a later run, its rows kept as they are (not seeing its files is no sign that they are gone).
// The log and the front end hear of it once, until it answers again.
bool folder_answers(const ScanServices& services, ScanState& state, const FolderRow& folder) {
  if (services.probes == nullptr) return true;
  const bool answers = services.probes->state(folder.path) != kFolderDisconnected;
  {
    core::MutexLock lock(state.unanswered_mutex);
    if (answers) {
      state.unanswered.erase(folder.id);
      return true;
    }
    if (!state.unanswered.insert(folder.id).second) return false;
  }
  core::log_line("[scan] " + folder.path + " does not answer; it is skipped until it does and its photos are kept");
  if (services.events) {
    // Only the path's text is used here: anything that touched the folder could hang as well.
    const auto drive = drive_of_path(folder.path);
    services.events->scan_error(ScanError{
        folder.id, "Moxel can't reach " + folder.path + ": " +
                       (drive ? drive->second + " is not connected." : "its drive or share does not answer.")});
  }
  return false;
}

// One folder of the run, its row read once: a folder that names a registered cloud drive is
// listed by the drive, any other one walked.
core::Result<FolderScan> scan_one_folder(const ScanServices& services, ScanState& state, std::int64_t folder_id,
                                         bool full, std::optional<std::string>& path, bool& skipped,
                                         bool& on_cloud_drive) {
  MOXEL_ASSIGN_OR_RETURN(auto folder, folder_by_id(services.db, folder_id));
  if (!folder) return core::CoreError::not_found("folder " + std::to_string(folder_id));
  path = folder->path;
  if (auto drive = core::cloud_drive_of_folder(folder->path)) {
    on_cloud_drive = true;
    return scan_cloud_drive_folder(services.db, folder_id, drive, state.scan_cancel, services.events.get());
  }
  if (!folder_answers(services, state, *folder)) {
    skipped = true;
    return FolderScan{};
  }
  return scan_folder_tree(services.db, *folder, full, state.scan_cancel, services.events.get(), services.jobs.get(),
                          *services.clock);
}

void folder_scan_thread(const ScanServices& services, ScanGuard guard, std::vector<std::int64_t> folder_ids,
                        bool full) {
  ScanState& state = *guard.state();
  ScanDone done;
  try {
    while (!folder_ids.empty()) {
      for (auto folder_id : folder_ids) {
        if (state.scan_cancel.load()) break;
        std::optional<std::string> path;
        bool skipped = false;
        bool drive = false;
        auto scan = scan_one_folder(services, state, folder_id, full, path, skipped, drive);
        if (!scan.ok()) {
          // A read the stop of the program cut short is no fault of the folder's.
          if (!state.scan_cancel.load()) report_folder_error(services, folder_id, scan.error(), path);
          continue;
        }
        if (skipped) continue;
        if (scan->counts.stopped) break;
        if (auto marked = drive ? core::Status{} : mark_missing_if_folder_present(services.db, *scan);
            !marked.ok() && services.events)
          services.events->scan_error(ScanError{folder_id, core::user_message(marked.error())});
        ++done.folders;
        done.found += scan->seen.size();
      }
      if (state.scan_cancel.load()) break;
      folder_ids = as_folder_ids(take_queued(state.scan_queue));
    }
  } catch (const std::exception& failure) {
    core::log_line(std::string("scan: the run ended early: ") + failure.what());
  }
  end_run(services, guard, done);
}

// "/media/USER/LABEL/…", "/run/media/USER/LABEL/…" and "/mnt/LABEL/…" lie on removable or mounted
// drives; the label's folder is where such a drive appears.
std::optional<std::pair<std::string, std::string>> drive_of_path(std::string_view path) {
  for (std::string_view prefix :
       {std::string_view("/run/media/"), std::string_view("/media/"), std::string_view("/mnt/")}) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = path.substr(prefix.size());
    std::size_t skip = prefix == "/mnt/" ? 0 : 1;  // the user's folder comes first
    std::size_t at = 0;
    for (std::size_t i = 0; i < skip; ++i) {
      at = rest.find('/', at);
      if (at == std::string_view::npos) return std::nullopt;
      ++at;
    }
    std::size_t end = rest.find('/', at);
    std::string_view label = rest.substr(at, end == std::string_view::npos ? rest.size() - at : end - at);
    if (label.empty()) return std::nullopt;
    std::string root(path.substr(0, prefix.size() + at + label.size()));
    return std::pair{root, std::string(label)};
  }
  return std::nullopt;
}

// Gone, or an empty folder that nothing is mounted on: the drive is not there.
bool drive_is_absent(const std::string& root) {
  struct stat self {
  }, parent{};
  if (::stat(root.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return true;
  std::string up = root + "/..";
  if (::stat(up.c_str(), &parent) == 0 && parent.st_dev != self.st_dev) return false;
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return true;
  bool empty = true;
  while (dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

}  // namespace

std::optional<ScanGuard> try_begin_scan(const std::shared_ptr<ScanState>& state) {
  bool expected = false;
  if (!state->scan_running.compare_exchange_strong(expected, true)) return std::nullopt;
  return ScanGuard(state);
}

void end_scan(ScanGuard& guard) {
  ScanState& state = *guard.state();
  {
    core::MutexLock lock(state.ended_mutex);
    state.scan_running.store(false);
    ++state.run_changes;
  }
  state.ended.notify_all();
}

bool wait_for_scan_end(ScanState& state, std::optional<std::chrono::milliseconds> limit) {
  core::MutexLock lock(state.ended_mutex);
  const auto ended = [&state] { return !state.scan_running.load(); };
  if (!limit) {
    state.ended.wait(lock, ended);
    return true;
  }
  return state.ended.wait_for(lock, *limit, ended);
}

core::Status start_scan_thread(const ScanServices& services, ScanGuard guard,
                               const std::vector<std::int64_t>& folder_ids, bool full) {
  ScanState& state = *guard.state();
  core::MutexLock threads_lock(state.threads_mutex);
  if (state.threads_stopped) {
    {
      core::MutexLock lock(state.carried_over_mutex);
      append_new(state.carried_over, folder_ids);
    }
    end_scan(guard);
    return core::CoreError::io("the program is stopping");
  }
  // The thread of the run before has released the flag, its last step: joining it is quick, and
  // its stop hook's cancel is cleared below.
  state.scan_thread.stop();
  state.scan_cancel.store(false);
  open_queue(state.scan_queue);
  std::vector<std::int64_t> carried;
  {
    core::MutexLock lock(state.carried_over_mutex);
    carried = std::exchange(state.carried_over, {});
  }
  std::vector<std::int64_t> run_ids;
  append_new(run_ids, folder_ids);
  append_new(run_ids, carried);
  // The stop hook reaches the state through a plain pointer: the state owns the thread.
  auto worker = core::WorkerThread::start(
      [services, guard, run_ids = std::move(run_ids), full](core::WorkerSignal&) mutable {
        folder_scan_thread(services, std::move(guard), std::move(run_ids), full);
      },
      [state = &state] { state->scan_cancel.store(true); });
  if (!worker.ok()) {
    {
      core::MutexLock lock(state.carried_over_mutex);
      append_new(state.carried_over, carried);
    }
    clear_queue(state.scan_queue);
    end_scan(guard);
    return std::move(worker).error();
  }
  state.scan_thread = std::move(worker).value();
  note_run_change(state);
  return {};
}

core::Status start_scan(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        std::optional<std::int64_t> folder_id, bool full) {
  auto guard = try_begin_scan(state);
  if (!guard) return core::CoreError::busy("a scan is already running");
  std::vector<std::int64_t> ids;
  if (folder_id) {
    ids.push_back(*folder_id);
  } else {
    auto folders = library_folder_paths(services.db);
    if (!folders.ok()) {
      end_scan(*guard);
      return std::move(folders).error();
    }
    for (const auto& folder : *folders) ids.push_back(folder.id);
  }
  return start_scan_thread(services, std::move(*guard), ids, full);
}

namespace {

// Offers each id to the running scan's queue; answers those it refused.
std::vector<std::int64_t> offer_to_running_scan(ScanState& state, const std::vector<std::int64_t>& folder_ids) {
  std::vector<std::int64_t> refused;
  for (auto id : folder_ids)
    if (!offer_queued(state.scan_queue, static_cast<std::uint64_t>(id))) refused.push_back(id);
  return refused;
}

void start_run_logged(const ScanServices& services, ScanGuard guard, const std::vector<std::int64_t>& folder_ids) {
  core::log_if_failed(start_scan_thread(services, std::move(guard), folder_ids, false), "[scan] starting a run");
}

// The waiter's body: each time a run ends or opens its queue, the waiting folders start a run of
// their own or join the new one, until none is left.
void wait_for_free_flag(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        const core::WorkerSignal& signal) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      core::MutexLock lock(state->ended_mutex);
      state->ended.wait(lock, [&]() MOXEL_REQUIRES(state->ended_mutex) {
        return signal.stop_requested() || !state->scan_running.load() || state->run_changes != seen;
      });
      seen = state->run_changes;
    }
    core::MutexLock waiting_lock(state->waiting_mutex);
    if (signal.stop_requested()) {
      core::MutexLock lock(state->carried_over_mutex);
      append_new(state->carried_over, std::exchange(state->waiting, {}));
    } else if (auto guard = try_begin_scan(state)) {
      auto ids = std::exchange(state->waiting, {});
      waiting_lock.unlock();
      start_run_logged(services, std::move(*guard), ids);
      waiting_lock.lock();
    } else {
      state->waiting = offer_to_running_scan(*state, state->waiting);
    }
    if (state->waiting.empty()) {
      state->waiter_running = false;
      return;
    }
  }
}

void hand_to_waiter(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                    const std::vector<std::int64_t>& folder_ids) {
  core::MutexLock lock(state->waiting_mutex);
  bool stopping = false;
  {
    core::MutexLock threads_lock(state->threads_mutex);
    stopping = state->threads_stopped;
  }
  if (stopping) {
    core::MutexLock carried_lock(state->carried_over_mutex);
    append_new(state->carried_over, folder_ids);
    return;
  }
  append_new(state->waiting, folder_ids);
  if (state->waiter_running) return;
  auto waiter = core::WorkerThread::start(
      [services, state](core::WorkerSignal& signal) { wait_for_free_flag(services, state, signal); },
      [state = state.get()] {
        core::MutexLock ended_lock(state->ended_mutex);
        state->ended.notify_all();
      });
  if (!waiter.ok()) {
    // No waiter to be had: the next run scans them.
    core::MutexLock carried_lock(state->carried_over_mutex);
    append_new(state->carried_over, std::exchange(state->waiting, {}));
    return;
  }
  state->waiter_running = true;
  // The waiter held before has found nothing left to wait for; joining it is quick.
  state->waiter = std::move(waiter).value();
}

}  // namespace

bool queue_folder_scans(const ScanServices& services, const std::shared_ptr<ScanState>& state,
                        const std::vector<std::int64_t>& folder_ids) {
  if (folder_ids.empty()) return false;
  if (auto guard = try_begin_scan(state)) {
    start_run_logged(services, std::move(*guard), folder_ids);
    return false;
  }
  auto refused = offer_to_running_scan(*state, folder_ids);
  const bool queued = refused.size() < folder_ids.size();
  if (!refused.empty()) hand_to_waiter(services, state, refused);
  return queued;
}

void stop_scan_threads(ScanState& state) {
  {
    core::MutexLock lock(state.threads_mutex);
    state.threads_stopped = true;
  }
  state.scan_cancel.store(true);
  core::WorkerThread waiter;
  {
    core::MutexLock lock(state.waiting_mutex);
    waiter = std::move(state.waiter);
  }
  waiter.stop();
  core::WorkerThread scan_thread;
  {
    core::MutexLock lock(state.threads_mutex);
    scan_thread = std::move(state.scan_thread);
  }
  scan_thread.stop();
}

void cancel_scan(const ScanServices& services, ScanState& state) {
  state.scan_cancel.store(true);
  if (services.jobs) services.jobs->cancel_analysis_jobs();
}

std::string missing_folder_message(const core::CoreError& error, const std::optional<std::string>& path) {
  if (error.kind() != core::ErrorKind::NotFound || !path) return core::user_message(error);
  if (auto drive = drive_of_path(*path); drive && drive_is_absent(drive->first))
    return "Moxel can't reach " + *path + ": " + drive->second + " is not connected.";
  return "Moxel can't find " + *path + ". It may have been moved, renamed or deleted.";
}

std::optional<std::string> absent_folder_message(const std::string& path) {
  struct stat folder {};
  const bool is_folder = ::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  const auto drive = drive_of_path(path);
  // Below the drive's root the folder itself is gone with the drive; the root stays as a mount point.
  const bool unplugged = drive && drive->first == path && drive_is_absent(path);
  if (is_folder && !unplugged) return std::nullopt;
  return missing_folder_message(core::CoreError::not_found(path), path);
}

}  // namespace moxel::index
