/*
 * Checks the steps that decide whether a path lies on a network mount. parse_mountinfo turns mount
 * table text into entries, mount_holding picks the entry that governs a path, and
 * is_network_fs_type judges that entry's type. These are tested on fixed input, while
 * is_network_path is asked about the running system's own table. The order of entries matters,
 * because a later mount on the same place hides an earlier one.
 */
#include "platform/network_mounts.hpp"

#include <gtest/gtest.h>

namespace moxel::platform {
namespace {

// Lines as the kernel writes them: optional fields of any number before the "-".
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "30 22 0:40 / /mnt/photos rw,relatime shared:20 - nfs4 nas:/export/photos rw,vers=4.2\n"
    "31 30 8:17 / /mnt/photos/local rw,relatime - ext4 /dev/sdb1 rw\n"
    "32 22 0:41 / /home/ann/My\\040Share rw shared:21 master:3 - cifs //nas/share rw\n"
    "33 22 0:42 / /home/ann/remote rw,nosuid - fuse.sshfs ann@host: rw\n"
    "34 22 0:43 / /media/ann/USB rw - vfat /dev/sdc1 rw\n"
    "35 22 0:44 / /mnt/vm rw - 9p hostshare rw\n"
    "36 22 0:45 / /mnt/stack rw - ext4 /dev/sdd1 rw\n"
    "37 22 0:46 / /mnt/stack rw - smb3 //srv/top rw\n"
    "garbage line without a separator\n"
    "38 22 0:47 / /short rw -\n";

TEST(NetworkMountsTest, ParsesEveryWellFormedLine) {
  auto mounts = parse_mountinfo(kMountinfo);
  // Eleven lines go in and nine come out: one has no separator and the one for /short has nothing
  // after its "-". Both are dropped without failing the rest.
  ASSERT_EQ(mounts.size(), 9u);
  EXPECT_EQ(mounts[0], (MountEntry{"/", "ext4", "/dev/sda1"}));
  EXPECT_EQ(mounts[1], (MountEntry{"/mnt/photos", "nfs4", "nas:/export/photos"}));
  // The table writes a space as the octal escape \040, so it has to be decoded before the entry
  // can match a real path.
  EXPECT_EQ(mounts[3], (MountEntry{"/home/ann/My Share", "cifs", "//nas/share"}));
  EXPECT_EQ(mounts[4].fs_type, "fuse.sshfs");
  EXPECT_TRUE(parse_mountinfo("").empty());
}

TEST(NetworkMountsTest, PathsAreJudgedByTheMountHoldingThem) {
  auto mounts = parse_mountinfo(kMountinfo);
  struct Case {
    const char* path;
    const char* mount_point;  // null: none
    bool network;
  } cases[] = {
      {"/home/ann/Pictures", "/", false},
      {"/mnt/photos", "/mnt/photos", true},
      {"/mnt/photos/2024/a.jpg", "/mnt/photos", true},
      {"/mnt/photos/", "/mnt/photos", true},
      {"/mnt/photosets/x", "/", false},                     // a name that only starts like the mount point
      {"/mnt/photos/local/x", "/mnt/photos/local", false},  // a local disk mounted inside the share
      {"/mnt/photos/local/../x", "/mnt/photos", true},
      {"/home/ann/My Share/trip", "/home/ann/My Share", true},
      {"/home/ann/remote", "/home/ann/remote", true},
      {"/media/ann/USB/DCIM", "/media/ann/USB", false},
      {"/mnt/vm/pics", "/mnt/vm", true},
      {"/mnt/stack/a", "/mnt/stack", true},  // the later of two mounts on one place lies on top
      {"relative/path", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& c : cases) {
    // Dots are resolved before matching: /mnt/photos/local/../x becomes /mnt/photos/x, which the
    // share holds and the local disk does not.
    const MountEntry* mount = mount_holding(mounts, c.path);
    if (c.mount_point == nullptr) {
      EXPECT_EQ(mount, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(mount, nullptr) << c.path;
    EXPECT_EQ(mount->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(is_network_fs_type(mount->fs_type), c.network) << c.path;
  }
}

TEST(NetworkMountsTest, NetworkTypes) {
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "davfs", "9p"})
    EXPECT_TRUE(is_network_fs_type(type)) << type;
  // A bare "fuse" does not count, though "fuse.sshfs" does, and "NFS" fails because the match is
  // case-sensitive.
  for (const char* type : {"ext4", "btrfs", "vfat", "tmpfs", "fuse", "overlay", "NFS"})
    EXPECT_FALSE(is_network_fs_type(type)) << type;
}

TEST(NetworkMountsTest, ReadsThisProcesssOwnTable) {
  // Reads the real table; /proc is never a network mount.
  EXPECT_FALSE(is_network_path("/proc/self"));
  EXPECT_FALSE(is_network_path("not/absolute"));
}

}  // namespace
}  // namespace moxel::platform
