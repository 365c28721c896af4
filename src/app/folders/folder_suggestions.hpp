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
#include <variant>
#include <vector>

#include "app/folders/folder_records.hpp"
#include "app/shell/events.hpp"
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

// The standard places that exist, in offer order, with `included_in` filled.
std::vector<FolderSuggestion> known_photo_folders(const platform::KnownFolders& known);

// A folder's suggestion when it holds at least `minimum` photos and videos.
std::optional<FolderSuggestion> suggest_folder_if_enough(const std::string& path, const std::string& name,
                                                         const std::string& detail, std::chrono::milliseconds budget,
                                                         std::uint64_t minimum, const StopTest& stop = {});
FolderSuggestion unreachable_candidate(const std::string& path, const std::string& name);

// Walks the roots three levels deep and reports each folder holding at least `minimum` photos and
// videos, leaving out system, program and development folders and what `existing` already offers.
void find_photo_folders_on_drive(const std::vector<std::string>& roots, const std::vector<FolderSuggestion>& existing,
                                 std::chrono::milliseconds budget, std::uint64_t minimum,
                                 const std::function<void(FolderSuggestion)>& found, const StopTest& stop = {});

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

// Runs one search to its end on the calling thread, sending "suggestion-looking",
// "suggestion-count", "suggestion-found" and finally "suggestions-done". Starting it makes every
// earlier search stop: those send nothing more, "suggestions-done" included.
void run_folder_search(FolderSearchInput input, const FolderSearchLimits& limits, EventSink& events);

// Starts `run_folder_search` on a thread of its own; the thread ends with the search.
void start_folder_search(FolderSearchInput input, std::shared_ptr<EventSink> events,
                         FolderSearchLimits limits = {});

// The first list of both commands, from the user's folders as the desktop names them.
std::vector<FolderSuggestion> collect_folder_suggestions(const platform::KnownFolders& known);

}  // namespace moxel::app
