/*
 * Turns the arguments into a CommandLine in one pass. The first argument is tried as a
 * screen-saver switch and then still goes through the option loop like the rest. Unknown arguments
 * are passed over; a missing value or a bad port ends the reading with an error.
 */
#include "app/command_line.hpp"

#include <charconv>

namespace moxel::app {

namespace {

// The screen-saver switch: leading '-' and '/' skipped, case ignored, the letter alone or
// followed by a colon and a window handle.
ScreenSaverMode screen_saver_switch(const std::string& arg) {
  std::size_t i = arg.find_first_not_of("-/");
  // Covers an empty argument and one made only of dashes and slashes; past this point rest has at
  // least one character, which rest[0] relies on.
  if (i == std::string::npos) return ScreenSaverMode::None;
  std::string rest = arg.substr(i);
  // Keeps longer options from passing as switches: "--port" becomes "port", whose 'o' is no colon,
  // while "/p:1234" is a preview.
  if (rest.size() > 1 && rest[1] != ':') return ScreenSaverMode::None;
  switch (rest[0]) {
    case 's': case 'S': return ScreenSaverMode::Run;
    case 'p': case 'P': return ScreenSaverMode::Preview;
    case 'c': case 'C': return ScreenSaverMode::Configure;
    default: return ScreenSaverMode::None;
  }
}

}  // namespace

core::Result<CommandLine> read_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (!args.empty()) line.screen_saver = screen_saver_switch(args[0]);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--daily-photo") {
      line.daily_photo = true;
    } else if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--port" || arg == "--data-dir") {
      if (i + 1 >= args.size()) return core::CoreError::invalid("The option " + arg + " needs a value.");
      // Stepping i past the value keeps it from being read as an option itself.
      const std::string& value = args[++i];
      if (arg == "--data-dir") {
        line.data_dir = value;
        continue;
      }
      unsigned short port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars stops at the first character that is no digit, so "80a" leaves end short of the
      // text's end; 65536 and an empty value set ec.
      if (ec != std::errc() || end != value.data() + value.size())
        return core::CoreError::invalid("The port must be a number from 0 to 65535.");
      line.port = port;
    }
  }
  return line;
}

}  // namespace moxel::app
