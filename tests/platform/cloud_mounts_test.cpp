/*
 * Checks how a mount's file system type becomes a cloud provider name, and how a path is matched
 * to a mount to tell a file held locally from a mere placeholder. The mount table is passed in as
 * plain data, so no cloud client has to run; only sizes and disk blocks come from real files in a
 * temporary folder.
 */
#include "platform/cloud_mounts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

TEST(CloudMountsTest, NamesTheProviderOfACloudClientsMountOnly) {
  struct Case {
    std::string fs_type;
    std::optional<std::string> provider;
  };
  const Case cases[] = {
      {"fuse.onedriver", "onedrive"}, {"fuse.google-drive-ocamlfuse", "google_drive"},
      {"fuse.rclone", "other"},       {"fuse.sshfs", std::nullopt},
      {"ext4", std::nullopt},         {"fuse", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_provider_of_mount({"/m", c.fs_type, "x"}), c.provider) << c.fs_type;
}

TEST(CloudMountsTest, AFileWithoutBlocksOnACloudMountIsOnlineOnly) {
  const test_support::TempFolder temp{"cloud"};
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "drive");
  const auto here = dir / "drive/here.jpg";
  // The sync below comes before the checks because a file system may assign blocks late: a fresh
  // file with content could still report none.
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
  EXPECT_EQ(cloud_kind_of_path(mounts, here), "onedrive");
  EXPECT_FALSE(is_online_only(mounts, here));
  EXPECT_EQ(cloud_kind_of_path(mounts, placeholder), "onedrive");
  EXPECT_TRUE(is_online_only(mounts, placeholder));
  // A path on a plain disk answers "other" here, while cloud_provider_of_mount gives no value for
  // ext4.
  EXPECT_EQ(cloud_kind_of_path(mounts, dir / "elsewhere.jpg"), "other");
  // A file that cannot be read still lies in the drive.
  EXPECT_EQ(cloud_kind_of_path(mounts, dir / "drive/gone.jpg"), "onedrive");
  EXPECT_FALSE(is_online_only(mounts, dir / "drive/gone.jpg"));
}

}  // namespace
}  // namespace moxel::platform
