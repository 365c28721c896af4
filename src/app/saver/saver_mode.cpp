/*
 * Tells from the process's own arguments whether it runs as the screen saver, and offers that
 * answer as a command that needs no state.
 */
#include "app/saver/saver_mode.hpp"

#include <fstream>
#include <iterator>

#include "app/runtime/declared_command.hpp"
#include "app/runtime/command_line.hpp"

namespace moxel::app {

bool saver_mode_of(const std::vector<std::string>& argv) {
  auto line = read_command_line(argv);
  return line.ok() && line->screen_saver == ScreenSaverMode::Run;
}

std::vector<std::string> process_arguments() {
  // Linux keeps the arguments as they were given, each ended by a NUL byte.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be opened reads as an empty text, which gives no arguments.
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.emplace_back(all, start, end - start);
    // Steps over the NUL: two in a row keep an empty argument, while the last one ends the loop
    // without adding another.
    start = end + 1;
  }
  return argv;
}

bool is_saver_mode() { return saver_mode_of(process_arguments()); }

void add_saver_mode_commands(CommandTable& table) {
  declare_command<NoArguments, bool>(table, "is_saver_mode", CommandClass::Sync, StateNeed::NoState,
                                     [](CommandInput&) { return is_saver_mode(); });
}

}  // namespace moxel::app
