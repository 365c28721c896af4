#include "platform/cloud_mounts.hpp"

#include <sys/stat.h>

#include <array>

#include "core/files.hpp"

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

std::optional<CloudFileState> cloud_file_state(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* mount = mount_holding(mounts, path);
  if (mount == nullptr) return std::nullopt;
  auto provider = cloud_provider_of_mount(*mount);
  if (!provider) return std::nullopt;
  CloudFileState state{std::move(*provider), false};
  struct stat info {};
  // A size without blocks: only a placeholder is here.
  if (::stat(std::string(path).c_str(), &info) == 0) state.online_only = info.st_size > 0 && info.st_blocks == 0;
  return state;
}

std::optional<CloudFileState> cloud_file_state(std::string_view path) {
  auto text = core::read_file_bytes("/proc/self/mountinfo");
  if (!text.ok()) return std::nullopt;
  return cloud_file_state(parse_mountinfo(*text), path);
}

}  // namespace moxel::platform
