// Writes the back end's command wire (command_shapes_json) to the file named by its argument, for
// the check that holds the front end's calls to it.
#include <fstream>
#include <iostream>

#include "command_wire.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: moxel_print_command_wire OUTPUT.json\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << moxel::wire::command_shapes_json() << '\n';
  out.close();
  return out ? 0 : 1;
}
