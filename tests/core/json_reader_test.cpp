/*
 * Pins down how parsed JSON becomes C++ values and the exact sentence given when a value is
 * refused. The small enums and records declared here supply json_variants and read_json overloads,
 * which the reader picks by argument type. Most checks parse a text into a tree with nlohmann and
 * read that tree; read_json_text takes the raw text instead, and CommandArgs picks named arguments
 * out of a tree or a parsed body. The tables compare whole strings, so a single changed word in
 * the reader's messages fails here.
 */
#include "core/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

using Json = nlohmann::ordered_json;

// A value read from a tree parsed here; the error's detail is the reader's text.
template <class T>
Result<T> read_json_value(const Json& value) {
  // Value-initialised so that member defaults are in place before the read. A defaulted key that
  // is absent leaves them untouched: Rules read from {} still has the years 1904 and 1970.
  T out{};
  std::string error;
  // On failure the half-filled value is dropped and only the error leaves. The raw error string
  // goes through reader_error_text first, and what comes back is the detail the tests compare.
  if (!read_value(JsonValue(value), out, error)) return CoreError::invalid(std::string(reader_error_text(error)));
  return out;
}

// The names are matched to enumerators by position: "video" is at index 1 and must read as
// Kind::Video, so both lists have to keep the same order.
enum class Kind : std::uint8_t { Photo, Video };
// The parameter only selects the overload; its value is not used.
std::span<const std::string_view> json_variants(Kind) {
  // Static because the returned span points into this array; an ordinary local would be gone by
  // the time the reader looks at the names.
  static constexpr std::array<std::string_view, 2> kNames{"photo", "video"};
  return kNames;
}
// Three names, where Kind has two and Lone one, because the refusal is worded by count: "expected
// `only`", "expected `photo` or `video`", "expected one of `red`, `green`, `blue`".
enum class Shade : std::uint8_t { Red, Green, Blue };
std::span<const std::string_view> json_variants(Shade) {
  static constexpr std::array<std::string_view, 3> kNames{"red", "green", "blue"};
  return kNames;
}
enum class Lone : std::uint8_t { Only };
std::span<const std::string_view> json_variants(Lone) {
  static constexpr std::array<std::string_view, 1> kNames{"only"};
  return kNames;
}

// A record of four required numbers that reads from an object or from an array. In the array form
// the position decides: [1,2,3,4] gives south 1, west 2, north 3, east 4.
struct Box {
  double south = 0, west = 0, north = 0, east = 0;
};
// The order of this chain is the array order, and also the order in which missing keys are looked
// for: {} reports `south`, the first one. The name given here is what messages call "struct Box".
void read_json(JsonRecordReader& r, Box& b) {
  r.name("Box").field("south", b.south).field("west", b.west).field("north", b.north).field("east", b.east);
}

// Every key defaulted, one optional with a default other than none.
struct Rules {
  std::vector<std::int32_t> years{1904, 1970};
  // A default other than none lets a test tell an absent key, which keeps 1980, from an explicit
  // null, which clears it.
  std::optional<std::int32_t> before = 1980;
  bool flag = true;
};
void read_json(JsonRecordReader& r, Rules& v) {
  r.name("Rules").defaulted("years", v.years).defaulted("before", v.before).defaulted("flag", v.flag);
}

// Required fields first, then a trailing defaulted one; an optional and a nested record.
struct Mixed {
  std::string name;
  std::optional<Kind> kind;
  Box box;
  std::uint32_t count = 7;
};
// `kind` is read with field, yet an object may leave the key out and get none, because the member
// is optional. `count` stands last so that an array of three elements can end before it.
void read_json(JsonRecordReader& r, Mixed& v) {
  r.name("Mixed").field("name", v.name).field("kind", v.kind).field("box", v.box).defaulted("count", v.count);
}

// Gives "ok" or the refusal, so that one string column can hold both outcomes. The text must be
// well-formed JSON: Json::parse throws on anything else, before the reader is reached.
template <class T>
std::string read_error(const char* text) {
  auto result = read_json_value<T>(Json::parse(text));
  return result ? "ok" : result.error().detail();
}

// The tree is an ordered one, so keys are met in the order of the text. In
// {"west":true,"south":"x"} the boolean is reported although south is declared first, and the
// missing north and east are not mentioned.
TEST(JsonReader, RecordErrors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Arrays are read element by element before their length is judged: ["a",2,3] is refused for the
  // string, while [1,2,3] gets through its three numbers and only then fails for length 3. A fifth
  // element is refused once the four fields are filled.
  const Case cases[] = {
      {R"({"south":1,"west":2,"north":3,"east":4})", "ok"},
      {R"({"south":1,"west":2,"north":3,"east":4,"zoom":9})", "ok"},
      {R"({"south":1,"west":2,"north":3})", "missing field `east`"},
      {R"({})", "missing field `south`"},
      {R"({"South":1,"west":2,"north":3,"east":4})", "missing field `south`"},
      {R"({"south":null,"west":2,"north":3,"east":4})", "invalid type: null, expected f64"},
      {R"({"south":"1","west":2,"north":3,"east":4})", R"(invalid type: string "1", expected f64)"},
      // A wrong value ranks before a missing key; the earlier key's error comes first.
      {R"({"west":true,"south":"x"})", "invalid type: boolean `true`, expected f64"},
      {R"([1,2,3,4])", "ok"},
      {R"([1,2,3])", "invalid length 3, expected struct Box with 4 elements"},
      {R"([])", "invalid length 0, expected struct Box with 4 elements"},
      {R"([1,2,3,4,5])", "invalid length 5, expected fewer elements in array"},
      {R"(["a",2,3])", R"(invalid type: string "a", expected f64)"},
      {R"(5)", "invalid type: integer `5`, expected struct Box"},
      {R"(null)", "invalid type: null, expected struct Box"},
      {R"("box")", R"(invalid type: string "box", expected struct Box)"},
      {R"(2.5)", "invalid type: floating point `2.5`, expected struct Box"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Box>(c.json), c.error) << c.json;
}

TEST(JsonReader, DefaultsAndOptionals) {
  // Only for texts that must be accepted, since it takes the value without looking for an error.
  auto rules = [](const char* text) { return read_json_value<Rules>(Json::parse(text)).value(); };
  EXPECT_EQ(rules("{}").years, (std::vector<std::int32_t>{1904, 1970}));
  // An empty array is accepted here, unlike for Box, because each of the three fields has a
  // default to fall back on.
  EXPECT_EQ(rules("[]").before, 1980);
  // Null is a value of its own for an optional: it replaces 1980 with none instead of keeping the
  // default.
  EXPECT_EQ(rules(R"({"before":null})").before, std::nullopt);
  // A present but empty list also replaces the default; the two years are not kept.
  EXPECT_EQ(rules(R"({"years":[]})").years, std::vector<std::int32_t>{});
  // By position, [2000] goes to `years` and null to `before`; `flag` has no element and keeps its
  // default.
  EXPECT_EQ(rules(R"([[2000],null])").before, std::nullopt);
  EXPECT_FALSE(rules("[[2000],null]").years.empty());
  EXPECT_EQ(read_error<Rules>("[[],1,true,false]"), "invalid length 4, expected fewer elements in array");
  // A bad element is reported in its own words, without the key or index it was found at.
  EXPECT_EQ(read_error<Rules>(R"({"years":[1,"2"]})"), R"(invalid type: string "2", expected i32)");

  // The two forms mix freely: an object on the outside, an array for the nested box. The absent
  // `kind` reads as none and the absent `count` stays 7.
  auto mixed = read_json_value<Mixed>(Json::parse(R"({"name":"n","box":[1,2,3,4]})")).value();
  EXPECT_EQ(mixed.kind, std::nullopt);
  EXPECT_EQ(mixed.count, 7u);
  EXPECT_EQ(mixed.box.east, 4);
  EXPECT_EQ(read_error<Mixed>(R"(["n",null,[1,2,3,4]])"), "ok");
  // The second element is an enum in its map form, {"video":null}, which is also accepted inside
  // an array.
  EXPECT_EQ(read_error<Mixed>(R"(["n",{"video":null},[1,2,3,4],9])"), "ok");
  // An optional field still needs its element in the array form.
  EXPECT_EQ(read_error<Mixed>(R"(["n"])"), "invalid length 1, expected struct Mixed with 4 elements");
  EXPECT_EQ(read_error<Mixed>(R"({"name":"n","box":[1,2]})"), "invalid length 2, expected struct Box with 4 elements");
  // Variant names are compared with their case, so "Video" does not match "video".
  EXPECT_EQ(read_error<Mixed>(R"({"name":"n","kind":"Video","box":[1,2,3,4]})"),
            "unknown variant `Video`, expected `photo` or `video`");
  // A number of the right sort but out of range is an "invalid value"; "invalid type" is kept for
  // a wrong sort of JSON value.
  EXPECT_EQ(read_error<Mixed>(R"({"name":"n","box":[1,2,3,4],"count":-1})"),
            "invalid value: integer `-1`, expected u32");
}

// Runs each text through five number types. An integer that does not fit is an invalid value,
// while a number written with a point or exponent is an invalid type for the integer types even
// when it is whole, as 1.0 and 1e3 are. A float takes any of the numbers in the table.
TEST(JsonReader, Integers) {
  struct Case {
    const char* json;
    std::string i64, u32, u8, i32, f32;
  };
  // The large rows sit just past a limit: 256 is one above the u8 maximum, 4294967296 one above
  // that of u32, 9223372036854775808 one above that of i64, and -2147483649 one below the i32
  // minimum.
  const Case cases[] = {
      {"5", "ok", "ok", "ok", "ok", "ok"},
      {"-1", "ok", "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u8", "ok", "ok"},
      {"1.0", "invalid type: floating point `1.0`, expected i64", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u8", "invalid type: floating point `1.0`, expected i32", "ok"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected u32", "invalid type: floating point `1000.0`, expected u8",
       "invalid type: floating point `1000.0`, expected i32", "ok"},
      {"256", "ok", "ok", "invalid value: integer `256`, expected u8", "ok", "ok"},
      {"4294967296", "ok", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u8", "invalid value: integer `4294967296`, expected i32", "ok"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected u32",
       "invalid value: integer `9223372036854775808`, expected u8",
       "invalid value: integer `9223372036854775808`, expected i32", "ok"},
      {"-2147483649", "ok", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected u8", "invalid value: integer `-2147483649`, expected i32", "ok"},
      {"true", "invalid type: boolean `true`, expected i64", "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected u8", "invalid type: boolean `true`, expected i32",
       "invalid type: boolean `true`, expected f32"},
      {"[1]", "invalid type: sequence, expected i64", "invalid type: sequence, expected u32",
       "invalid type: sequence, expected u8", "invalid type: sequence, expected i32",
       "invalid type: sequence, expected f32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<std::int64_t>(c.json), c.i64) << c.json;
    EXPECT_EQ(read_error<std::uint32_t>(c.json), c.u32) << c.json;
    EXPECT_EQ(read_error<std::uint8_t>(c.json), c.u8) << c.json;
    EXPECT_EQ(read_error<std::int32_t>(c.json), c.i32) << c.json;
    EXPECT_EQ(read_error<float>(c.json), c.f32) << c.json;
  }
  EXPECT_EQ(read_json_value<std::int64_t>(Json::parse("-9223372036854775808")).value(),
            std::numeric_limits<std::int64_t>::min());
  // This value is above the i64 range, so the reader must take it as unsigned all the way; a
  // detour through a signed integer would lose it.
  EXPECT_EQ(read_json_value<std::uint64_t>(Json::parse("18446744073709551615")).value(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_json_value<float>(Json::parse("0.1")).value(), 0.1f);
  // A number beyond the float range is not refused but becomes an infinity of the same sign. 1e300
  // still fits the double the parser holds, so the overflow happens only in the step to float.
  EXPECT_EQ(read_json_value<float>(Json::parse("1e300")).value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_json_value<float>(Json::parse("-1e39")).value(), -std::numeric_limits<float>::infinity());
  // The decimal is slightly above the largest float but nearer to it than to the next step, so it
  // must round down to the maximum. Comparing it with the maximum before rounding would wrongly
  // give infinity.
  EXPECT_EQ(read_json_value<float>(Json::parse("3.4028235e38")).value(), std::numeric_limits<float>::max());
  EXPECT_EQ(read_json_value<double>(Json::parse("3")).value(), 3.0);
}

// Reads each text as a string, a path, a boolean, a list, a pair and a map. A path has its own
// wording, "path string", although it is also read from a JSON string.
TEST(JsonReader, OtherValues) {
  struct Case {
    const char* json;
    std::string text, path, flag, list, pair, map;
  };
  // The pair column shows the order of checks again: [1] fails on its first element, which should
  // be a string, before its length matters; ["x"] passes that element and fails for length 1;
  // ["x",1,2] fills both halves and fails for the third.
  const Case cases[] = {
      {R"("a")", "ok", "ok", R"(invalid type: string "a", expected a boolean)",
       R"(invalid type: string "a", expected a sequence)", R"(invalid type: string "a", expected a tuple of size 2)",
       R"(invalid type: string "a", expected a map)"},
      {"7", "invalid type: integer `7`, expected a string", "invalid type: integer `7`, expected path string",
       "invalid type: integer `7`, expected a boolean", "invalid type: integer `7`, expected a sequence",
       "invalid type: integer `7`, expected a tuple of size 2", "invalid type: integer `7`, expected a map"},
      {"null", "invalid type: null, expected a string", "invalid type: null, expected path string",
       "invalid type: null, expected a boolean", "invalid type: null, expected a sequence",
       "invalid type: null, expected a tuple of size 2", "invalid type: null, expected a map"},
      {R"(["x",1])", "invalid type: sequence, expected a string", "invalid type: sequence, expected path string",
       "invalid type: sequence, expected a boolean", R"(invalid type: string "x", expected i64)", "ok",
       "invalid type: sequence, expected a map"},
      {R"([1])", "invalid type: sequence, expected a string", "invalid type: sequence, expected path string",
       "invalid type: sequence, expected a boolean", "ok", "invalid type: integer `1`, expected a string",
       "invalid type: sequence, expected a map"},
      {R"(["x"])", "invalid type: sequence, expected a string", "invalid type: sequence, expected path string",
       "invalid type: sequence, expected a boolean", R"(invalid type: string "x", expected i64)",
       "invalid length 1, expected a tuple of size 2", "invalid type: sequence, expected a map"},
      {R"(["x",1,2])", "invalid type: sequence, expected a string", "invalid type: sequence, expected path string",
       "invalid type: sequence, expected a boolean", R"(invalid type: string "x", expected i64)",
       "invalid length 3, expected fewer elements in array", "invalid type: sequence, expected a map"},
      {R"({"a":1})", "invalid type: map, expected a string", "invalid type: map, expected path string",
       "invalid type: map, expected a boolean", "invalid type: map, expected a sequence",
       "invalid type: map, expected a tuple of size 2", "ok"},
      {"false", "invalid type: boolean `false`, expected a string",
       "invalid type: boolean `false`, expected path string", "ok",
       "invalid type: boolean `false`, expected a sequence",
       "invalid type: boolean `false`, expected a tuple of size 2", "invalid type: boolean `false`, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<std::string>(c.json), c.text) << c.json;
    EXPECT_EQ(read_error<std::filesystem::path>(c.json), c.path) << c.json;
    EXPECT_EQ(read_error<bool>(c.json), c.flag) << c.json;
    EXPECT_EQ(read_error<std::vector<std::int64_t>>(c.json), c.list) << c.json;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((read_error<std::pair<std::string, std::int64_t>>(c.json)), c.pair) << c.json;
    EXPECT_EQ((read_error<std::map<std::string, std::int64_t>>(c.json)), c.map) << c.json;
  }
  EXPECT_EQ(read_error<std::string>(R"("say \"hi\" \\ now")"), "ok");
  EXPECT_EQ(read_error<std::int64_t>(R"("say \"hi\" \\")"), R"(invalid type: string "say \"hi\" \\", expected i64)");
  EXPECT_EQ((read_error<std::tuple<std::int64_t, std::int64_t, std::int64_t>>("[1,2]")),
            "invalid length 2, expected a tuple of size 3");
  // A fixed-size array is held to its exact length and is described as a tuple.
  EXPECT_EQ((read_error<std::array<double, 4>>("[1,2]")), "invalid length 2, expected a tuple of size 4");
}

// A variant is written either as its name or as a map with that name as its single key and null as
// the value.
TEST(JsonReader, UnitEnumerations) {
  struct Case {
    const char* json;
    std::string kind, shade, lone;
  };
  // For a map the number of keys is checked first, then the name, then the value. So {"photo":1}
  // is refused for the integer by Kind, which knows the name, but for the name by Shade and Lone.
  const Case cases[] = {
      {R"("photo")", "ok", "unknown variant `photo`, expected one of `red`, `green`, `blue`",
       "unknown variant `photo`, expected `only`"},
      {R"("Photo")", "unknown variant `Photo`, expected `photo` or `video`",
       "unknown variant `Photo`, expected one of `red`, `green`, `blue`", "unknown variant `Photo`, expected `only`"},
      {R"({"video":null})", "ok", "unknown variant `video`, expected one of `red`, `green`, `blue`",
       "unknown variant `video`, expected `only`"},
      {R"({"photo":1})", "invalid type: integer `1`, expected unit",
       "unknown variant `photo`, expected one of `red`, `green`, `blue`", "unknown variant `photo`, expected `only`"},
      {R"({"photo":null,"video":null})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map", "invalid type: integer `5`, expected string or map",
       "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map", "invalid type: sequence, expected string or map",
       "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<Kind>(c.json), c.kind) << c.json;
    EXPECT_EQ(read_error<Shade>(c.json), c.shade) << c.json;
    EXPECT_EQ(read_error<Lone>(c.json), c.lone) << c.json;
  }
  EXPECT_EQ(read_json_value<Kind>(Json::parse(R"({"video":null})")).value(), Kind::Video);
  EXPECT_EQ(read_json_value<Shade>(Json::parse(R"("blue")")).value(), Shade::Blue);
  // Null is refused by Kind itself, but the optional around it takes null as none before the enum
  // is asked.
  EXPECT_EQ(read_json_value<std::optional<Kind>>(Json::parse("null")).value(), std::nullopt);
}

// Starts from the text and not from a tree, so trailing characters and repeated keys can be seen.
// A nlohmann object holds one entry per key, so a repeat would already be gone there.
TEST(JsonReader, StoredTexts) {
  EXPECT_EQ(read_json_text<Box>(" \n[1,2,3,4]\t").value().north, 3);
  EXPECT_FALSE(read_json_text<Box>("[1,2,3,4] x"));
  EXPECT_FALSE(read_json_text<Box>(""));
  auto repeated = read_json_text<Box>(R"({"south":1,"west":2,"north":3,"east":4,"south":5})");
  // Stops the test if the text was accepted, since there would be no error to read below.
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().detail(), "duplicate field `south`");
  EXPECT_FALSE(read_json_text<Mixed>(R"({"name":"n","box":{"south":1,"south":1,"west":2,"north":3,"east":4}})"));
  // The key `a` occurs twice but in two different objects, which is no repeat. `x` and `y` are
  // unknown to Box and are passed over.
  EXPECT_EQ(read_json_text<Box>(R"({"south":1,"west":2,"north":3,"east":4,"x":{"a":1},"y":{"a":1}})").value().east, 4);
}

TEST(CommandArgs, ArgumentSentences) {
  // Each bad argument sits beside good ones, because an argument is judged only when it is asked
  // for: the first block succeeds although `bounds` and `kind` could not be read.
  const Json args = Json::parse(R"({"folderId":3,"bounds":[1,2,3],"kind":"Video","k":null,"dup":1,"dup":2})");
  std::int64_t folder = 0;
  std::optional<Kind> kind;
  std::optional<Box> bounds;

  CommandArgs ok("list_photos", args);
  // For an optional argument an absent key and an explicit null both come out as none, and neither
  // counts as an error.
  ok.required("folderId", folder).optional("absent", kind).optional("k", kind);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(folder, 3);
  EXPECT_EQ(kind, std::nullopt);

  CommandArgs missing("list_photos", args);
  missing.required("photoId", folder);
  EXPECT_EQ(missing.error(), "command list_photos missing required key photoId");

  CommandArgs bad_box("list_photos", args);
  // Both `bounds` and `kind` would be refused, and the sentence names `bounds`: the first failure
  // in the chain is the one kept. The next block asks for `kind` alone to show that it fails too.
  bad_box.required("folderId", folder).optional("bounds", bounds).optional("kind", kind);
  EXPECT_EQ(bad_box.error(),
            "invalid args `bounds` for command `list_photos`: invalid length 3, expected struct Box with 4 elements");

  CommandArgs bad_kind("list_photos", args);
  bad_kind.optional("kind", kind);
  EXPECT_EQ(bad_kind.error(),
            "invalid args `kind` for command `list_photos`: unknown variant `Video`, expected `photo` or `video`");

  CommandArgs null_required("get_photo", args);
  // The key is present, so this is not the "missing required key" sentence; the null is refused by
  // the integer type instead.
  null_required.required("k", folder);
  EXPECT_EQ(null_required.error(), "invalid args `k` for command `get_photo`: invalid type: null, expected i64");
}

}  // namespace
}  // namespace moxel::core

namespace moxel::core {
namespace {

TEST(CommandArgs, FromBodyText) {
  // A repeated key refuses the argument it lies in, however deep; the other arguments still read.
  struct Case {
    const char* body;
    const char* key;
    const char* error;  // empty: not refused for a repeat (the value itself may still not be an integer)
  };
  // A repeat means the same key twice in one object. `c` in two neighbouring objects of a list, or
  // once in an object and once in an object nested inside it, is fine. With both `x` and `y`
  // repeated, the first one is reported.
  const Case cases[] = {
      {R"({"photoId":1,"photoId":9})", "photoId",
       "invalid args `photoId` for command `get_photo`: duplicate field `photoId`"},
      {R"({"photoId":1,"photoId":9})", "other", ""},
      {R"({"a":{"b":[{"c":1,"c":2}]},"photoId":3})", "a",
       "invalid args `a` for command `get_photo`: duplicate field `c`"},
      {R"({"a":{"b":[{"c":1,"c":2}]},"photoId":3})", "photoId", ""},
      {R"({"a":[{"c":1},{"c":2}],"photoId":3})", "a", ""},
      {R"({"a":{"c":1,"d":{"c":2}},"photoId":3})", "a", ""},
      {R"({"a":{"x":1,"x":2,"y":1,"y":2}})", "a", "invalid args `a` for command `get_photo`: duplicate field `x`"},
  };
  for (const auto& c : cases) {
    // Parsing succeeds even when keys repeat; the refusal waits until CommandArgs is asked for the
    // argument concerned.
    auto body = JsonDocument::parse_arguments(c.body);
    ASSERT_TRUE(body) << c.body;
    std::optional<std::int64_t> value;
    CommandArgs args("get_photo", *body);
    args.optional(c.key, value);
    const std::string error = args.error().value_or("");
    // Rows without an expected sentence may still fail, since `a` holds a map or a list and is
    // read as an integer. They only require that the failure is not about a duplicate.
    if (*c.error) EXPECT_EQ(error, c.error) << c.body << " " << c.key;
    else EXPECT_EQ(error.find("duplicate"), std::string::npos) << c.body << " " << c.key << ": " << error;
  }
  // Malformed text, unlike a repeated key, already fails at the parse.
  EXPECT_FALSE(JsonDocument::parse_arguments("{"));
}

}  // namespace
}  // namespace moxel::core
