/*
 * Pins the JSON form of the records that library queries take and return, down to the wording of
 * the errors. The reading tests give expect_reads a table of JSON texts, each with "ok" or the
 * exact message expected, and then use read_ok to look at the values that came out. The writing
 * tests compare the output of to_json as whole strings, so field order, number format and nulls
 * are all fixed. No state is shared between the tests, and they may run in any order.
 */
#include "app/browse/shared_query.hpp"

#include <cmath>
#include <limits>

#include "core/date_rules.hpp"
#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::Bounds;
using core::DateRules;
using core::MediaKind;
using core::to_json;
using namespace record_testing;

// A box reads from an object or from an array in the order south, west, north, east. Unknown keys
// such as zoom are passed over, key case counts, and of several missing fields the first in that
// order is named, so an empty object complains about south.
TEST(SharedQueryRecords, BoundsReads) {
  expect_reads<Bounds>({
      {R"({"south":1,"west":2,"north":3,"east":4})", "ok"},
      {R"({"south":1,"west":2,"north":3,"east":4,"zoom":9})", "ok"},
      {R"({"south":-10.5,"west":170,"north":10,"east":-170})", "ok"},
      {R"([1,2,3,4])", "ok"},
      {R"({"south":1,"west":2,"north":3})", "missing field `east`"},
      {R"({"west":2,"north":3,"east":4})", "missing field `south`"},
      {R"({"south":1,"north":3,"east":4})", "missing field `west`"},
      {R"({"south":1,"west":2,"east":4})", "missing field `north`"},
      {R"({})", "missing field `south`"},
      {R"({"South":1,"west":2,"north":3,"east":4})", "missing field `south`"},
      {R"({"south":"1","west":2,"north":3,"east":4})", R"(invalid type: string "1", expected f64)"},
      {R"({"south":1,"west":null,"north":3,"east":4})", "invalid type: null, expected f64"},
      {R"({"south":1,"west":2,"north":true,"east":4})", "invalid type: boolean `true`, expected f64"},
      {R"({"south":1,"west":2,"north":3,"east":[4]})", "invalid type: sequence, expected f64"},
      {R"([1,2])", "invalid length 2, expected struct Bounds with 4 elements"},
      {R"([1,2,3])", "invalid length 3, expected struct Bounds with 4 elements"},
      {R"([1,2,3,4,5])", "invalid length 5, expected fewer elements in array"},
      {R"("box")", R"(invalid type: string "box", expected struct Bounds)"},
      {R"(7)", "invalid type: integer `7`, expected struct Bounds"},
  });
  // West 170 with east -170 is a box across the 180° meridian. The edges must stay as sent:
  // swapping them to make west the smaller would select the rest of the globe.
  const Bounds wrap = read_ok<Bounds>(R"({"south":-10,"west":170,"north":10,"east":-170})");
  EXPECT_EQ(wrap, (Bounds{-10, 170, 10, -170}));
}

TEST(SharedQueryRecords, BoundsWrites) {
  // Whole numbers keep a decimal part, so 1 is written as 1.0.
  EXPECT_EQ(to_json(Bounds{1, 2.5, 3, -4}), R"({"south":1.0,"west":2.5,"north":3.0,"east":-4.0})");
  // JSON has no NaN, so it is written as null. The reader refuses null for an edge, so such a box
  // does not read back.
  EXPECT_EQ(to_json(Bounds{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}),
            R"({"south":null,"west":0.0,"north":0.0,"east":0.0})");
}

// A value is either its name or a map with that name as the single key and null as its content.
// Names are lower case and matched exactly.
TEST(SharedQueryRecords, Enumerations) {
  expect_reads<MediaKind>({
      {R"("photo")", "ok"},
      {R"("video")", "ok"},
      {R"({"video":null})", "ok"},
      {R"("Photo")", "unknown variant `Photo`, expected `photo` or `video`"},
      {R"("Video")", "unknown variant `Video`, expected `photo` or `video`"},
      {R"({"photo":1})", "invalid type: integer `1`, expected unit"},
      {R"({"photo":null,"video":null})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  });
  // SortOrder follows the same two forms, with its own names in the message.
  expect_reads<SortOrder>({
      {R"("newest")", "ok"},
      {R"({"oldest":null})", "ok"},
      {R"("Newest")", "unknown variant `Newest`, expected `newest` or `oldest`"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  });
  EXPECT_EQ(read_ok<MediaKind>(R"({"video":null})"), MediaKind::Video);
  EXPECT_EQ(read_ok<SortOrder>(R"("oldest")"), SortOrder::Oldest);
  // Writing uses the plain string, even for a value that was read from the map form.
  EXPECT_EQ(to_json(MediaKind::Video), R"("video")");
  EXPECT_EQ(to_json(SortOrder::Newest), R"("newest")");
}

// Every field may be left out, so an empty object and an empty array both read. An array may be
// shorter than the four fields but not longer. Numbers are strict: 1904.0 is no integer, and
// 2147483648 is one above the largest i32. Null is accepted for before_year but not for the two
// flags.
TEST(SharedQueryRecords, DateRulesReads) {
  expect_reads<DateRules>({
      {R"({})", "ok"},
      {R"([])", "ok"},
      {R"({"odd_years":[1904],"before_year":1980,"file_when_none":false,"file_when_odd":true})", "ok"},
      {R"([[1904],null,true,false])", "ok"},
      {R"([[1904],null,true,false,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"odd_years":1904})", "invalid type: integer `1904`, expected a sequence"},
      {R"({"odd_years":[1904.0]})", "invalid type: floating point `1904.0`, expected i32"},
      {R"({"odd_years":[2147483648]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"before_year":"1980"})", R"(invalid type: string "1980", expected i32)"},
      {R"({"file_when_none":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"file_when_odd":null})", "invalid type: null, expected a boolean"},
      {R"("rules")", R"(invalid type: string "rules", expected struct DateRules)"},
  });
  EXPECT_EQ(read_ok<DateRules>("{}"), core::default_date_rules());
  EXPECT_EQ(read_ok<DateRules>("[]"), core::default_date_rules());
  // Null and absent differ: null removes the year bound, while a missing before_year gives the
  // default 1980. The fields not named keep their defaults.
  const DateRules no_bound = read_ok<DateRules>(R"({"before_year":null})");
  EXPECT_EQ(no_bound.before_year, std::nullopt);
  EXPECT_EQ(no_bound.odd_years, core::default_date_rules().odd_years);
  // A list that is sent replaces the default years and is not merged with them, so an empty one
  // leaves no odd years.
  const DateRules no_years = read_ok<DateRules>(R"({"odd_years":[]})");
  EXPECT_TRUE(no_years.odd_years.empty());
  EXPECT_EQ(no_years.before_year, 1980);
  EXPECT_TRUE(no_years.file_when_none && no_years.file_when_odd);
  // Positions fill in declared order: [2001] becomes odd_years, 1990 becomes before_year, and the
  // two flags that were not reached stay true.
  const DateRules short_array = read_ok<DateRules>("[[2001],1990]");
  EXPECT_EQ(short_array.odd_years, std::vector<std::int32_t>{2001});
  EXPECT_EQ(short_array.before_year, 1990);
  EXPECT_TRUE(short_array.file_when_odd);
}

TEST(SharedQueryRecords, DateRulesWrites) {
  // Fixes the default values themselves, which the reading test above compares with mostly by
  // calling the same function.
  EXPECT_EQ(to_json(core::default_date_rules()),
            R"({"odd_years":[1904,1970,1980,2000],"before_year":1980,"file_when_none":true,"file_when_odd":true})");
  DateRules none{{}, std::nullopt, false, true};
  EXPECT_EQ(to_json(none), R"({"odd_years":[],"before_year":null,"file_when_none":false,"file_when_odd":true})");
  // What is written reads back the same.
  EXPECT_EQ(read_ok<DateRules>(to_json(none)), none);
}

TEST(SharedQueryRecords, RowWrites) {
  // A photo with nothing read from it yet. Unset fields are written as null instead of being left
  // out, the single backslash in the path comes out escaped as two, and the mtime is too large for
  // 32 bits and must appear whole.
  PhotoRow unread{7,
                  2,
                  "/p/a\\b.jpg",
                  1234,
                  1700000000123,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  std::nullopt,
                  MediaKind::Photo,
                  std::nullopt,
                  false};
  EXPECT_EQ(to_json(unread),
            R"({"id":7,"folder_id":2,"path":"/p/a\\b.jpg","size":1234,"mtime":1700000000123,"width":null,)"
            R"("height":null,"taken_at":null,"camera":null,"gps_lat":null,"gps_lon":null,"kind":"photo",)"
            R"("duration_ms":null,"missing":false})");
  // The opposite case, with every optional field filled. A negative id and zero sizes are written
  // as they stand, not turned into null.
  PhotoRow video{-1,   3,     "v.mp4",          0,    0,   1920, 1080, 1600000000, std::string("Pixel 7"),
                 51.5, -0.25, MediaKind::Video, 4500, true};
  EXPECT_EQ(to_json(video), R"({"id":-1,"folder_id":3,"path":"v.mp4","size":0,"mtime":0,"width":1920,"height":1080,)"
                            R"("taken_at":1600000000,"camera":"Pixel 7","gps_lat":51.5,"gps_lon":-0.25,"kind":"video",)"
                            R"("duration_ms":4500,"missing":true})");
  EXPECT_EQ(to_json(std::vector<FolderRow>{{1, "/a"}, {2, "/b"}}), R"([{"id":1,"path":"/a"},{"id":2,"path":"/b"}])");
  // An empty list is an empty array, while an absent row, below, is null.
  EXPECT_EQ(to_json(std::vector<FolderRow>{}), "[]");
  EXPECT_EQ(to_json(FolderInfo{4, "/c", 10, true}), R"({"id":4,"path":"/c","count":10,"feeds_master":true})");
  EXPECT_EQ(to_json(std::optional<PhotoRow>{}), "null");
}

}  // namespace
}  // namespace moxel::app
