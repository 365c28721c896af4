/*
 * Checks how the user's known folders are found and which mounts count as other drives. The folder
 * tests build a throwaway home, point HOME and XDG_CONFIG_HOME at it, and then ask for the
 * folders, so entries in user-dirs.dirs, default names and the answer of a lookup function can be
 * played against each other. Parsing and the drive list work on plain data and need no such setup.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

// Only quoted values that start with $HOME/ or are absolute survive: the bare $HOME, the unquoted
// relative value and the quoted "Downloads" are all dropped. A trailing slash is cut, so
// /data/videos/ becomes /data/videos, and escaped quotes are unescaped. Entries keep the order of
// the file.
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

// A home folder of the test's own, with HOME and XDG_CONFIG_HOME pointing at it while it lives.
class MadeHome {
 public:
  // Both variables are saved before either is changed, so the destructor can put back what was
  // there. They belong to the whole process, so code that reads them sees this home until the
  // object is gone.
  MadeHome() {
    std::filesystem::create_directories(root_ / ".config");
    save("HOME", saved_home_);
    save("XDG_CONFIG_HOME", saved_config_);
    test_support::set_environment("HOME", root_.c_str());
    test_support::set_environment("XDG_CONFIG_HOME", (root_ / ".config").c_str());
  }
  ~MadeHome() {
    restore("HOME", saved_home_);
    restore("XDG_CONFIG_HOME", saved_config_);
  }
  std::string folder(const std::string& name) {
    std::filesystem::create_directories(root_ / name);
    return (root_ / name).string();
  }
  void user_dirs(const std::string& text) { std::ofstream(root_ / ".config" / "user-dirs.dirs") << text; }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  // An empty optional means the variable was not set at all, so it is removed again; setting it to
  // an empty string would be a different state.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) test_support::set_environment(name, value->c_str());
    else test_support::set_environment(name, nullptr);
  }
  // Has to stay declared before root_, which is initialised from it. The folder itself lasts until
  // this member is destroyed, after the destructor's body has restored the environment.
  test_support::TempFolder home_{"home"};
  std::filesystem::path root_ = home_.path();
  std::optional<std::string> saved_home_, saved_config_;
};

// `xdg-user-dir` answers the home folder for a kind the desktop never set up.
std::optional<std::string> answers_home(const std::string&) { return std::getenv("HOME"); }

TEST(KnownFoldersTest, WithoutAUserDirsFileTheDefaultFoldersUnderHomeAreKnown) {
  MadeHome home;
  home.folder("Pictures");
  home.folder("Videos");
  home.folder("Downloads");
  // The lookup function answers the home folder for every kind, yet the defaults are found: that
  // answer counts as "not set up", not as the folder.
  const KnownFolders known = user_known_folders(answers_home);
  EXPECT_EQ(known.pictures, home.path("Pictures"));
  EXPECT_EQ(known.videos, home.path("Videos"));
  EXPECT_EQ(known.downloads, home.path("Downloads"));
  EXPECT_EQ(known.documents, std::nullopt) << "a default folder that does not exist is not known";
  EXPECT_EQ(known.desktop, std::nullopt);
  EXPECT_EQ(user_known_folders(nullptr).pictures, home.path("Pictures")) << "also with no program to ask";
}

TEST(KnownFoldersTest, TheUserDirsFileWinsAndAKindItLeavesOutFallsBackToItsDefault) {
  // The paths expected from user_known_folders; an empty optional means that the kind must stay
  // unknown even though its default folder exists.
  struct Case {
    const char* file;
    std::optional<std::string> pictures;  // relative to home
    std::optional<std::string> videos;
  };
  const Case cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "Bilder", "Filme"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder", "Videos"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "Pictures", "Videos"},
      // Set to the home folder itself: the user has no folder of that kind.
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt, "Videos"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so no user-dirs.dirs is carried over from the case before. All four
    // folders exist each time, which leaves the file's text as the only difference.
    MadeHome home;
    for (const char* name : {"Pictures", "Videos", "Bilder", "Filme"}) home.folder(name);
    home.user_dirs(c.file);
    const KnownFolders known = user_known_folders(answers_home);
    const auto expect = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
      return name ? std::optional(home.path(*name)) : std::nullopt;
    };
    EXPECT_EQ(known.pictures, expect(c.pictures)) << c.file;
    EXPECT_EQ(known.videos, expect(c.videos)) << c.file;
  }
}

// The card and /boot/efi are both vfat, so the type alone does not decide: the place under /media
// does. The network share and the cloud client's mount count as well, the latter even inside a
// home folder, while the root and /proc are left out.
TEST(KnownFoldersTest, OtherDrivesAreMediaVolumesAndNetworkMounts) {
  const std::vector<MountEntry> mounts{{"/", "ext4", "/dev/sda1"},
                                       {"/boot/efi", "vfat", "/dev/sda2"},
                                       {"/media/me/CARD", "vfat", "/dev/sdb1"},
                                       {"/mnt/nas", "nfs4", "nas:/photos"},
                                       {"/proc", "proc", "proc"},
                                       {"/home/me/OneDrive", "fuse.onedriver", "onedriver"}};
  const auto drives = other_drives_of(mounts);
  // Stops the test here on a wrong count, since the lines below index up to 2. The drives come in
  // the order of the mount table.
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
