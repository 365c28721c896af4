/*
 * Turns the argument vector into a CommandLine in one pass and holds the usage text. The saver
 * switch is read from argv[1] before the loop, because the loop must know whether that word was
 * taken as a switch before it may call it unknown. A missing or bad option value fails the read,
 * while an unknown option is only recorded for the caller.
 */
#include "app/runtime/command_line.hpp"

#include <charconv>

namespace moxel::app {

ScreenSaverMode screen_saver_switch(const std::string& arg) {
  std::size_t i = arg.find_first_not_of("-/");
  // An empty argument, or one of only '-' and '/', ends here, so rest[0] below exists.
  if (i == std::string::npos) return ScreenSaverMode::None;
  std::string_view rest(arg.data() + i, arg.size() - i);
  // "/p:12" passes as Preview; "--saver" leaves "saver", whose second letter rules it out as a
  // switch.
  if (rest.size() > 1 && rest[1] != ':') return ScreenSaverMode::None;
  switch (rest[0]) {
    case 's':
    case 'S': return ScreenSaverMode::Run;
    case 'p':
    case 'P': return ScreenSaverMode::Preview;
    case 'c':
    case 'C': return ScreenSaverMode::Configure;
    default: return ScreenSaverMode::None;
  }
}

core::Result<CommandLine> read_command_line(const std::vector<std::string>& argv) {
  CommandLine line;
  if (argv.size() > 1) line.screen_saver = screen_saver_switch(argv[1]);
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Tested before argv[0] is skipped, so it counts in that place too.
    if (arg == "--daily-photo") {
      line.daily_photo = true;
    } else if (i == 0) {
      continue;
    } else if (arg == "--saver") {
      // Our own spelling of the run switch, for desktops that start savers by name.
      line.screen_saver = ScreenSaverMode::Run;
    } else if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--port" || arg == "--data-dir") {
      if (i + 1 >= argv.size()) return core::CoreError::invalid("The option " + arg + " needs a value.");
      // Moving i on keeps the loop from reading the value as an option of its own.
      const std::string& value = argv[++i];
      if (arg == "--data-dir") {
        if (value.empty()) return core::CoreError::invalid("The option --data-dir needs a folder.");
        line.data_dir = value;
        continue;
      }
      std::uint16_t port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Parsing stops at the first non-digit, so the end check refuses "80x"; "65536" overflows
      // the 16-bit port and sets ec, while "0" is accepted.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        return core::CoreError::invalid("The port must be a number from 0 to 65535.");
      line.port = port;
    } else if (arg.starts_with("--") && !(i == 1 && line.screen_saver != ScreenSaverMode::None) && !line.unknown) {
      // Later unknown options do not replace the first. A word like "--s" in argv[1] was already
      // taken as a saver switch and is not recorded.
      line.unknown = arg;
    }
  }
  return line;
}

std::string usage_text() {
  return "Usage: moxel [--headless] [--port N] [--data-dir FOLDER]\n"
         "       moxel --daily-photo\n"
         "       moxel --saver | /s | /p HANDLE | /c\n"
         "\n"
         "Moxel shows the photos and videos on this computer in one place.\n"
         "\n"
         "  --headless         open no window; print the address to open in a web browser\n"
         "  --port N           serve the program on this local port (default: a free one)\n"
         "  --data-dir FOLDER  keep the library in this folder (default: $MOXEL_DATA_DIR,\n"
         "                     else $LOCALAPPDATA/app.moxel.desktop where that is set,\n"
         "                     else $XDG_DATA_HOME/app.moxel.desktop)\n"
         "  --daily-photo      change the desktop and lock-screen pictures as the daily photo does, then end\n"
         "  --saver, /s        run as the screen saver; /p previews it, /c shows its settings\n"
         "  --help, -h         print this text and end\n"
         "  --version          print the version and end\n";
}

}  // namespace moxel::app
