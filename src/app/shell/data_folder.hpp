// Where the program keeps its data, and the name of the guard that keeps one instance per folder.
#pragma once

#include <filesystem>
#include <string>

#include "app/runtime/command_line.hpp"
#include "core/core_error.hpp"
#include "core/environment.hpp"

namespace moxel::app {

inline constexpr char kAppIdentifier[] = "app.moxel.desktop";

using core::EnvLookup;

// --data-dir, else $MOXEL_DATA_DIR, else $LOCALAPPDATA/app.moxel.desktop, else
// $XDG_DATA_HOME/app.moxel.desktop, else ~/.local/share/app.moxel.desktop. Made absolute, with
// links resolved as far as the path exists; nothing is created.
core::Result<std::filesystem::path> resolve_data_folder(const CommandLine& line, const EnvLookup& env);

// Makes the data folder (its missing parents as usual) private to the user: the folder 0700 and
// the databases in it 0600, created empty where missing, and tightened where an earlier run left
// them open to others. The library holds every path and GPS position of the user's photos. From
// then on the walks and watches of library folders leave it out.
core::Status prepare_data_folder(const std::filesystem::path& folder);
// Only the folder, made as `prepare_data_folder` makes it: what a start needs before it takes the
// folder's lock, so that a start refused there leaves no empty database behind.
core::Status make_data_folder(const std::filesystem::path& folder);

// "MoxelPrimary-" and the FNV-1a hash of the folder path's bytes as 16 hex digits. Linux paths
// differ by case, so folders that differ only in case are two libraries with a guard each; two
// spellings of one folder on a case-blind disk meet at the data folder's own lock instead.
std::string instance_guard_name(const std::filesystem::path& data_folder);

}  // namespace moxel::app
