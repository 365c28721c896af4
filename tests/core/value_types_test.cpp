/*
 * Checks small value rules: which paths are photos or videos, how map bounds are clamped, and
 * which dates count as odd. The date tests build on each other: year starts lead to the odd-date
 * check, which decides between the camera's date and the file's. The last two tests cover the JSON
 * form of the date rules, written and read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bounds.hpp"
#include "core/date_rules.hpp"
#include "core/media_kind.hpp"

namespace moxel::core {
namespace {

TEST(MediaKind, FileNamesDecideTheKind) {
  struct Case {
    const char* path;
    std::optional<MediaKind> kind;
  };
  // Letter case in the extension does not matter, and the extension must match in full. Names that
  // start with "._" or have nothing before the dot give no kind. A broken byte does no harm in the
  // stem but spoils the extension.
  const Case cases[] = {
      {"IMG_1.JPG", MediaKind::Photo},
      {"/pics/a.Heif", MediaKind::Photo},
      {"C:\\Pictures\\x.tiff", MediaKind::Photo},
      {"dir/clip.MoV", MediaKind::Video},
      {"a.m4v", MediaKind::Video},
      {"._IMG_1.jpg", std::nullopt},
      {"/pics/._clip.mov", std::nullopt},
      {".jpg", std::nullopt},
      {"photo.jpg.part", std::nullopt},
      {"archive.", std::nullopt},
      {"noext", std::nullopt},
      {"/pics/a.jpg/", MediaKind::Photo},
      {"/", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"bad\xff.jpg", MediaKind::Photo},
      {"x.jp\xffg", std::nullopt},
      {"a.JPEG", MediaKind::Photo},
      {"a.jpegs", std::nullopt},
      {"clip.mp4x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
  EXPECT_EQ(media_kind_name(MediaKind::Video), "video");
}

// A path's parts are separated by '/' alone: '\' is an ordinary character of a Linux file name.
TEST(MediaKind, TheFileNameIsWhatFollowsTheLastSlash) {
  struct Case {
    const char* path;
    std::optional<std::string_view> name;
  };
  // Slashes at the end are skipped, so "/pics/a.jpg//" still names a.jpg. A path of slashes alone
  // or one ending in "." or ".." has no file name.
  const Case cases[] = {
      {"/pics/back\\slash.jpg", "back\\slash.jpg"},
      {"/pics/x\\a.jpg", "x\\a.jpg"},
      {"C:\\Pictures\\x.tiff", "C:\\Pictures\\x.tiff"},
      {"trailing\\", "trailing\\"},
      {"/pics/a.jpg", "a.jpg"},
      {"/pics/a.jpg//", "a.jpg"},
      {"a.jpg", "a.jpg"},
      {"/", std::nullopt},
      {"a/..", std::nullopt},
      {"a/.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
}

TEST(Bounds, ClampedForQueries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Bounds in;
    std::optional<Bounds> out;
  };
  // The four numbers are south, west, north and east. South above north is refused, but west above
  // east is kept, as in 170 to -170, which crosses the date line. From -200 to 170 is 370 degrees,
  // a full circle, so it becomes -180 to 180; clamping the ends separately would lose the strip
  // from 170 to 180.
  const Case cases[] = {
      {{10, 170, 20, -170}, Bounds{10, 170, 20, -170}},
      {{-100, -200, 100, 200}, Bounds{-90, -180, 90, 180}},
      {{20, 0, 10, 5}, std::nullopt},
      {{nan, 0, 10, 5}, std::nullopt},
      {{0, 0, inf, 5}, std::nullopt},
      {{0, -180, 1, 180}, Bounds{0, -180, 1, 180}},
      {{0, 10, 1, 10}, Bounds{0, 10, 1, 10}},
      {{0, 100, 1, 99}, Bounds{0, 100, 1, 99}},
      {{0, -200, 1, 170}, Bounds{0, -180, 1, 180}},
      {{0, 190, 1, -175}, Bounds{0, 180, 1, -175}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_bounds(c.in), c.out);
}

constexpr std::int64_t kDay = 86400;

TEST(DateRules, YearStarts) {
  EXPECT_EQ(year_start(1970), 0);
  EXPECT_EQ(year_start(1980), 315532800);
  EXPECT_EQ(year_start(2000), 946684800);
  // Years before 1970 are negative: 1904 starts 24107 days earlier, and 24107 * 86400 =
  // 2082844800.
  EXPECT_EQ(year_start(1904), -2082844800);
  EXPECT_EQ(year_start(1), -62135596800);
  // Year 0 exists and is a leap year: it starts 31622400 seconds, or 366 days, before year 1.
  EXPECT_EQ(year_start(0), -62167219200);
  // The smallest 32-bit year starts roughly 6.8e16 seconds before 1970, so the sum must be done in
  // 64 bits to keep the order.
  EXPECT_LT(year_start(std::numeric_limits<std::int32_t>::min()), year_start(-1));
}

TEST(DateRules, OddDatesWithTheDefaults) {
  const DateRules rules = default_date_rules();
  struct Case {
    std::int64_t t;
    bool odd;
  };
  // A listed year makes only its 1st of January odd, the whole day long, because cameras without a
  // set clock start there. The year limit makes every moment before 1980 odd.
  const Case cases[] = {
      {946684800, true},             // 2000-01-01 00:00:00
      {946684800 + kDay - 1, true},  // 2000-01-01 23:59:59
      {946684800 + kDay, false},     // 2000-01-02
      {315532800 - 1, true},         // 1979-12-31 23:59:59, before 1980
      {315532800, true},             // 1980-01-01, a listed year
      {315532800 + kDay, false},     // 1980-01-02
      {1433160000, false},           // 2015-06-01 12:00
  };
  for (const auto& c : cases) EXPECT_EQ(is_odd_date(rules, c.t), c.odd) << c.t;

  // With no listed years and no year limit nothing is odd, not even time 0.
  const DateRules none{{}, std::nullopt, true, true};
  EXPECT_FALSE(is_odd_date(none, -5000000000));
  EXPECT_FALSE(is_odd_date(none, 0));
}

TEST(DateRules, ChoosingTheTakenAtDate) {
  const DateRules defaults = default_date_rules();
  DateRules no_odd_fallback = defaults;
  no_odd_fallback.file_when_odd = false;
  DateRules no_none_fallback = defaults;
  no_none_fallback.file_when_none = false;
  const std::int64_t file = 1433160000;  // 2015-06-01 12:00
  // This is 2010-01-02 00:00, which the default rules accept.
  const std::int64_t camera_ok = 1262304000 + kDay;
  struct Case {
    const DateRules* rules;
    std::optional<std::int64_t> camera;
    std::int64_t file;
    std::optional<std::int64_t> expected;
  };
  // Camera time 0 is 1970-01-01 and odd, so the file's date takes over if file_when_odd allows it.
  // The file's date must pass the same check: 946684800 is 2000-01-01, so no date is left. A
  // missing camera date follows file_when_none instead.
  const Case cases[] = {
      {&defaults, camera_ok, file, camera_ok},    {&defaults, 0, file, file},
      {&defaults, 0, 946684800, std::nullopt},    {&no_odd_fallback, 0, file, std::nullopt},
      {&defaults, std::nullopt, file, file},      {&no_none_fallback, std::nullopt, file, std::nullopt},
      {&defaults, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_taken_at(*c.rules, c.camera, c.file), c.expected);
}

TEST(DateRules, StoredJsonForm) {
  // The text is compared exactly, so key order and the lack of spaces are part of the stored form.
  // An absent year limit is written as null.
  EXPECT_EQ(date_rules_to_json(default_date_rules()),
            R"({"odd_years":[1904,1970,1980,2000],"before_year":1980,"file_when_none":true,"file_when_odd":true})");
  EXPECT_EQ(date_rules_to_json({{}, std::nullopt, false, true}),
            R"({"odd_years":[],"before_year":null,"file_when_none":false,"file_when_odd":true})");

  // Each field here differs from its default, so a field lost on the way would be filled in
  // differently and show up.
  auto round = date_rules_from_json(date_rules_to_json({{2001, -5}, -300, false, false}));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(*round, (DateRules{{2001, -5}, -300, false, false}));
}

TEST(DateRules, ReadingFillsDefaultsAndRefusesBadInput) {
  // A null before_year removes the limit, while leaving the key out keeps the default of 1980.
  DateRules no_before = default_date_rules();
  no_before.before_year = std::nullopt;
  DateRules only_2001 = default_date_rules();
  only_2001.odd_years = {2001};
  struct Case {
    const char* json;
    std::optional<DateRules> expected;
  };
  // Unknown keys are skipped with whatever they contain, so an "odd_years" nested under "x" is not
  // taken. A known key given twice is refused, as are a wrong type, a year one past the 32-bit
  // range and text after the object.
  const Case cases[] = {
      {R"({"before_year":null})", no_before},
      {"{}", default_date_rules()},
      {" {} \n", default_date_rules()},
      {R"({"odd_years":[2001],"x":5})", only_2001},
      {R"({"x":{"odd_years":"nested"},"y":[1,[2]],"odd_years":[2001]})", only_2001},
      {R"({"odd_years":[2001],"odd_years":[2002]})", std::nullopt},
      {R"({"before_year":"1980"})", std::nullopt},
      {R"({"before_year":1980.5})", std::nullopt},
      {R"({"before_year":2147483648})", std::nullopt},
      {R"({"odd_years":[-2147483649]})", std::nullopt},
      {R"({"odd_years":null})", std::nullopt},
      {R"({"file_when_odd":1})", std::nullopt},
      {R"({} x)", std::nullopt},
      {R"([])", default_date_rules()},  // the array form of a record, all fields left out
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = date_rules_from_json(c.json);
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << c.json << ": " << error_display(read.error());
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(read.ok()) << c.json;
      // Text that cannot be read is reported as a database error.
      EXPECT_EQ(read.error().kind(), ErrorKind::Db) << c.json;
    }
  }
  // Both ends of the 32-bit range are accepted, and the years keep their written order.
  auto reread = date_rules_from_json(R"({"odd_years":[2147483647,-2147483648]})");
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->odd_years, (std::vector<std::int32_t>{2147483647, -2147483648}));
}

}  // namespace
}  // namespace moxel::core
