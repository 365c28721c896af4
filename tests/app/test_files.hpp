// Files for tests of the app layer: a folder of the test's own, a file's bytes, and what a folder
// holds.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::app::test_files {

// An empty folder `<temp>/<prefix>-<process>-<test name>`: ctest runs each case in a process of its
// own, at the same time as others, so neither the process nor the name alone keeps them apart.
inline std::filesystem::path fresh_test_folder(std::string_view prefix) {
  auto folder =
      std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file below `folder`, as sorted paths relative to it; none when it does not exist.
inline std::vector<std::string> files_below(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace moxel::app::test_files
