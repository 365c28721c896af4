// xscreensaver's settings as the screen saver's Linux form reads and writes them, and the
// recording stand-in.
#include "platform/screen_saver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// A backslash at a line's end continues the value, and the two characters \n end an entry. An
// entry may start with "-" when turned off and carry a quoted name or a "GL:" prefix, none of
// which belongs to the command.
constexpr char kList[] =
    "programs:\t\t\\\n"
    "\t\tmaze -root\t\\n\\\n"
    "  - \"Matrix\" xmatrix -root\t\\n\\\n"
    "  GL:\tsuperquadrics -root\t\\n\\\n"
    "\t\tgio launch '/d/slideshow/saver/Moxel.desktop'\t\\n\\\n"
    "\n";

TEST(ScreenSaverTest, TheChosenProgramInModeOne) {
  const std::string list = kList;
  struct Case {
    std::string settings;
    std::optional<std::string> current;
  };
  // The selected number counts from 0 over the whole list, turned-off entries included: 1 gives
  // xmatrix, 3 the last entry, and 4 or -1 nothing. Without "mode: one" the number has no effect.
  const Case cases[] = {
      {"mode: one\nselected: 0\n" + list, "maze -root"},
      {"mode: one\nselected: 1\n" + list, "xmatrix -root"},  // turned off, named: still the command
      {"mode:\t\tone\nselected:\t2\n" + list, "superquadrics -root"},
      {"mode: one\nselected: 3\n" + list, "/d/slideshow/saver/Moxel.desktop"},
      {"mode: one\nselected: 4\n" + list, std::nullopt},
      {"mode: one\nselected: -1\n" + list, std::nullopt},
      {"mode: random\nselected: 0\n" + list, std::nullopt},
      {"mode: blank\nselected: 0\n" + list, std::nullopt},
      {"selected: 0\n" + list, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xscreensaver_current(c.settings), c.current) << c.settings;
}

TEST(ScreenSaverTest, ChoosingAddsOnceAndBlankingKeepsTheList) {
  const std::string entry = "/home/a b/it's/Moxel.desktop";
  const std::string made = xscreensaver_choose("", entry);
  // Choosing a .desktop file stores it wrapped in a gio launch command, and reading it back must
  // strip the wrapper and the quoting to give the same path.
  EXPECT_EQ(xscreensaver_current(made), entry) << made;
  // Inside single quotes an apostrophe cannot be escaped, so it's becomes it'\''s: close the
  // quote, add an escaped apostrophe, open the quote again.
  EXPECT_EQ(xscreensaver_programs(made), (std::vector<std::string>{"gio launch '/home/a b/it'\\''s/Moxel.desktop'"}));
  // Chosen again: the same list, no second entry.
  EXPECT_EQ(xscreensaver_choose(made, entry), made);
  const std::string blank = xscreensaver_blank(made);
  EXPECT_EQ(xscreensaver_current(blank), std::nullopt);
  EXPECT_EQ(xscreensaver_programs(blank), xscreensaver_programs(made));
  // The user's turned-off entry, chosen back, is turned on and keeps its place.
  const std::string back = xscreensaver_choose(std::string("mode: random\n") + kList, "xmatrix -root");
  EXPECT_EQ(xscreensaver_current(back), "xmatrix -root");
  EXPECT_NE(back.find("selected:\t1\n"), std::string::npos) << back;
  EXPECT_EQ(back.find("- \"Matrix\""), std::string::npos) << back;
  // The sample list already had four entries, so a count of five would mean the choice was
  // appended instead of matched to the existing entry.
  EXPECT_EQ(xscreensaver_programs(back).size(), 4u);
}

TEST(ScreenSaverTest, TheFileFormAndTheStandIn) {
  const test_support::TempFolder temp{"screen-saver"};
  const fs::path& dir = temp.path();
  auto saver = make_xscreensaver_screen_saver(dir / ".xscreensaver");
  // The settings file does not exist yet: reading gives no choice, and the set_current that
  // follows has to create it.
  EXPECT_EQ(saver->current(), std::nullopt);
  ASSERT_TRUE(saver->set_current("/d/slideshow/saver/Moxel.desktop").ok());
  EXPECT_EQ(saver->current(), "/d/slideshow/saver/Moxel.desktop");
  // What the settings format cannot hold is refused, and the file stays.
  EXPECT_FALSE(saver->set_current("a\\nb").ok());
  EXPECT_EQ(saver->current(), "/d/slideshow/saver/Moxel.desktop");
  ASSERT_TRUE(saver->remove().ok());
  EXPECT_EQ(saver->current(), std::nullopt);

  auto log = std::make_shared<StandinLog>();
  RecordingScreenSaver standin(dir / "state.txt", log, false);
  EXPECT_FALSE(standin.supported());
  ASSERT_TRUE(standin.set_current("/x/Moxel.desktop").ok());
  EXPECT_EQ(standin.current(), "/x/Moxel.desktop");
  ASSERT_TRUE(standin.remove().ok());
  EXPECT_EQ(standin.current(), std::nullopt);
  // Only the two changes are logged; the calls to current() and supported() leave no record.
  EXPECT_EQ(log->calls(), (std::vector<RecordedCall>{{"saver", "set", {"/x/Moxel.desktop"}}, {"saver", "remove", {}}}));
}

}  // namespace
}  // namespace moxel::platform
