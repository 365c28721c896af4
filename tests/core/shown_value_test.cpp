/*
 * Checks that shown_value returns a text of up to 80 characters whole and cuts a longer one after
 * its 80th, adding an ellipsis.
 */
#include "core/shown_value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace moxel::core {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ShownValue, AValueIsShownWholeUpToEightyCharactersAndCutBetweenCharactersAfter) {
  const std::string eighty = repeated("a", 80);
  // After 79 one-byte letters the 80th character is € (three bytes) or 😀 (four), and it must stay
  // whole before the ellipsis.
  const std::string seventy_nine = repeated("a", 79);
  struct Case {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"rel", "rel"},
      {eighty, eighty},
      {eighty + "b", eighty + "…"},
      {repeated("a", 1 << 20), eighty + "…"},
      // Characters, not bytes, are counted, and a cut never splits one.
      {repeated("é", 80), repeated("é", 80)},
      {repeated("é", 81), repeated("é", 80) + "…"},
      {seventy_nine + "€€", seventy_nine + "€…"},
      {seventy_nine + "😀x", seventy_nine + "😀…"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_value(c.value), c.shown) << c.value.substr(0, 100);
}

}  // namespace
}  // namespace moxel::core
