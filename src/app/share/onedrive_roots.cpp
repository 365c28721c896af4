#include "app/share/onedrive_roots.hpp"

#include <cstdlib>

#include "core/text.hpp"
#include "platform/cloud_mounts.hpp"

namespace moxel::app {

namespace {

// An rclone mount of "OneDrive:" is the whole drive; "OneDrive:Pictures" is a folder inside it,
// whose paths would not match the drive's, so it is left out.
bool is_whole_onedrive_remote(const platform::MountEntry& mount) {
  if (mount.fs_type != "fuse.rclone" || !mount.source.ends_with(':')) return false;
  return core::to_lower_ascii(mount.source).find("onedrive") != std::string::npos;
}

}  // namespace

std::vector<std::filesystem::path> onedrive_roots(const std::function<std::optional<std::string>(const char*)>& env,
                                                  const std::vector<platform::MountEntry>& mounts) {
  std::vector<std::filesystem::path> roots;
  for (const char* name : {"OneDriveConsumer", "OneDrive"}) {
    if (auto value = env(name); value && !value->empty()) roots.emplace_back(*value);
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    std::error_code failed;
    const std::filesystem::path synced = std::filesystem::path(*home) / "OneDrive";
    if (std::filesystem::is_directory(synced, failed)) roots.push_back(synced);
  }
  for (const auto& mount : mounts) {
    const auto provider = platform::cloud_provider_of_mount(mount);
    if ((provider && *provider == "onedrive") || is_whole_onedrive_remote(mount)) roots.emplace_back(mount.mount_point);
  }
  return roots;
}

std::vector<std::filesystem::path> onedrive_roots() {
  return onedrive_roots(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      platform::this_process_mounts());
}

}  // namespace moxel::app
