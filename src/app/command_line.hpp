// What the program was asked to do on its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::app {

enum class ScreenSaverMode { None, Run, Preview, Configure };

struct CommandLine {
  ScreenSaverMode screen_saver = ScreenSaverMode::None;
  bool daily_photo = false;
  bool headless = false;
  std::optional<unsigned short> port;
  std::optional<std::string> data_dir;
};

// Reads the arguments after the program's name.
core::Result<CommandLine> read_command_line(const std::vector<std::string>& args);

}  // namespace moxel::app
