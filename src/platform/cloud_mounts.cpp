/*
 * Decides whether a file is only a cloud placeholder and which provider its path belongs to.
 * Folder names are asked first; the mount that holds the path, looked up by its file system type
 * in one fixed table, is the fallback when the names tell nothing. linux_cloud_file_rules wraps
 * both answers in callbacks that fetch the process's mounts themselves, so their users need no
 * mount table.
 */
#include "platform/cloud_mounts.hpp"

#include <array>

namespace moxel::platform {

namespace {

struct CloudClient {
  std::string_view fs_type;
  std::string_view provider;
};

// The FUSE file systems of the cloud clients; rclone and the like may mount any provider.
constexpr std::array kClients{
    CloudClient{"fuse.onedriver", "onedrive"},
    CloudClient{"fuse.onedrive", "onedrive"},
    CloudClient{"fuse.google-drive-ocamlfuse", "google_drive"},
    CloudClient{"fuse.gdfs", "google_drive"},
    CloudClient{"fuse.rclone", "other"},
    CloudClient{"fuse.dropbox", "other"},
    CloudClient{"fuse.insync", "other"},
};

}  // namespace

std::optional<std::string> cloud_provider_of_mount(const MountEntry& mount) {
  for (const auto& client : kClients)
    if (mount.fs_type == client.fs_type) return std::string(client.provider);
  return std::nullopt;
}

bool is_online_only(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
  if (!core::blocks_not_on_disk(path)) return false;
  if (core::cloud_kind_of_names(path) != core::kCloudOther) return true;
  const MountEntry* mount = mount_holding(mounts, path.native());
  // A client listed as "other" still counts: fuse.rclone yields a value here, so a file on it
  // without blocks is online-only.
  return mount != nullptr && cloud_provider_of_mount(*mount).has_value();
}

std::string cloud_kind_of_path(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
  std::string kind = core::cloud_kind_of_names(path);
  if (kind != core::kCloudOther) return kind;
  const MountEntry* mount = mount_holding(mounts, path.native());
  if (mount == nullptr) return kind;
  // An unlisted mount such as ext4 yields nothing, and the answer then stays kCloudOther.
  return cloud_provider_of_mount(*mount).value_or(kind);
}

core::CloudFileRules linux_cloud_file_rules() {
  core::CloudFileRules rules;
  rules.online_only = [](const std::filesystem::path& path) {
    // Most files have their blocks: the table of mounts is read only for the others.
    if (!core::blocks_not_on_disk(path)) return false;
    return is_online_only(this_process_mounts(), path);
  };
  rules.kind_of_path = [](const std::filesystem::path& path) {
    // Asked here, though cloud_kind_of_path asks again, so that a path settled by its folder names
    // costs no read of the mount table.
    std::string kind = core::cloud_kind_of_names(path);
    if (kind != core::kCloudOther) return kind;
    return cloud_kind_of_path(this_process_mounts(), path);
  };
  return rules;
}

}  // namespace moxel::platform
