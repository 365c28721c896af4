// Temporaries of our writers that a killed run left behind. Every writer that puts a temporary in
// a folder of the user's (copies, exports, zip extractions, saved pictures) names it with
// `open_part_file`, so that one rule tells whose it is and whether its writer is gone.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_writes.hpp"

namespace moxel::core {

// Creates a fresh temporary "{prefix}{pid}-s{start}-{n}.part" in `folder` (start: when this process
// began, n from one counter of this process), so that no two writers share one and a sweep knows
// it for ours, and knows its writer from a later process given the same id.
FreshFile open_part_file(const std::filesystem::path& folder, std::string_view prefix);

// Removes the temporaries named "{prefix}{pid}.part" or "{prefix}{pid}-{anything}.part" in
// `folder` (and below it with `below`) that a process of ours left when it ended mid-write: only
// those whose process is no longer running (a zombie, or an id now held by a process that started
// later, counts as ended; for a name without its writer's start, a process that started after the
// file last changed is a later one), so a file that a live writer holds is never touched. Gives how
// many went.
std::size_t remove_stale_part_files(const std::filesystem::path& folder, std::string_view prefix, bool below = false);

// Notes the folder in the record that `keep_part_folder_record` named, before the caller writes
// temporaries there, so that a run killed mid-write has its leftovers swept at the next start even
// if no job comes back to that folder. True the first time this run notes that folder and prefix.
bool note_part_folder(const std::filesystem::path& folder, std::string_view prefix, bool below = false);

// `note_part_folder`, and `remove_stale_part_files` the first time this run asks for that folder
// and prefix; later asks do nothing, so a job writing thousands of files lists each folder once.
void remove_stale_part_files_once(const std::filesystem::path& folder, std::string_view prefix, bool below = false);

// A folder that a run noted for its temporaries.
struct PartFolder {
  std::filesystem::path folder;
  std::string prefix;
  bool below = false;
  friend bool operator==(const PartFolder&, const PartFolder&) = default;
};

// From now on notes this run's folders in the file `record` (in the data folder), and answers the
// folders that earlier runs noted there, for `sweep_part_folders`.
std::vector<PartFolder> keep_part_folder_record(const std::filesystem::path& record);

// Sweeps the stale temporaries of each folder, then writes the record again with this run's
// folders and those of `earlier` that could not be listed (a drive that is not plugged in now) or
// still hold a temporary of ours, stale or of a writer still running. May run beside jobs: only
// files of ended processes go.
void sweep_part_folders(const std::vector<PartFolder>& earlier);

}  // namespace moxel::core
