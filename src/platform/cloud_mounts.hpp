// Cloud drives as Linux sees them: a cloud client's FUSE mount (rclone, onedriver, the Google
// Drive clients) in this process's table of mounts. A file there whose blocks are not on disk is a
// placeholder that the client downloads when it is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud_waits.hpp"
#include "platform/network_mounts.hpp"

namespace moxel::platform {

// "onedrive", "google_drive" or "other" for a cloud client's mount; none for any other mount.
std::optional<std::string> cloud_provider_of_mount(const MountEntry& mount);

// The Linux forms of the online-only test and of a path's provider, over `mounts`. A file is
// online-only when it lies on a cloud client's mount or in a cloud client's sync folder (a folder
// named as the clients name theirs: "OneDrive", "Google Drive", "iCloudDrive", …) and none of its
// blocks are on disk; only its metadata is read, so the test never starts a download. The provider
// comes from the folder names, else from the cloud mount that holds the path.
bool is_online_only(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);
std::string cloud_kind_of_path(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

// Those two rules over this process's mounts, read afresh when a call needs them (the table can
// change while the program runs): what set-up installs for the whole process.
core::CloudFileRules linux_cloud_file_rules();

}  // namespace moxel::platform
