#include "app/folders/cloud_files.hpp"

#include "core/cloud_waits.hpp"
#include "core/text.hpp"

namespace moxel::app {

namespace {

std::string normalised(std::string_view text) {
  return core::to_lower_unicode(core::replace_all(core::to_valid_utf8(text), "/", "\\"));
}

}  // namespace

bool onedrive_folder_holds(std::string_view folder, std::string_view path) {
  std::string wanted = normalised(folder);
  while (!wanted.empty() && wanted.back() == '\\') wanted.pop_back();
  const std::string file = normalised(path);
  if (file == wanted) return true;
  return file.size() > wanted.size() && file.starts_with(wanted) && file[wanted.size()] == '\\';
}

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
  for (const auto& folder : *folders)
    if (onedrive_folder_holds(folder, path.native())) return state;
  state.problem = std::string(kOneDriveNotSignedIn);
  return state;
}

}  // namespace moxel::app
