#include "app/folders/folder_suggestions.hpp"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <thread>

#include "core/held_mutex.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "index/same_folder.hpp"
#include "index/scan/folder_walk.hpp"

namespace moxel::app {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool stopped(const StopTest& stop) { return stop && stop(); }

bool existing_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // follows a link to a folder
}

// The form suggestions are compared in: "." and ".." parts and trailing separators go, case and
// every other character stay, as Linux names them.
std::string compare_form(const std::string& path) {
  std::string form = fs::path(path).lexically_normal().string();
  while (form.size() > 1 && form.back() == '/') form.pop_back();
  return form;
}

// Every path with the folders that hold it, in compare form, for one look of them all.
std::vector<std::string> paths_and_parents(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    out.push_back(compare_form(path));
    for (auto& parent : index::folder_parents(out.back())) out.push_back(std::move(parent));
  }
  return out;
}

// One folder by text or on disk (a link, a bind mount); `folders` has looked at both.
bool same_path(const index::SameFolders& folders, const std::string& a, const std::string& b) {
  return folders.same_folder(compare_form(a), compare_form(b));
}

// The folder itself or inside it, by text or on disk; "/a/bc" is not inside "/a/b".
bool lies_within(const index::SameFolders& folders, const std::string& path, const std::string& base) {
  const std::string p = compare_form(path), b = compare_form(base);
  return folders.same_folder(p, b) || folders.inside(p, b);
}

struct KnownPlace {
  std::optional<std::string> path;
  const char* name;
  bool ticked;
};

std::optional<std::string> joined(const std::optional<std::string>& base, std::initializer_list<const char*> parts) {
  if (!base) return std::nullopt;
  fs::path path(*base);
  for (const char* part : parts) path /= part;
  return path.string();
}

// Besides the folders no scan walks (hidden, build and cache folders, Windows' recycle bin), the
// folders an operating system makes for itself, on Windows' and macOS's disks that ignore case
// and in the case each version writes: those are known whatever their case.
constexpr std::array<std::string_view, 16> kSystemFoldersNeverEntered = {
    "boot",         "music",        "users",         "appdata",
    "library",      "windows",      "recovery",      "perflogs",
    "msocache",     "programdata",  "windows.old",   "$winreagent",
    "applications", "$windows.~bt", "program files", "program files (x86)"};

bool never_entered(const std::string& name) {
  if (index::is_skipped_folder_name(name)) return true;
  const std::string lower = core::to_lower_unicode(name);
  for (std::string_view n : kSystemFoldersNeverEntered)
    if (lower == n) return true;
  return false;
}

std::chrono::milliseconds left_of(Clock::time_point start, std::chrono::milliseconds budget) {
  const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return used >= budget ? std::chrono::milliseconds(0) : budget - used;
}

// Threads besides the caller's that read folders during a count: a few are enough to keep the
// disk and the directory cache busy without crowding out the rest of the program.
unsigned count_helpers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(processors, 1u, 4u) - 1;
}

// Names alone decide, so a file is never opened or asked about.
bool is_media_name(std::string_view name) { return core::media_kind_of_path(name).has_value(); }

MediaCount count_media_files_with(index::FileCounter& counter, const std::string& folder,
                                  std::chrono::milliseconds budget, std::uint64_t cap, bool skip_named,
                                  const StopTest& stop) {
  index::FileCountLimits limits;
  limits.cap = cap;
  limits.deadline = Clock::now() + budget;
  limits.stop = stop;
  if (skip_named) limits.skip = index::skip_named_folder;
  const index::FileCount count = counter.count(folder, is_media_name, limits);
  return {count.n, count.stopped_early};
}

// Events of one search, each sent only while it is still the current one.
class SearchEvents {
 public:
  SearchEvents(EventSink& events, std::uint64_t generation, const std::atomic<std::uint64_t>& current,
               const std::atomic<bool>& ending)
      : events_(&events), generation_(generation), current_(current), ending_(ending) {}
  bool cancelled() const { return ending_.load() || current_.load() != generation_; }
  template <class Payload>
  void send(EventKind<Payload> event, const Payload& payload) {
    core::MutexLock lock(send_mutex_);
    if (!cancelled()) emit_event(*events_, event, payload);
  }
  void send(EventKind<void> event) {
    core::MutexLock lock(send_mutex_);
    if (!cancelled()) emit_event(*events_, event);
  }

 private:
  // The producers send from their own threads, one at a time.
  core::HeldMutex send_mutex_;
  EventSink* events_ MOXEL_PT_GUARDED_BY(send_mutex_);
  std::uint64_t generation_;
  const std::atomic<std::uint64_t>& current_;  // the searches' current generation
  const std::atomic<bool>& ending_;
};

void count_known_folders(const std::vector<FolderSuggestion>& known, const FolderSearchLimits& limits,
                         SearchEvents& events) {
  for (const FolderSuggestion& folder : known) {
    if (events.cancelled()) return;
    const MediaCount count =
        count_media_files(folder.path, limits.known_budget, kCountCap, false, [&events] { return events.cancelled(); });
    events.send(kSuggestionCountEvent, SuggestionCount{folder.path, count.n, count.stopped_early});
  }
}

void search_home_folder(const std::string& home, const std::vector<FolderSuggestion>& known,
                        const FolderSearchLimits& limits, SearchEvents& events) {
  events.send(kSuggestionLookingEvent, std::string("your home folder"));
  find_photo_folders_on_drive(
      {home}, known, limits.home_budget, kFolderMinimum,
      [&events](const FolderSuggestion& found) { events.send(kSuggestionFoundEvent, found); },
      [&events] { return events.cancelled(); });
}

bool can_list(const std::string& root) {
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

constexpr const char* kListed = "listed";

// A share that does not answer its look in time counts as not reached; its hung look is not
// started again, so the retries cost no thread.
std::optional<FolderSuggestion> check_drive_candidate(const platform::DriveRoot& drive,
                                                      const std::string& default_label,
                                                      const FolderSearchLimits& limits, index::FolderProbes& looks,
                                                      core::WorkerSignal& signal, const StopTest& stop) {
  if (drive.network) {
    bool reached = false;
    for (std::uint32_t attempt = 0; attempt <= limits.drive_probe_retries && !reached; ++attempt) {
      if (attempt > 0 && !signal.wait_for(limits.drive_retry_wait)) return std::nullopt;
      if (stopped(stop)) return std::nullopt;
      reached = looks.answer(drive.root, index::kFolderProbeWait) == std::optional<std::string>(kListed);
    }
    if (!reached) return unreachable_candidate(drive.root, default_label);
  }
  const std::string label = !drive.network && drive.label ? *drive.label : default_label;
  return suggest_folder_if_enough(drive.root, label, "", limits.drive_budget, kFolderMinimum, stop);
}

// One job per drive, each a job of the searches' group holding only its own copies; a drive that
// has not answered by the deadline is given up, and its job ends at its next look.
void search_drives(const std::vector<platform::DriveRoot>& drives, const FolderSearchLimits& limits,
                   SearchEvents& events, const std::shared_ptr<std::atomic<bool>>& over, core::WorkerGroup& jobs,
                   index::FolderProbes& looks) {
  events.send(kSuggestionLookingEvent, std::string("your other drives"));
  struct Results {
    core::HeldMutex mutex;
    std::condition_variable_any arrived;
    std::deque<std::pair<std::size_t, std::optional<FolderSuggestion>>> done MOXEL_GUARDED_BY(mutex);
  };
  auto results = std::make_shared<Results>();
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const platform::DriveRoot& drive = drives[i];
    const std::string name = fs::path(drive.root).filename().string();
    labels.push_back((drive.network ? "Network drive " : "Drive ") + (name.empty() ? drive.root : name));
    auto started =
        jobs.start([results, drive, label = labels.back(), limits, i, over, &looks](core::WorkerSignal& signal) {
          auto found = check_drive_candidate(drive, label, limits, looks, signal,
                                             [over, &signal] { return over->load() || signal.stop_requested(); });
          core::MutexLock lock(results->mutex);
          results->done.emplace_back(i, std::move(found));
          results->arrived.notify_all();
        });
    if (!started.ok()) {
      core::MutexLock lock(results->mutex);
      results->done.emplace_back(i, std::nullopt);
    }
  }
  const Clock::time_point deadline = Clock::now() + limits.overall_drive_budget;
  std::vector<bool> answered(drives.size(), false);
  std::size_t count = 0;
  core::MutexLock lock(results->mutex);
  while (count < drives.size()) {
    if (events.cancelled() || Clock::now() >= deadline) break;
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(250));
    if (!results->arrived.wait_until(lock, slice,
                                     [&]() MOXEL_REQUIRES(results->mutex) { return !results->done.empty(); }))
      continue;
    auto [index, found] = std::move(results->done.front());
    results->done.pop_front();
    answered[index] = true;
    ++count;
    lock.unlock();
    if (found) events.send(kSuggestionFoundEvent, *found);
    lock.lock();
  }
  lock.unlock();
  for (std::size_t i = 0; i < drives.size(); ++i)
    if (!answered[i] && drives[i].network)
      events.send(kSuggestionFoundEvent, unreachable_candidate(drives[i].root, labels[i]));
}

}  // namespace

MediaCount count_media_files(const std::string& folder, std::chrono::milliseconds budget, std::uint64_t cap,
                             bool skip_named, const StopTest& stop) {
  index::FileCounter counter(count_helpers());
  return count_media_files_with(counter, folder, budget, cap, skip_named, stop);
}

std::string group_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::vector<FolderSuggestion> known_photo_folders(const platform::KnownFolders& known, index::FolderProbes& looks) {
  std::vector<KnownPlace> places = {{known.pictures, "Pictures", true}, {known.videos, "Videos", true}};
  for (const std::string& root : known.onedrive_roots)
    places.push_back({joined(root, {"Pictures"}), "OneDrive Pictures", true});
  places.push_back({joined(known.home, {"Dropbox", "Camera Uploads"}), "Dropbox Camera Uploads", true});
  places.push_back({joined(known.home, {"Dropbox", "Photos"}), "Dropbox Photos", true});
  places.push_back({joined(known.home, {"iCloudPhotos", "Photos"}), "iCloud Photos", true});
  places.push_back({joined(known.pictures, {"iCloud Photos"}), "iCloud Photos", true});
  places.push_back({joined(known.pictures, {"Camera Roll"}), "Camera Roll", true});
  places.push_back({joined(known.pictures, {"Screenshots"}), "Screenshots", true});
  places.push_back({known.documents, "Documents", false});
  for (const std::string& root : known.onedrive_roots)
    places.push_back({joined(root, {"Documents"}), "OneDrive Documents", false});
  places.push_back({joined(known.home, {"iCloudDrive"}), "iCloud Drive", false});
  places.push_back({known.downloads, "Downloads", false});
  places.push_back({known.desktop, "Desktop", false});
  std::erase_if(places, [](const KnownPlace& place) { return !place.path || !existing_directory(*place.path); });
  // A place named twice, as a link and as the folder it leads to, is offered once.
  std::vector<std::string> paths;
  paths.reserve(places.size());
  for (const KnownPlace& place : places) paths.push_back(*place.path);
  const index::SameFolders folders = index::SameFolders::look(paths_and_parents(paths), looks);
  std::vector<FolderSuggestion> list;
  for (const KnownPlace& place : places) {
    const bool offered = std::any_of(
        list.begin(), list.end(), [&](const FolderSuggestion& s) { return same_path(folders, s.path, *place.path); });
    if (!offered)
      list.push_back(
          FolderSuggestion{*place.path, place.name, FolderOrigin::Known, place.ticked, std::nullopt, std::nullopt});
  }
  for (FolderSuggestion& a : list)
    for (const FolderSuggestion& b : list)
      if (!same_path(folders, a.path, b.path) && lies_within(folders, a.path, b.path)) {
        a.included_in = b.name;
        break;
      }
  return list;
}

std::optional<FolderSuggestion> suggest_folder_if_enough(const std::string& path, const std::string& name,
                                                         const std::string& detail, std::chrono::milliseconds budget,
                                                         std::uint64_t minimum, const StopTest& stop) {
  const MediaCount count = count_media_files(path, budget, kCountCap, true, stop);
  if (count.n < minimum) return std::nullopt;
  const std::string label = count.stopped_early ? group_thousands(count.n) + "+" : "about " + group_thousands(count.n);
  std::string note = label + " photos and videos";
  if (!detail.empty()) note += " \u00b7 " + detail;
  return FolderSuggestion{path, name, FolderOrigin::Further, false, note, std::nullopt};
}

FolderSuggestion unreachable_candidate(const std::string& path, const std::string& name) {
  return FolderSuggestion{path, name, FolderOrigin::Further, false, "not reachable right now", std::nullopt};
}

void find_photo_folders_on_drive(const std::vector<std::string>& roots, const std::vector<FolderSuggestion>& existing,
                                 std::chrono::milliseconds budget, std::uint64_t minimum,
                                 const std::function<void(FolderSuggestion)>& found, const StopTest& stop,
                                 index::FolderProbes& looks) {
  const Clock::time_point start = Clock::now();
  index::FileCounter counter(count_helpers());
  std::vector<std::string> offered;
  offered.reserve(existing.size());
  for (const FolderSuggestion& s : existing) offered.push_back(s.path);
  // An offered place may be a link to a folder of the walk, or a folder bound at another place:
  // the offered places and the folders holding them are looked at once, each folder of the walk
  // when it is met. A folder that holds an offered one by this look is entered, one that is an
  // offered one is passed over; so is, by text, whatever lies inside it.
  index::SameFolders folders = index::SameFolders::look(paths_and_parents(offered), looks);
  for (const std::string& root : roots) {
    index::FolderWalk walk = index::open_folder_walk(root, false);
    walk.max_depth = 3;
    while (auto entry = index::walk_dir(walk)) {
      if (Clock::now() - start >= budget || stopped(stop)) return;
      if (entry->error || !entry->is_dir || entry->is_symlink) continue;
      const std::string name = fs::path(entry->path).filename().string();
      const auto pass_over = [&walk] { walk.enter_next.reset(); };
      if (name.starts_with(".") || never_entered(name) || index::is_library_package(entry->path)) {
        pass_over();
        continue;
      }
      if (!offered.empty()) folders.look_more({compare_form(entry->path)}, looks);
      bool inside_offered = false, holds_offered = false;
      for (const std::string& o : offered) {
        inside_offered = inside_offered || lies_within(folders, entry->path, o);
        holds_offered = holds_offered || lies_within(folders, o, entry->path);
      }
      if (inside_offered) {
        pass_over();
        continue;
      }
      if (holds_offered) continue;
      const auto quick_budget = std::min(left_of(start, budget), std::chrono::milliseconds(200));
      const MediaCount quick = count_media_files_with(counter, entry->path, quick_budget, minimum, false, stop);
      if (quick.n < minimum) continue;
      const auto full_budget = std::min(left_of(start, budget), std::chrono::milliseconds(500));
      const MediaCount full = count_media_files_with(counter, entry->path, full_budget, kCountCap, false, stop);
      if (stopped(stop)) return;
      const std::string label =
          full.n >= kCountCap && full.stopped_early ? std::string("10,000+") : std::to_string(full.n);
      found(FolderSuggestion{entry->path, name, FolderOrigin::Further, false, label + " photos and videos",
                             std::nullopt});
      pass_over();
    }
  }
}

FolderSearches::FolderSearches()
    : drive_looks_(std::make_unique<index::FolderProbes>(
          [](const std::string& root) { return std::string(can_list(root) ? kListed : "missing"); })) {}

void FolderSearches::run_search(const FolderSearchInput& input, const FolderSearchLimits& limits, EventSink& sink,
                                std::uint64_t generation) {
  SearchEvents events(sink, generation, generation_, ending_);
  auto drives_over = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::thread> producers;
  const auto start_producer = [&producers](std::function<void()> body) {
    try {
      producers.emplace_back(std::move(body));
    } catch (const std::system_error&) {
      core::log_line("[folders] a folder search could not start one of its threads");
    }
  };
  start_producer([&] { count_known_folders(input.known, limits, events); });
  if (input.home) start_producer([&] { search_home_folder(*input.home, input.known, limits, events); });
  if (!input.drives.empty())
    start_producer([&] { search_drives(input.drives, limits, events, drives_over, jobs_, *drive_looks_); });
  for (std::thread& producer : producers) producer.join();
  drives_over->store(true);  // drive jobs still running give up at their next look
  events.send(kSuggestionsDoneEvent);
}

void FolderSearches::run(const FolderSearchInput& input, const FolderSearchLimits& limits, EventSink& sink) {
  run_search(input, limits, sink, next_generation());
}

void FolderSearches::start(FolderSearchInput input, const std::shared_ptr<EventSink>& events,
                           FolderSearchLimits limits) {
  // Taken here, so the older search stops from the moment the command asks for a new one.
  const std::uint64_t generation = next_generation();
  auto started = jobs_.start([this, input = std::move(input), events, limits, generation](core::WorkerSignal&) {
    run_search(input, limits, *events, generation);
  });
  if (!started.ok()) {
    core::log_failure("[folders] starting the folder search", started.error());
    emit_event(*events, kSuggestionsDoneEvent);
  }
}

void FolderSearches::stop() {
  ending_.store(true);
  jobs_.stop();
}

std::vector<FolderSuggestion> collect_folder_suggestions(const platform::KnownFolders& known) {
  return known_photo_folders(known);
}

std::vector<FolderSuggestion> skip_offered(const std::vector<FolderSuggestion>& suggestions,
                                           const std::vector<std::string>& offered) {
  std::vector<FolderSuggestion> left;
  for (const FolderSuggestion& s : suggestions)
    if (std::find(offered.begin(), offered.end(), s.path) == offered.end()) left.push_back(s);
  return left;
}

}  // namespace moxel::app
