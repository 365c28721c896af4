// A fresh folder of a test's own, removed with everything in it when the test is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace moxel::test_support {

class TempFolder {
 public:
  // `<temp>/moxel-<what>-XXXXXX` under a name no other test has, even one running at the same time.
  explicit TempFolder(std::string_view what = "test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("moxel-" + std::string(what) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder: " + pattern);
    path_ = pattern;
  }
  // A test that took its folder's rights away gets them back first, so nothing is left behind. A
  // program the test started may still be removing its own files there: a removal that meets a
  // file already gone is tried again, and a folder left behind fails no test.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(path_, ignored); ++attempt)
      std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace moxel::test_support
