#include "platform/own_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"
#include "support/open_descriptors.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

class OwnFilesTest : public ::testing::Test {
 protected:
  static std::size_t temporaries_in(const fs::path& folder) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += entry.path().extension() == ".tmp" ? 1 : 0;
    return n;
  }

  test_support::TempFolder temp_{"own-files"};
  fs::path folder_ = temp_.path();
};

// A replaced file is whole; one that cannot be put in place leaves neither its temporary nor its
// descriptor behind.
TEST_F(OwnFilesTest, AReplacedFileIsWholeAndAFailedOneLeavesNothing) {
  const fs::path file = folder_ / "sub" / "state.ini";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "old";
  const fs::path taken = folder_ / "sub" / "taken";
  fs::create_directories(taken / "inside");  // a folder in the way cannot be renamed over
  struct Case {
    const char* what;
    fs::path path;
    bool ok;
  };
  const Case cases[] = {
      {"an existing file", file, true},
      {"a new file in a new folder", folder_ / "new" / "a.desktop", true},
      {"a folder in the file's place", taken, false},
  };
  for (const Case& c : cases) {
    const std::size_t before = test_support::open_descriptor_count();
    EXPECT_EQ(replace_own_file(c.path, "new text").ok(), c.ok) << c.what;
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.what;
    EXPECT_EQ(temporaries_in(c.path.parent_path()), 0u) << c.what;
    if (c.ok) {
      EXPECT_EQ(test_support::read_whole_file(c.path), "new text") << c.what;
    }
  }
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
}

}  // namespace
}  // namespace moxel::platform
