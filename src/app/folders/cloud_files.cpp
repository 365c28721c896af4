#include "app/folders/cloud_files.hpp"

#include "core/cloud_waits.hpp"
#include "core/files.hpp"

namespace moxel::app {

std::optional<CloudState> explain_cloud_file(const std::filesystem::path& path, platform::CloudClients& clients) {
  const bool online = core::is_online_only(path);
  const std::string source = core::cloud_kind_of_path(path);
  if (source == core::kCloudOther && !online) return std::nullopt;
  CloudState state{source, online, std::nullopt};
  if (source != core::kCloudOneDrive || !online) return state;

  // What cannot be found out gives no sentence: the user would be sent to fix the wrong thing.
  const std::optional<bool> running = clients.onedrive_running();
  if (!running) return state;
  if (!*running) {
    state.problem = std::string(kOneDriveNotRunning);
    return state;
  }
  const auto folders = clients.onedrive_user_folders();
  if (!folders) return state;
  // The synced folder is a local folder: it holds the file by the exact text of its path.
  for (const auto& folder : *folders)
    if (core::path_within(folder, path.native())) return state;
  state.problem = std::string(kOneDriveNotSignedIn);
  return state;
}

}  // namespace moxel::app
