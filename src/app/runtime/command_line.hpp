// What the program was asked to do on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::app {

enum class ScreenSaverMode { None = 0, Run = 1, Preview = 2, Configure = 3 };

struct CommandLine {
  ScreenSaverMode screen_saver = ScreenSaverMode::None;
  bool daily_photo = false;
  bool headless = false;  // no window; the launch URL goes to standard output
  std::optional<std::uint16_t> port;
  std::optional<std::string> data_dir;
  bool help = false;                   // --help or -h: print the usage and end
  bool version = false;                // --version: print the version and end
  std::optional<std::string> unknown;  // the first option ("--…") the program does not know
};

// What `moxel --help` prints: every option the program knows, one line each.
std::string usage_text();

// The screen-saver switch of one argument: leading '-' and '/' skipped, case ignored, the letter
// alone or followed by a colon and a window handle ("/s", "-P", "c:1234").
ScreenSaverMode screen_saver_switch(const std::string& arg);

// Reads the whole command line, the program's path first. The screen-saver switch is the first
// argument after the path; "--daily-photo" counts anywhere, exactly so written. Other words are
// left alone, so the switches' window handles pass; a word that starts with "--" and is no option
// of ours is kept as `unknown`, so the run can refuse it with the usage.
core::Result<CommandLine> read_command_line(const std::vector<std::string>& argv);

}  // namespace moxel::app
