/*
 * Checks how a list of program arguments becomes a record of options, and how one string is
 * classed as a screen saver switch. Most tests hand read_command_line an argv whose first element
 * stands for the program path, then look at the fields of the result; screen_saver_switch is tried
 * directly. A bad or absent value for a known option fails the read, whereas an unknown option
 * leaves it successful and is reported in a field. The help text is held to the option names and
 * to the order in which the data folder's defaults are listed.
 */
#include "app/runtime/command_line.hpp"

#include <gtest/gtest.h>

namespace moxel::app {
namespace {

// Leading slashes and dashes are skipped in any number and letter case does not count. The letter
// must then end the argument or be followed by a colon: "/p:1234" is Preview, but "/sx" is None.
TEST(CommandLineTest, ScreenSaverSwitch) {
  struct Case {
    const char* arg;
    ScreenSaverMode mode;
  } cases[] = {
      {"/s", ScreenSaverMode::Run},          {"-S", ScreenSaverMode::Run},
      {"s", ScreenSaverMode::Run},           {"//--p", ScreenSaverMode::Preview},
      {"/p:1234", ScreenSaverMode::Preview}, {"/C", ScreenSaverMode::Configure},
      {"c:99", ScreenSaverMode::Configure},  {"/sx", ScreenSaverMode::None},
      {"/x", ScreenSaverMode::None},         {"--", ScreenSaverMode::None},
      {"", ScreenSaverMode::None},           {"--headless", ScreenSaverMode::None},
  };
  for (const auto& test : cases) EXPECT_EQ(screen_saver_switch(test.arg), test.mode) << test.arg;
}

TEST(CommandLineTest, ReadsTheSwitchOnlyFromTheFirstArgument) {
  // Here "/s" stands at index 2, so the mode stays None although the option before it is read as
  // usual.
  auto line = read_command_line({"moxel", "--headless", "/s"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->screen_saver, ScreenSaverMode::None);
  EXPECT_TRUE(line->headless);
  line = read_command_line({"/s", "/p"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->screen_saver, ScreenSaverMode::Preview);  // the program path is not the switch
}

// Unlike the saver switch, this flag is also found at index 0, so a list holding nothing else
// turns it on. Case, dashes and length must all match.
TEST(CommandLineTest, DailyPhotoIsExactAndCountsAnywhere) {
  struct Case {
    std::vector<std::string> argv;
    bool daily;
  } cases[] = {
      {{"moxel", "--daily-photo"}, true},
      {{"moxel", "/s", "x", "--daily-photo"}, true},
      {{"--daily-photo"}, true},
      {{"moxel", "--Daily-Photo"}, false},
      {{"moxel", "--daily-photo=1"}, false},
      {{"moxel", "-daily-photo"}, false},
  };
  for (const auto& test : cases) {
    auto line = read_command_line(test.argv);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->daily_photo, test.daily) << test.argv.back();
  }
}

TEST(CommandLineTest, OwnOptions) {
  auto line = read_command_line({"moxel", "--port", "8123", "--data-dir", "/tmp/d", "--headless"});
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->port, 8123);
  EXPECT_EQ(line->data_dir, "/tmp/d");
  EXPECT_TRUE(line->headless);

  // Each list fails for its own reason: a value missing at the end, 70000 above the highest port
  // 65535, trailing letters, a sign, or an empty value.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"moxel", "--port"},
                                                                            {"moxel", "--port", "70000"},
                                                                            {"moxel", "--port", "12x"},
                                                                            {"moxel", "--port", ""},
                                                                            {"moxel", "--port", "-1"},
                                                                            {"moxel", "--data-dir"},
                                                                            {"moxel", "--data-dir", ""}}) {
    auto failed = read_command_line(bad);
    EXPECT_FALSE(failed.ok()) << bad.back();
    // The error is looked at only after a failed read, so an unexpected success is reported by the
    // line above and goes no further.
    if (!failed.ok()) {
      EXPECT_EQ(failed.error().kind(), core::ErrorKind::Invalid);
    }
  }
}

TEST(CommandLineTest, HelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<std::string> argv;
    bool help, version;
    // Names the first unknown option: with "--dta-dir" and "--other" both present, "--dta-dir" is
    // expected, and "/tmp/x" is passed over as a plain word.
    std::optional<std::string> unknown;
  } cases[] = {
      {{"moxel", "--help"}, true, false, std::nullopt},
      {{"moxel", "-h"}, true, false, std::nullopt},
      {{"moxel", "--headless", "--version"}, false, true, std::nullopt},
      {{"moxel", "--verbose"}, false, false, "--verbose"},
      {{"moxel", "--headless", "--dta-dir", "/tmp/x", "--other"}, false, false, "--dta-dir"},
      {{"moxel", "--Daily-Photo"}, false, false, "--Daily-Photo"},
      // The saver switch may be spelled with dashes, and its window handle is a plain word.
      {{"moxel", "--p", "1234"}, false, false, std::nullopt},
      {{"moxel", "/p", "1234"}, false, false, std::nullopt},
  };
  for (const auto& test : cases) {
    auto line = read_command_line(test.argv);
    ASSERT_TRUE(line.ok()) << test.argv[1];
    EXPECT_EQ(line->help, test.help) << test.argv[1];
    EXPECT_EQ(line->version, test.version) << test.argv[1];
    EXPECT_EQ(line->unknown, test.unknown) << test.argv[1];
  }
  const std::string usage = usage_text();
  for (const char* option : {"--headless", "--port", "--data-dir", "--daily-photo", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  // The data folder's defaults, in the order the program tries them.
  const auto data_dir = usage.find("$MOXEL_DATA_DIR");
  const auto local_app_data = usage.find("$LOCALAPPDATA/app.moxel.desktop");
  const auto xdg_data_home = usage.find("$XDG_DATA_HOME/app.moxel.desktop");
  // A text that is not found gives npos, the largest size_t, which would satisfy the first
  // comparison below; hence this check before the order is compared.
  ASSERT_NE(local_app_data, std::string::npos);
  EXPECT_LT(data_dir, local_app_data);
  EXPECT_LT(local_app_data, xdg_data_home);
}

}  // namespace
}  // namespace moxel::app
