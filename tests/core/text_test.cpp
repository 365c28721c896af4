#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace moxel::core {
namespace {

TEST(Decimals, DigitsOnlyWithinSixtyFourBitsAndAPlusWhereAsked) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> plain, plus;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"0042", 42, 42},
      {"+42", std::nullopt, 42},
      {"18446744073709551615", 18446744073709551615u, 18446744073709551615u},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal(c.text), c.plain) << c.text;
    EXPECT_EQ(parse_plus_decimal(c.text), c.plus) << c.text;
  }
}

TEST(ByteSizes, BytesBelowOneKilobyteThenOneDecimalOfTheUnitThatBringsItUnder1024) {
  struct Case {
    std::uint64_t n;
    std::string want;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      // Under 1024 KB by one byte: the unit stays, and the decimal rounds up.
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776, "1.0 TB"},
      {1125899906842624, "1024.0 TB"},
      {18446744073709551615u, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_byte_size(c.n), c.want) << c.n;
}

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
      {"a\xff"
       "bc",
       2, "a\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.want) << c.text << " " << c.n;
}

// Long ASCII runs are checked a word at a time: a broken sequence is found wherever it lies
// against those words, and a whole one that straddles them is kept.
TEST(ValidUtf8, FindsBrokenSequencesAnywhere) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"/photos/2024/IMG_0001.jpg", true},
      {"abcdefgh\xff", false},
      {"abcdefg\xff", false},
      {"\xff"
       "abcdefghijklmnop",
       false},
      {"abcdefghijklmno\xc3", false},  // cut short at the end
      {"abcdefg\xc3\xa9", true},       // straddles the first word
      {"abcdefgh\xe2\x82\xac/ete.jpg", true},
      {"abcdefgh\xc0\xaf", false},      // overlong
      {"abcdefgh\xed\xa0\x80", false},  // a surrogate
      {"abcdefghijklmnop\xf0\x9f\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace moxel::core
