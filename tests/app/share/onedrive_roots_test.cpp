/*
 * Checks which folders onedrive_roots offers and in what order, from a made-up environment and
 * mount list and a real home folder.
 */
#include "app/share/onedrive_roots.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

TEST(OneDriveRoots, TheEnvironmentTheSyncFolderAndTheOneDriveMountsInOrder) {
  const test_support::TempFolder folder("roots");
  const std::filesystem::path& home = folder.path();
  std::filesystem::create_directories(home / "OneDrive");
  std::map<std::string, std::string> vars = {{"OneDriveConsumer", "/c"}, {"OneDrive", "/c"}, {"HOME", home.string()}};
  const auto env = [&](const core::EnvVariable& variable) -> std::optional<std::string> {
    auto it = vars.find(std::string(variable.name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // Of the rclone mounts only "OneDrive:" counts, whatever its case elsewhere: "onedrive:Pictures"
  // is a folder inside a remote and "gdrive:" is another remote.
  const std::vector<platform::MountEntry> mounts = {
      {"/mnt/od", "fuse.onedriver", "onedriver"},
      {"/mnt/gd", "fuse.rclone", "gdrive:"},
      {"/mnt/rc", "fuse.rclone", "OneDrive:"},
      {"/mnt/part", "fuse.rclone", "onedrive:Pictures"},
      {"/", "ext4", "/dev/sda1"},
  };
  // The same folder twice is kept twice: each is tried in turn.
  EXPECT_EQ(onedrive_roots(env, mounts),
            (std::vector<std::filesystem::path>{"/c", "/c", home / "OneDrive", "/mnt/od", "/mnt/rc"}));
  // An empty variable counts as unset, and without HOME there is no sync folder to look for.
  vars = {{"OneDrive", ""}};
  EXPECT_TRUE(onedrive_roots(env, {}).empty());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace moxel::app
