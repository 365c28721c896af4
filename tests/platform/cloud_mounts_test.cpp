#include "platform/cloud_mounts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace moxel::platform {
namespace {

TEST(CloudMountsTest, NamesTheProviderOfACloudClientsMountOnly) {
  struct Case {
    std::string fs_type;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"fuse.onedriver", "onedrive"},
      {"fuse.google-drive-ocamlfuse", "google_drive"},
      {"fuse.rclone", "other"},
      {"fuse.sshfs", std::nullopt},
      {"ext4", std::nullopt},
      {"fuse", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_provider_of_mount({"/m", c.fs_type, "x"}), c.provider) << c.fs_type;
}

TEST(CloudMountsTest, AFileWithoutBlocksOnACloudMountIsOnlineOnly) {
  const auto dir = std::filesystem::temp_directory_path() / ("moxel-cloud-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "drive");
  const auto here = dir / "drive/here.jpg";
  std::ofstream(here) << std::string(8192, 'x');
  const auto placeholder = dir / "drive/placeholder.jpg";
  std::ofstream{placeholder}.close();
  // A sparse file: a size, but no block on disk, as a cloud client's placeholder looks.
  std::filesystem::resize_file(placeholder, 1 << 20);
  ::sync();

  const std::vector<MountEntry> mounts{
      {"/", "ext4", "/dev/sda1"},
      {(dir / "drive").string(), "fuse.onedriver", "onedriver"},
  };
  EXPECT_EQ(cloud_file_state(mounts, here.string()), (CloudFileState{"onedrive", false}));
  EXPECT_EQ(cloud_file_state(mounts, placeholder.string()), (CloudFileState{"onedrive", true}));
  EXPECT_EQ(cloud_file_state(mounts, (dir / "elsewhere.jpg").string()), std::nullopt);
  // A file that cannot be read still lies in the drive.
  EXPECT_EQ(cloud_file_state(mounts, (dir / "drive/gone.jpg").string()), (CloudFileState{"onedrive", false}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace moxel::platform
