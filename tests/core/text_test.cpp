#include "core/text.hpp"

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

TEST(FirstChars, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"Beach", 3, "Bea"},
      {"Beach", 80, "Beach"},
      {"été à Paris", 4, "été "},
      {"😀😀😀", 2, "😀😀"},
      {"", 5, ""},
      {"abc", 0, ""},
      // A broken sequence counts as one character and is kept as it was.
      {"a\xff" "bc", 2, "a\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.want) << c.text << " " << c.n;
}

}  // namespace
}  // namespace moxel::core
