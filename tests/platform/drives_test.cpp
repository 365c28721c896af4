/*
 * Checks how mounted volumes become entries to import from: which ones qualify, and what label and
 * key they get. Serial, label and the removable flag are passed in as data, while the DCIM folder
 * that marks a camera card is looked up on disk, so each volume is rooted in a temporary folder.
 * The last test feeds the same listing from a text file.
 */
#include "platform/drives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

using test_support::TempFolder;

// The key is eight hex digits in lower case without the dash. A longer serial keeps its last
// eight, so 1234ABCD5678EF90 gives 5678ef90; four digits, as in "12-34", are too few and give no
// key.
TEST(Drives, VolumeKeys) {
  EXPECT_EQ(volume_key("ABCD-1234"), "vol:abcd1234");
  EXPECT_EQ(volume_key("00A1-B2C3"), "vol:00a1b2c3");
  EXPECT_EQ(volume_key("1234ABCD5678EF90"), "vol:5678ef90");
  EXPECT_EQ(volume_key("12-34"), std::nullopt);
  EXPECT_EQ(volume_key("not a serial"), std::nullopt);
}

TEST(Drives, CardsSticksAndFixedDisks) {
  TempFolder dir;
  const fs::path card = dir.path() / "CANON", stick = dir.path() / "stick", disk = dir.path() / "disk";
  fs::create_directories(card / "DCIM");
  fs::create_directories(stick);
  fs::create_directories(disk / "DCIM");
  auto of = [](const fs::path& root, std::optional<std::string> label, std::optional<std::string> uuid,
               bool removable) {
    return import_drive_of(MountedVolume{root.string(), std::move(label), std::move(uuid), removable});
  };
  EXPECT_EQ(of(card, std::nullopt, "ABCD-1234", true),
            (ImportDriveEntry{card.string(), "Camera card (CANON)", "vol:abcd1234", true}));
  // A volume's own label is trimmed and stands alone; only without one is the general name used,
  // with the mount point's name in brackets.
  EXPECT_EQ(of(card, std::string(" CANON "), "ABCD-1234", true),
            (ImportDriveEntry{card.string(), "CANON", "vol:abcd1234", true}));
  EXPECT_EQ(of(stick, std::nullopt, "1111-2222", true)->label, "Removable drive (stick)");
  // Where the mount point's name repeats a word of the name, it is not added again.
  const fs::path plain = dir.path() / "card", drive = dir.path() / "DRIVE";
  fs::create_directories(plain / "DCIM");
  fs::create_directories(drive);
  EXPECT_EQ(of(plain, std::nullopt, "5555-6666", true)->label, "Camera card");
  // The repeated word is found whatever its case: DRIVE matches the "drive" in "Removable drive".
  EXPECT_EQ(of(drive, std::nullopt, "5555-7777", true)->label, "Removable drive");
  EXPECT_FALSE(of(stick, std::nullopt, "1111-2222", true)->card);
  EXPECT_TRUE(of(disk, std::nullopt, "3333-4444", false).has_value());    // a fixed disk with DCIM
  EXPECT_FALSE(of(stick, std::nullopt, "3333-4444", false).has_value());  // a fixed disk without
  EXPECT_FALSE(of(card, std::nullopt, std::nullopt, true).has_value());   // an empty reader slot
}

TEST(Drives, TheStandInPresentsFoldersAsCards) {
  TempFolder dir;
  const fs::path card = dir.path() / "CARD";
  fs::create_directories(card / "DCIM");
  const fs::path file = dir.path() / "standin-drives.txt";
  // Each line holds root, label and serial, separated by tabs. The blank line and the row whose
  // folder does not exist yield no drive, which leaves one of the three.
  std::ofstream(file) << card.string() << "\tCARD\tABCD-1234\n"
                      << "\n"
                      << (dir.path() / "gone").string() << "\t\tFFFF-0000\n";
  auto drives = list_import_drives(*make_standin_drive_list(file));
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0], (ImportDriveEntry{card.string(), "CARD", "vol:abcd1234", true}));
}

}  // namespace
}  // namespace moxel::platform
