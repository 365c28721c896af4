// Where the user's OneDrive lies on this computer, so that a file already there is linked in place
// instead of being uploaded a second time.
#pragma once

#include <filesystem>
#include <vector>

#include "core/environment.hpp"
#include "platform/network_mounts.hpp"

namespace moxel::app {

// In order: the folders named by $OneDriveConsumer and $OneDrive (each when set and not empty),
// the sync folder of the OneDrive clients (~/OneDrive) when it is a folder, then the mount points
// of OneDrive FUSE mounts (onedriver and the like) and of rclone mounts of a whole remote whose
// name says OneDrive. Each of these is the drive's root folder.
std::vector<std::filesystem::path> onedrive_roots(const core::EnvLookup& env,
                                                  const std::vector<platform::MountEntry>& mounts);
// The same for this process: its environment, its home folder and its table of mounts.
std::vector<std::filesystem::path> onedrive_roots();

}  // namespace moxel::app
