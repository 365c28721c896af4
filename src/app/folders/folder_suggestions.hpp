// The folders offered when the user chooses library folders: the standard picture places at once,
// and, from a background search, the folders of the home folder and of the other drives that hold
// enough photos and videos. Every walk has a time budget and every count a cap; a search that a
// newer one replaced stops and says nothing more.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/folders/folder_records.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/worker_thread.hpp"
#include "index/same_folder.hpp"
#include "index/scan/folder_probes.hpp"
#include "platform/known_folders.hpp"

namespace moxel::app {

inline constexpr std::uint64_t kCountCap = 10'000;
inline constexpr std::uint64_t kFolderMinimum = 50;

struct MediaCount {
  std::uint64_t n = 0;
  bool stopped_early = false;
};

// A stop test the walks ask between entries: a newer search has started.
using StopTest = std::function<bool()>;

// Photos and videos below `folder` (links and folders not counted), until `cap` or `budget`.
// `skip_named` leaves out hidden, cache and system folders.
MediaCount count_media_files(const std::string& folder, std::chrono::milliseconds budget, std::uint64_t cap,
                             bool skip_named = false, const StopTest& stop = {});

std::string group_thousands(std::uint64_t n);

// The standard places that exist, in offer order, with `included_in` filled; a place that is an
// earlier one on disk (a link, a bind mount) is left out. `looks` look at the folders on disk.
std::vector<FolderSuggestion> known_photo_folders(const platform::KnownFolders& known,
                                                  index::FolderProbes& looks = index::folder_identity_probes());

// A folder's suggestion when it holds at least `minimum` photos and videos.
std::optional<FolderSuggestion> suggest_folder_if_enough(const std::string& path, const std::string& name,
                                                         const std::string& detail, std::chrono::milliseconds budget,
                                                         std::uint64_t minimum, const StopTest& stop = {});
FolderSuggestion unreachable_candidate(const std::string& path, const std::string& name);

// Walks the roots three levels deep and reports each folder holding at least `minimum` photos and
// videos, leaving out system, program and development folders and what `existing` already offers
// (also under another spelling on disk).
void find_photo_folders_on_drive(const std::vector<std::string>& roots, const std::vector<FolderSuggestion>& existing,
                                 std::chrono::milliseconds budget, std::uint64_t minimum,
                                 const std::function<void(FolderSuggestion)>& found, const StopTest& stop = {},
                                 index::FolderProbes& looks = index::folder_identity_probes());

struct FolderSearchLimits {
  std::uint32_t drive_probe_retries = 3;
  std::chrono::milliseconds known_budget{2000};
  std::chrono::milliseconds home_budget{10'000};
  std::chrono::milliseconds drive_budget{10'000};
  std::chrono::milliseconds overall_drive_budget{25'000};
  std::chrono::milliseconds drive_retry_wait{1500};
};

struct FolderSearchInput {
  std::vector<FolderSuggestion> known;
  std::optional<std::string> home;
  std::vector<platform::DriveRoot> drives;
};

// The background searches of one run. A search, and each drive it looks at, is a job of the
// searches' own worker group; `stop` makes every search stop, joins them and refuses later ones.
class FolderSearches {
 public:
  static constexpr std::string_view kServiceKey = "searches";

  FolderSearches();
  FolderSearches(const FolderSearches&) = delete;
  FolderSearches& operator=(const FolderSearches&) = delete;
  ~FolderSearches() { stop(); }

  // Runs one search to its end on the calling thread, sending "suggestion-looking",
  // "suggestion-count", "suggestion-found" and finally "suggestions-done". Starting it makes every
  // earlier search stop: those send nothing more, "suggestions-done" included.
  void run(const FolderSearchInput& input, const FolderSearchLimits& limits, EventSink& events);
  // Starts `run` as a job of its own; the job ends with the search.
  void start(FolderSearchInput input, const std::shared_ptr<EventSink>& events, FolderSearchLimits limits = {});
  void stop();

 private:
  std::uint64_t next_generation() { return generation_.fetch_add(1) + 1; }
  void run_search(const FolderSearchInput& input, const FolderSearchLimits& limits, EventSink& sink,
                  std::uint64_t generation);

  std::atomic<std::uint64_t> generation_{0};  // the current search; an older one stops
  std::atomic<bool> ending_{false};           // every search stops: the run is ending
  // Whether a network drive can be listed: a share that does not answer is given up at a deadline.
  std::unique_ptr<index::FolderProbes> drive_looks_;
  core::WorkerGroup jobs_;  // last: joined before the rest goes
};

// The first list of both commands, from the user's folders as the desktop names them.
std::vector<FolderSuggestion> collect_folder_suggestions(const platform::KnownFolders& known);

// The suggestions whose path is, as exact text, none of `offered`, in their order.
std::vector<FolderSuggestion> skip_offered(const std::vector<FolderSuggestion>& suggestions,
                                           const std::vector<std::string>& offered);

}  // namespace moxel::app
