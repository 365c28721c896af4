// Whether each library folder can be reached now, looked at through `index::FolderProbes` so that
// a folder that does not answer holds up nobody.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/core_error.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_probes.hpp"

namespace moxel::app {

// The volume a path lies on, as the user knows it: a removable or extra drive under /media,
// /run/media or /mnt, or a network mount; none for the system's own disk.
std::optional<std::string> volume_root_of(const std::string& path);

// "ok" (also for a cloud reference), "disconnected" when the path's volume cannot be read,
// "missing" when the folder itself cannot be read. May block as long as the path does: call it
// through the probes.
std::string folder_state(const std::string& path);

// The looks of `folder_state` that the whole program shares, so that a path that hangs holds at
// most one thread whoever asks: the command `folder_states`, the scan, the folder watches, adding
// a folder.
using FolderProbes = index::FolderProbes;

// The probes of the running program.
FolderProbes& folder_probes();

// The state of one folder through the program's probes, within `index::kFolderProbeWait`.
std::string probed_folder_state(const std::string& path);

// For a command about to touch a folder the user named: an `Invalid` error when the path does not
// answer in time, so that the command answers instead of hanging with the path.
core::Status check_folder_answers(const std::string& path);

// The folder a command is about to register as a library folder: looked at through the probes
// first (a path that hangs would hold the handler with it), then checked by the library's own
// rules against the data folder `data_dir`.
core::Result<index::LibraryFolderPath> library_folder_to_add(const std::filesystem::path& data_dir,
                                                             const std::string& path);

}  // namespace moxel::app
