// Cloud drives as Linux sees them: a cloud client's FUSE mount (rclone, onedriver, the Google
// Drive clients) in this process's table of mounts. A file there whose blocks are not on disk is a
// placeholder that the client downloads when it is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_mounts.hpp"

namespace moxel::platform {

// "onedrive", "google_drive" or "other" for a cloud client's mount; none for any other mount.
std::optional<std::string> cloud_provider_of_mount(const MountEntry& mount);

struct CloudFileState {
  std::string source;  // the provider word of the mount
  bool online_only = false;
  friend bool operator==(const CloudFileState&, const CloudFileState&) = default;
};

// The state of a file in `mounts`: none when it lies on no cloud mount.
std::optional<CloudFileState> cloud_file_state(const std::vector<MountEntry>& mounts, std::string_view path);
// The same over this process's mounts; none when the table cannot be read.
std::optional<CloudFileState> cloud_file_state(std::string_view path);

}  // namespace moxel::platform
