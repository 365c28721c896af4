// The user's own folders and the other drives, as the desktop names them: the XDG user dirs
// (~/.config/user-dirs.dirs, and `xdg-user-dir` for a name the file leaves out), the cloud clients'
// usual folders under the home folder, and the mounted drives of /proc/self/mountinfo.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_mounts.hpp"

namespace moxel::platform {

struct KnownFolders {
  std::vector<std::string> onedrive_roots;
  std::optional<std::string> pictures, videos, documents, downloads, desktop, home;
};

// The folders a user-dirs.dirs text names, by their key ("PICTURES", "VIDEOS", …): "$HOME/x" and
// absolute paths only, as the file's own rules allow; a folder equal to the home folder means the
// user has none of that kind.
std::vector<std::pair<std::string, std::string>> parse_user_dirs(std::string_view text, const std::string& home);

// Reads the environment (HOME, XDG_CONFIG_HOME) and the files of the running user. `ask_program`
// answers a key the file leaves out (the Linux form runs `xdg-user-dir` with a short time limit).
using UserDirProgram = std::function<std::optional<std::string>(const std::string& key)>;
KnownFolders user_known_folders(const UserDirProgram& ask_program);
std::optional<std::string> ask_xdg_user_dir(const std::string& key);

struct DriveRoot {
  std::string root;
  std::optional<std::string> label;  // the volume's name, when it has one
  bool network = false;
};

// The drives other than the system's own: removable and extra volumes under /media, /run/media
// and /mnt, and network mounts, in the table's order.
std::vector<DriveRoot> other_drives_of(const std::vector<MountEntry>& mounts);
std::vector<DriveRoot> other_drives();

}  // namespace moxel::platform
