#include "app/folders/folder_states.hpp"

#include <sys/stat.h>

#include "core/cloud_refs.hpp"
#include "platform/network_mounts.hpp"

namespace moxel::app {

namespace {

bool readable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// "/media/me/CARD/DCIM" → "/media/me/CARD": removable drives are mounted one level below the
// user's folder there, and directly below /mnt.
std::optional<std::string> media_root(const std::string& path) {
  const auto first_parts = [&path](std::size_t count) -> std::optional<std::string> {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      at = path.find('/', at + 1);
      if (at == std::string::npos) return i + 1 == count ? std::optional<std::string>(path) : std::nullopt;
    }
    return path.substr(0, at);
  };
  if (path.starts_with("/media/")) return first_parts(3);
  if (path.starts_with("/run/media/")) return first_parts(4);
  if (path.starts_with("/mnt/")) return first_parts(2);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> volume_root_of(const std::string& path) {
  if (auto root = media_root(path)) return root;
  if (platform::is_network_path(path)) {
    // The mount point itself; only the table is read, nothing on the network.
    const auto mounts = platform::this_process_mounts();
    if (const platform::MountEntry* mount = platform::mount_holding(mounts, path)) return mount->mount_point;
  }
  return std::nullopt;
}

std::string folder_state(const std::string& path) {
  if (core::is_cloud_ref(path)) return "ok";
  if (auto root = volume_root_of(path); root && !readable(*root)) return "disconnected";
  if (!readable(path)) return "missing";
  return "ok";
}

FolderProbes& folder_probes() {
  // One table for the process, not a service: a look that hangs in the system cannot be stopped
  // and outlives any services, and whoever asks about that path later, in this run of services or
  // the next, must find it rather than start a second thread on it. It holds no service.
  static FolderProbes probes(folder_state);
  return probes;
}

std::string probed_folder_state(const std::string& path) { return folder_probes().state(path); }

core::Status check_folder_answers(const std::string& path) {
  if (probed_folder_state(path) != index::kFolderDisconnected) return {};
  return index::folder_does_not_answer(path);
}

core::Result<index::LibraryFolderPath> library_folder_to_add(const std::filesystem::path& data_dir,
                                                             const std::string& path) {
  if (!path.empty() && path.front() == '/') MOXEL_RETURN_IF_ERROR(check_folder_answers(path));
  return index::check_library_folder(path, data_dir);
}

}  // namespace moxel::app
