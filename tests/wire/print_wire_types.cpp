// Writes the front end's generated types (wire_typescript) to the file named, or with --check tells
// whether that file holds them already.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "wire_typescript.hpp"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: moxel_print_wire_types [--check] ui/src/api/wire.generated.ts\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  std::vector<std::string> faults;
  const std::string text = moxel::wire::wire_typescript(faults);
  for (const std::string& fault : faults) std::cerr << fault << '\n';
  // A fault ends the run in both modes before the file is opened, so a faulty declaration can't
  // overwrite a good file.
  if (!faults.empty()) return 1;
  if (check) {
    // A file that can't be opened reads as empty text and so counts as out of date. Binary mode
    // makes the comparison byte for byte, line endings included.
    std::ifstream in(path, std::ios::binary);
    const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (current == text) return 0;
    std::cerr << path << " does not hold the back end's declarations: run `make wire-types` and commit it\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a failed last write still shows in the exit code.
  out.close();
  return out ? 0 : 1;
}
