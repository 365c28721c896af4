#include "platform/cloud_clients.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/cloud_mounts.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

TEST(CloudClientsTest, TheSyncFolderComesFromTheOneDriveConfigFile) {
  // A commented-out line and a longer key such as sync_dirs leave the default folder in place.
  // Blanks, either kind of quote and a carriage return are stripped, ~ becomes the home folder,
  // and the last of several sync_dir lines wins.
  const std::pair<const char*, const char*> cases[] = {
      {"", "/home/me/OneDrive"},
      {"# sync_dir = \"/elsewhere\"\n", "/home/me/OneDrive"},
      {"sync_dir = \"~/Cloud/OneDrive\"\n", "/home/me/Cloud/OneDrive"},
      {"  sync_dir=\"/data/od\"  \r\nskip_file = \"~*\"\n", "/data/od"},
      {"sync_dir = '/one'\nsync_dir = \"/two\"\n", "/two"},
      {"sync_dir = \"~\"", "/home/me"},
      {"sync_dirs = \"/not-this\"\n", "/home/me/OneDrive"},
  };
  for (const auto& [text, folder] : cases) EXPECT_EQ(onedrive_sync_dir(text, "/home/me"), folder) << text;
}

TEST(CloudClientsTest, OnlyASignedInClientOrAnOnedriverMountNamesAFolder) {
  const test_support::TempFolder temp{"cloud-clients"};
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "onedrive");
  std::ofstream(dir / "onedrive/config") << "sync_dir = \"~/Work OneDrive\"\n";
  // Only the fuse.onedriver entry names a OneDrive folder; the rclone mount is left out of both
  // results below.
  const std::vector<MountEntry> mounts{{"/", "ext4", "/dev/sda1"},
                                       {"/home/me/od2", "fuse.onedriver", "onedriver"},
                                       {"/home/me/rc", "fuse.rclone", "remote:"}};
  // Configured but never signed in: no refresh token, so only the mount counts.
  EXPECT_EQ(onedrive_user_folders(dir / "onedrive", "/home/me", mounts), std::vector<std::string>{"/home/me/od2"});
  // The token file alone makes the configured folder count, and it is listed before the mounts.
  std::ofstream(dir / "onedrive/refresh_token") << "token";
  EXPECT_EQ(onedrive_user_folders(dir / "onedrive", "/home/me", mounts),
            (std::vector<std::string>{"/home/me/Work OneDrive", "/home/me/od2"}));
  // A missing config folder gives no folder at all, not the default one under the home folder.
  EXPECT_TRUE(onedrive_user_folders(dir / "missing", "/home/me", {}).empty());
}

TEST(CloudClientsTest, PgrepOutputNamesAProcessByItsNumber) {
  EXPECT_TRUE(pgrep_found_one("1234\n"));
  EXPECT_TRUE(pgrep_found_one("\n  77\n"));
  EXPECT_FALSE(pgrep_found_one(""));
  EXPECT_FALSE(pgrep_found_one("pgrep: invalid user name\n"));
  // The Linux form runs for real (with a time limit) and answers either way.
  EXPECT_TRUE(make_linux_cloud_clients()->onedrive_running().has_value());
}

TEST(CloudClientsTest, TheStandInRecordsItsCallsAndAnswersFromItsFile) {
  const test_support::TempFolder temp{"cloud-standin"};
  const fs::path& dir = temp.path();
  auto log = std::make_shared<StandinLog>();
  RecordingCloudClients clients(log, cloud_clients_answers_path(dir));
  EXPECT_EQ(clients.onedrive_running(), false);
  EXPECT_EQ(clients.onedrive_user_folders(), std::vector<std::string>{});
  // The same object gives new answers afterwards, so the file is read at the calls and not once at
  // construction.
  std::ofstream(cloud_clients_answers_path(dir)) << "running\nfolder /home/me/OneDrive\nfolder /mnt/od\n";
  EXPECT_EQ(clients.onedrive_running(), true);
  EXPECT_EQ(clients.onedrive_user_folders(), (std::vector<std::string>{"/home/me/OneDrive", "/mnt/od"}));
  ASSERT_EQ(log->calls().size(), 4u);
  EXPECT_EQ(log->calls()[0], (RecordedCall{"cloud", "onedrive_running", {}}));
  EXPECT_EQ(log->calls()[1], (RecordedCall{"cloud", "onedrive_user_folders", {}}));
}

TEST(CloudClientsTest, OnLinuxAPlaceholderLiesInASyncFolderOrOnACloudMount) {
  const test_support::TempFolder temp{"cloud-linux"};
  const fs::path& dir = temp.path();
  for (const char* sub : {"OneDrive", "mnt", "rc", "plain"}) fs::create_directories(dir / sub);
  // Growing an empty file sets its size to 1 MiB without writing data, so it takes up almost no
  // disk space, as a placeholder does.
  const auto sparse = [](const fs::path& path) {
    std::ofstream{path}.close();
    fs::resize_file(path, 1 << 20);
    return path;
  };
  const auto synced = sparse(dir / "OneDrive/a.jpg");
  const auto mounted = sparse(dir / "mnt/b.jpg");
  const auto rclone = sparse(dir / "rc/c.jpg");
  const auto plain = sparse(dir / "plain/d.jpg");
  const auto local = dir / "mnt/e.jpg";
  // Real content on a cloud mount must count as local. The sync makes the file system allocate its
  // blocks; until then the file could look as empty on disk as the sparse ones.
  std::ofstream(local) << std::string(9000, 'x');
  ::sync();
  const std::vector<MountEntry> mounts{{"/", "ext4", "/dev/sda1"},
                                       {(dir / "mnt").string(), "fuse.gdfs", "gdfs"},
                                       {(dir / "rc").string(), "fuse.rclone", "remote:"}};
  EXPECT_TRUE(is_online_only(mounts, synced));
  EXPECT_TRUE(is_online_only(mounts, mounted));
  EXPECT_TRUE(is_online_only(mounts, rclone));
  EXPECT_FALSE(is_online_only(mounts, plain));  // a sparse file of its own
  EXPECT_FALSE(is_online_only(mounts, local));
  // No cloud mount covers this path, so the folder's name decides; for the next file the mount's
  // type does.
  EXPECT_EQ(cloud_kind_of_path(mounts, synced), "onedrive");
  EXPECT_EQ(cloud_kind_of_path(mounts, mounted), "google_drive");
  EXPECT_EQ(cloud_kind_of_path(mounts, rclone), "other");
  // A plain local folder is "other" just like the rclone mount, so the kind alone does not show
  // that a path is in a cloud.
  EXPECT_EQ(cloud_kind_of_path(mounts, plain), "other");
  // Over this process's own mounts, the sync folder is still told by its name.
  const auto rules = linux_cloud_file_rules();
  EXPECT_TRUE(rules.online_only(synced));
  EXPECT_FALSE(rules.online_only(plain));
  EXPECT_EQ(rules.kind_of_path(synced), "onedrive");
}

}  // namespace
}  // namespace moxel::platform
