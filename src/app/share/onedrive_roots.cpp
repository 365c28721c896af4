#include "app/share/onedrive_roots.hpp"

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

std::vector<std::filesystem::path> onedrive_roots(const core::EnvLookup& env,
                                                  const std::vector<platform::MountEntry>& mounts) {
  std::vector<std::filesystem::path> roots;
  for (const core::EnvVariable& variable : {core::kEnvOneDriveConsumer, core::kEnvOneDrive}) {
    if (auto value = env(variable); value && !value->empty()) roots.emplace_back(*value);
  }
  if (auto home = env(core::kEnvHome); home && !home->empty()) {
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
  return onedrive_roots(core::process_environment(), platform::this_process_mounts());
}

}  // namespace moxel::app
