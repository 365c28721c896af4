// The ways a file of the library stops being one after its row was made, for the tests of each
// reader that must refuse it: the file swapped for a link to a file outside, a folder on its way
// swapped for a link to a folder outside, a FIFO in its place, the file deleted. The files outside
// hold "FROM-ELSEWHERE", which nothing a reader writes may then hold.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/fifos.hpp"

namespace moxel::test_support {

struct LostLibraryFile {
  std::string relative;                                           // below the library folder
  std::function<void(const std::filesystem::path& file)> change;  // done after the row was made
};

// The cases for the library folder `library`; the files outside and the folder moved away lie in
// `scratch`, and `fifos` holds the FIFO until the test ends.
inline std::vector<LostLibraryFile> lost_library_files(const std::filesystem::path& library,
                                                       const std::filesystem::path& scratch, Fifos& fifos) {
  namespace fs = std::filesystem;
  const fs::path outside = scratch / "elsewhere";
  fs::create_directories(outside / "sub");
  for (const fs::path& file : {outside / "link.jpg", outside / "sub" / "near.jpg"})
    std::ofstream(file, std::ios::binary) << "FROM-ELSEWHERE";
  fs::create_directories(library / "sub");
  return {
      {"link.jpg", [outside](const fs::path& f) { fs::remove(f), fs::create_symlink(outside / "link.jpg", f); }},
      {"sub/near.jpg",
       [library, scratch, outside](const fs::path&) {
         fs::rename(library / "sub", scratch / "sub-away");
         fs::create_directory_symlink(outside / "sub", library / "sub");
       }},
      {"fifo.jpg", [&fifos](const fs::path& f) { fifos.make(f); }},
      {"deleted.jpg", [](const fs::path& f) { fs::remove(f); }},
  };
}

}  // namespace moxel::test_support
