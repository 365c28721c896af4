#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

namespace moxel::platform {
namespace {

TEST(KnownFoldersTest, TheUserDirsFileNamesFoldersUnderHomeOrAbsolute) {
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
      "XDG_VIDEOS_DIR=\"/data/videos/\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_DOCUMENTS_DIR=relative\n"
      "XDG_DOWNLOAD_DIR=\"Downloads\"\n";
  EXPECT_EQ(parse_user_dirs(text, "/home/me"),
            (std::vector<std::pair<std::string, std::string>>{
                {"DESKTOP", "/home/me/Desktop"}, {"PICTURES", "/home/me/My \"Pics\""}, {"VIDEOS", "/data/videos"}}));
}

TEST(KnownFoldersTest, OtherDrivesAreMediaVolumesAndNetworkMounts) {
  const std::vector<MountEntry> mounts{{"/", "ext4", "/dev/sda1"},
                                       {"/boot/efi", "vfat", "/dev/sda2"},
                                       {"/media/me/CARD", "vfat", "/dev/sdb1"},
                                       {"/mnt/nas", "nfs4", "nas:/photos"},
                                       {"/proc", "proc", "proc"},
                                       {"/home/me/OneDrive", "fuse.onedriver", "onedriver"}};
  const auto drives = other_drives_of(mounts);
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[0].root, "/media/me/CARD");
  EXPECT_EQ(drives[0].label, "CARD");
  EXPECT_FALSE(drives[0].network);
  EXPECT_EQ(drives[1].root, "/mnt/nas");
  EXPECT_TRUE(drives[1].network);
  EXPECT_EQ(drives[2].root, "/home/me/OneDrive");
}

}  // namespace
}  // namespace moxel::platform
