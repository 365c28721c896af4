#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto line = moxel::app::read_command_line(args);
  if (!line.ok()) {
    std::fprintf(stderr, "%s\n", moxel::core::user_message(line.error()).c_str());
    return 2;
  }
  return 0;
}
