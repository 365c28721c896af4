#include "core/part_files.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace moxel::core {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a child that exited and was reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

TEST(StalePartFiles, OnlyOurNamesOfWritersThatAreGoneAreRemoved) {
  const fs::path dir = fs::temp_directory_path() / ("moxel-stale-parts-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string gone = std::to_string(ended_process());
  const std::string me = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());  // a live process other than this one
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {".moxel-copy-" + gone + "-0.part", false},
      {".moxel-copy-" + gone + "-17.part", false},
      {".moxel-copy-" + gone + ".part", false},
      {".moxel-copy-" + me + "-0.part", true},      // this run is writing it
      {".moxel-copy-" + parent + "-0.part", true},  // a live writer holds it
      {".moxel-copy-" + gone + "-0.jpg", true},     // not a temporary name
      {".moxel-copy-x" + gone + "-0.part", true},
      {".moxel-copy--0.part", true},
      {".moxel-extract-" + gone + "-0.part", true},  // another writer's names are not swept here
      {"IMG_0001.JPG", true},
      {"sub/.moxel-copy-" + gone + "-1.part", true},  // below the folder only when asked
  };
  std::set<std::string> staying;
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "part";
    if (c.stays) staying.insert(c.name);
  }
  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-copy-"), 3u);
  EXPECT_EQ(names_in(dir), staying);

  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-copy-", true), 1u);
  staying.erase("sub/.moxel-copy-" + gone + "-1.part");
  EXPECT_EQ(names_in(dir), staying);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace moxel::core
