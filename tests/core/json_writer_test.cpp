/*
 * Checks the exact JSON text written for records, numbers and strings, and the Base64 encoding.
 * The records declared here describe themselves through write_json and json_variants overloads,
 * and to_json turns them into text. Numbers get the closest look: a table fixes their spelling,
 * and a run of generated bit patterns checks that parsing the text gives the same value back.
 */
#include "core/json_writer.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

enum class Tint : std::uint8_t { Warm, Cool };
// Names are listed in enumerator order, so Tint::Cool takes the second one. The array is static
// because the returned span refers to it.
std::span<const std::string_view> json_variants(Tint) {
  static constexpr std::array<std::string_view, 2> kNames{"warm", "cool"};
  return kNames;
}

struct Inner {
  std::int64_t id = 0;
  Tint tint = Tint::Warm;
};
void write_json(JsonWriter& w, const Inner& r) { w.object().field("id", r.id).field("tint", r.tint); }

// Gathers the kinds of member a record may hold: a list of nested records, a pair, a tuple,
// optionals and both float widths.
struct Outer {
  std::string name;
  std::optional<std::int32_t> year;
  std::vector<Inner> items;
  std::pair<std::int64_t, std::int64_t> pair;
  std::tuple<std::string, std::string, std::int64_t> triple;
  std::optional<Tint> tint;
  float score = 0;
  double ratio = 0;
  bool on = false;
};
// The order of these calls is the order of the keys in the text, which the test compares as a
// whole.
void write_json(JsonWriter& w, const Outer& r) {
  w.object()
      .field("name", r.name)
      .field("year", r.year)
      .field("items", r.items)
      .field("pair", r.pair)
      .field("triple", r.triple)
      .field("tint", r.tint)
      .field("score", r.score)
      .field("ratio", r.ratio)
      .field("on", r.on);
}

TEST(JsonWriter, RecordKeepsDeclaredOrderAndWritesNoneAsNull) {
  Outer empty;
  EXPECT_EQ(to_json(empty),
            R"({"name":"","year":null,"items":[],"pair":[0,0],"triple":["","",0],"tint":null,"score":0.0,)"
            R"("ratio":0.0,"on":false})");
  // The initialisers go by position, so they must follow the member order of Outer.
  Outer full{"a", 2024, {{1, Tint::Warm}, {-5, Tint::Cool}}, {12, 340}, {"a", "b", 3}, Tint::Cool, 0.1f, 2.5, true};
  EXPECT_EQ(to_json(full),
            R"({"name":"a","year":2024,"items":[{"id":1,"tint":"warm"},{"id":-5,"tint":"cool"}],"pair":[12,340],)"
            R"("triple":["a","b",3],"tint":"cool","score":0.1,"ratio":2.5,"on":true})");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used from 0.00001 up to just below 1e16, and an exponent outside that range.
  // Whole values keep ".0", which marks them as floating point. NaN and the infinities have no
  // spelling in JSON and become null.
  const Case cases[] = {
      {2, "2.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {100000, "100000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},
      {1.25e-7, "1.25e-7"},
      {-3.75, "-3.75"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {0.30000000000000004, "0.30000000000000004"},
      // Either side of the ends of the plain range.
      {9999999999999998.0, "9999999999999998.0"},
      {1.2345678901234567e15, "1234567890123456.8"},
      {0.000099, "0.000099"},
      {-1.2345678901234568e-5, "-0.000012345678901234568"},
      {9.999999999999999e-6, "9.999999999999999e-6"},
      {-1e21, "-1e21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.text) << c.text;
  // A 32-bit float keeps its own shortest digits, not those of its widened value.
  EXPECT_EQ(to_json(0.1f), "0.1");
  EXPECT_EQ(to_json(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(to_json(1e16f), "1e16");
  EXPECT_EQ(to_json(3e-6f), "3e-6");
  EXPECT_EQ(to_json(-2.5e-5f), "-0.000025");
  EXPECT_EQ(to_json(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(to_json(std::int64_t{-5}), "-5");
  EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // std::uint8_t is a character type to the language, so this makes sure it is written as a
  // number.
  EXPECT_EQ(to_json(std::uint8_t{200}), "200");
}

TEST(JsonWriter, StringEscapes) {
  EXPECT_EQ(to_json(std::string("a\tb\\c")), R"("a\tb\\c")");
  EXPECT_EQ(to_json(std::string("q\"\b\f\n\r")), R"("q\"\b\f\n\r")");
  EXPECT_EQ(to_json(std::string("\x01\x1f")), R"("\u0001\u001f")");
  EXPECT_EQ(to_json(std::string("C:\\Pictures\\été")), "\"C:\\\\Pictures\\\\été\"");
  EXPECT_EQ(to_json(std::string("/")), "\"/\"");
  EXPECT_EQ(to_json(std::string("a\xff\"b")), "\"a\xEF\xBF\xBD\\\"b\"");
}

// Every finite value comes back bit for bit from the text written for it.
TEST(JsonWriter, NumbersReadBackExactly) {
  // A fixed start makes each run test the same values. It must not be zero, because the shifts and
  // xors below would then give zero for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = next();
    double d;
    // Random bits taken as a double reach very large, very small and subnormal values alike.
    // Copying the bytes is the defined way to reinterpret them.
    std::memcpy(&d, &bits, sizeof d);
    // Non-finite values are written as null and cannot be read back as numbers.
    if (!std::isfinite(d)) continue;
    const std::string text = format_json_number(d);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    const auto half = static_cast<std::uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &half, sizeof f);
    if (!std::isfinite(f)) continue;
    const std::string float_text = format_json_number(f);
    ASSERT_EQ(std::strtof(float_text.c_str(), nullptr), f) << float_text;
  }
}

TEST(JsonWriter, Base64) {
  auto encode = [](std::string_view s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(encode(""), "");
  // The input length modulo three sets the padding: one byte over gives two equals signs, two give
  // one, and none gives no padding.
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The bits 111110 111111 1111 split into 62, 63 and, filled up with two zeros, 60: "+", "/" and
  // "8". This tells the standard alphabet from the URL variant.
  EXPECT_EQ(encode("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace moxel::core
