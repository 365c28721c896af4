#include "core/files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace moxel::core {
namespace {

TEST(PathIsBelow, OnlyWhatLiesUnderTheFolder) {
  struct Case {
    std::string folder, path;
    bool below;
  };
  const Case cases[] = {
      {"/d/photos", "/d/photos/a.jpg", true},
      {"/d/photos", "/d/photos/2024/a.jpg", true},
      {"/d/photos", "/d/photos", false},
      {"/d/photos", "/d/photos 2/a.jpg", false},
      {"/d/photos", "/d/photosa.jpg", false},
      {"/d/photos", "/d", false},
      {"/d/photos/", "/d/photos/a.jpg", true},
      {"/", "/d/photos", true},
      {"/", "/", false},
      {"", "/d", true},
      {"", "d", false},
      {"/D/Photos", "/d/photos/a.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_below(c.folder, c.path), c.below) << c.folder << " " << c.path;
}

}  // namespace
}  // namespace moxel::core
