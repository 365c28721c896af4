#include "platform/own_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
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

// A note is read only as a short regular file of its own: nothing that stands in its place can
// hold the reader (a FIFO without a writer), feed it for ever (a link to /dev/zero) or fill its
// memory (a file larger than the note may be), and no descriptor stays open.
TEST_F(OwnFilesTest, ANoteIsReadOnlyAsAShortRegularFileOfItsOwn) {
  std::ofstream(folder_ / "note") << "127.1.2.3:4567\n";
  std::ofstream(folder_ / "full") << std::string(16, 'x');
  std::ofstream(folder_ / "over") << std::string(17, 'x');
  std::ofstream(folder_ / "empty") << "";
  fs::create_symlink(folder_ / "note", folder_ / "link");
  fs::create_symlink("/dev/zero", folder_ / "zero");
  ASSERT_EQ(mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(folder_ / "folder");
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"note", "127.1.2.3:4567\n"}, {"full", std::string(16, 'x')}, {"over", std::nullopt}, {"empty", ""},
      {"link", std::nullopt},       {"zero", std::nullopt},         {"fifo", std::nullopt}, {"folder", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t before = test_support::open_descriptor_count();
    EXPECT_EQ(read_own_note(folder_ / c.name, 16), c.text) << c.name;
    EXPECT_EQ(test_support::open_descriptor_count(), before) << c.name;
  }
}

}  // namespace
}  // namespace moxel::platform
