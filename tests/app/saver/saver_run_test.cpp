/*
 * Checks the screen saver's log, its quit control, the text of its start line and the switches
 * that select its mode. The log tests write to a temporary folder through append_saver_log and
 * read the whole file back. The start tests need no folder: they compare the quoted arguments and
 * the mode read from whole command lines.
 */
#include "app/saver/saver_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/runtime/command_line.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

class SaverLogTest : public ::testing::Test {
 protected:
  std::string log_text() {
    std::ifstream in(saver_log_path(dir_));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Declared before dir_, which is initialised from it; swapping the two would read the path of an
  // object not yet built.
  test_support::TempFolder temp_{"saver"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(SaverLogTest, LinesAreSecondsBlankAndText) {
  append_saver_log(dir_, "start [\"moxel\"]");
  append_saver_log(dir_, "quit");
  const std::string text = log_text();
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(first.find(" start [\"moxel\"]"), std::string::npos) << text;
  // stoll stops at the blank after the digits, so it reads just the leading seconds.
  EXPECT_GT(std::stoll(first), 1'600'000'000);
  EXPECT_EQ(second.substr(second.find(' ')), " quit");
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(SaverLogTest, ALogBeyondTwentyThousandBytesStartsAfresh) {
  std::filesystem::create_directories(saver_log_path(dir_).parent_path());
  // The limit is inclusive: a log of 20,000 bytes is kept and added to, one of 20,001 is dropped
  // and holds the new line alone.
  for (const std::size_t size : {20'000u, 20'001u}) {
    { std::ofstream(saver_log_path(dir_), std::ios::trunc) << std::string(size, 'x'); }
    append_saver_log(dir_, "quit");
    const std::string text = log_text();
    if (size == 20'000u) {
      EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
      EXPECT_GT(text.size(), size);
    } else {
      EXPECT_EQ(text.find('x'), std::string::npos);
      EXPECT_EQ(text.substr(text.find(' ')), " quit\n");
    }
  }
}

TEST_F(SaverLogTest, QuitLogsAndEndsTheRunOnlyOnceInstalled) {
  EXPECT_FALSE(quit_from_saver(nullptr));
  int quits = 0;
  const SaverControls controls{dir_, [&quits] { ++quits; }};
  EXPECT_TRUE(quit_from_saver(&controls));
  EXPECT_EQ(quits, 1);
  EXPECT_NE(log_text().find(" quit\n"), std::string::npos);
  // Controls with an empty quit function count as not installed, just as a null pointer does.
  const SaverControls without_quit{dir_, {}};
  EXPECT_FALSE(quit_from_saver(&without_quit));
}

TEST(SaverStart, ArgumentsAreQuotedWithEscapes) {
  EXPECT_EQ(saver_start_text({"/usr/bin/moxel", "/s"}), R"(start ["/usr/bin/moxel", "/s"])");
  EXPECT_EQ(saver_start_text({"a\"b\\c", "x\ny\x01"}), R"(start ["a\"b\\c", "x\ny\u{1}"])");
}

TEST(SaverStart, TheSwitchesThatRunTheScreenSaver) {
  struct Case {
    std::vector<std::string> argv;
    ScreenSaverMode mode;
  };
  const Case cases[] = {
      {{"moxel", "/s"}, ScreenSaverMode::Run},
      {{"moxel", "-S"}, ScreenSaverMode::Run},
      {{"moxel", "s"}, ScreenSaverMode::Run},
      {{"moxel", "/S:123"}, ScreenSaverMode::Run},
      {{"moxel", "--saver"}, ScreenSaverMode::Run},
      {{"moxel", "--headless", "--saver"}, ScreenSaverMode::Run},
      {{"moxel", "/c:123"}, ScreenSaverMode::Configure},
      {{"moxel", "/p", "456"}, ScreenSaverMode::Preview},
      {{"moxel", "/sx"}, ScreenSaverMode::None},
      {{"moxel"}, ScreenSaverMode::None},
  };
  // The switch is matched whatever its case or prefix, and a ':' may follow with more text, but
  // "/sx" is no switch at all.
  for (const auto& c : cases) {
    auto line = read_command_line(c.argv);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->screen_saver, c.mode) << c.argv.back();
  }
}

}  // namespace
}  // namespace moxel::app
