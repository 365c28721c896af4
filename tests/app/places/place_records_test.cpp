/*
 * Pins the JSON form of the trip, place and find records, together with the day texts that trips
 * use. FindPlan is read from text, with the exact wording of each refusal, while the other records
 * are written and compared as whole strings. Day texts are checked by turning seconds into a day
 * number and then into a date.
 */
#include "app/places/place_records.hpp"

#include "core/calendar.hpp"
#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// A plan reads from an object or from an array in field order. An object may leave out from, to
// and contents, but an array needs all five positions, with null for the absent ones. When both
// required lists are missing, people is reported first. A number written as 1.5e9 is refused
// although its value is whole.
TEST(PlaceRecords, FindPlanReads) {
  expect_reads<FindPlan>({
      {R"({"people":[],"places":[]})", "ok"},
      {R"({"from":1,"to":2,"people":[3],"places":["osm:1"],"contents":"dog on a beach"})", "ok"},
      {R"([null,null,[],[],null])", "ok"},
      {R"([null,null,[],[]])", "invalid length 4, expected struct FindPlan with 5 elements"},
      {R"([null,null,[],[],null,1])", "invalid length 6, expected fewer elements in array"},
      {R"({"places":[]})", "missing field `people`"},
      {R"({"people":[]})", "missing field `places`"},
      {R"({})", "missing field `people`"},
      {R"({"from":1.5e9,"people":[],"places":[]})", "invalid type: floating point `1500000000.0`, expected i64"},
      {R"({"people":[],"places":[],"contents":5})", "invalid type: integer `5`, expected a string"},
      {R"({"people":[],"places":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"people":["ann"],"places":[]})", R"(invalid type: string "ann", expected i64)"},
      {R"("plan")", R"(invalid type: string "plan", expected struct FindPlan)"},
  });
  EXPECT_EQ(read_ok<FindPlan>(R"([null,null,[],[],null])"), read_ok<FindPlan>(R"({"people":[],"places":[]})"));
  EXPECT_EQ(read_ok<FindPlan>(R"({"people":[],"places":[]})").contents, std::nullopt);
}

TEST(PlaceRecords, DayTexts) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Seconds before 1970 must round down to their day: -1 belongs to day -1, 1969-12-31, where
  // plain integer division would give day 0. Likewise -86401 is day -2. The last two cases are the
  // first and last days with a four-digit year from 1 to 9999.
  const Case cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {-1, "1969-12-31"},
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {1714694400, "2024-05-03"},
      {951782400, "2000-02-29"},
      {-62135596800, "0001-01-01"},
      {253402300799, "9999-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::day_text(core::day_number(c.seconds)), c.text) << c.seconds;
}

TEST(PlaceRecords, Writes) {
  struct Case {
    std::string json;
    const char* expected;
  };
  // The one-day trip has 0 nights and 1 day, and its until is 86400 seconds after since, the start
  // of the next day. A route's path holds indexes into stops, so 0,1,0 returns to the first stop
  // without listing it again. Empty lists are written as [], not null.
  const Case cases[] = {
      {to_json(PlaceName{}), R"({"landmark":null,"locality":null})"},
      {to_json(PlaceName{"Tower Bridge", "London"}), R"({"landmark":"Tower Bridge","locality":"London"})"},
      {to_json(Trip{"2024-05-03", "2024-05-03", 1714694400, 1714780800, 0, 1, 12, 1, std::nullopt}),
       R"({"start":"2024-05-03","end":"2024-05-03","since":1714694400,"until":1714780800,"nights":0,"days":1,)"
       R"("photos":12,"videos":1,"name":null})"},
      {to_json(TripRoute{
           {{51.5, -0.125, "2024-05-03", "2024-05-04", 2, 10}, {48.85, 2.35, "2024-05-04", "2024-05-04", 1, 3}},
           {0, 1, 0}}),
       R"({"stops":[{"lat":51.5,"lon":-0.125,"first":"2024-05-03","last":"2024-05-04","days":2,"items":10},)"
       R"({"lat":48.85,"lon":2.35,"first":"2024-05-04","last":"2024-05-04","days":1,"items":3}],"path":[0,1,0]})"},
      {to_json(TripRoute{}), R"({"stops":[],"path":[]})"},
      {to_json(FindEstimate{10, 8, 0.05}), R"({"narrowed":10,"pictures":8,"secs_per_picture":0.05})"},
      {to_json(FindResult{10, 4, 4, 3, 3, false, 1}),
       R"({"narrowed":10,"looked_at":4,"shown":4,"unchecked":3,"left_out":3,"stopped":false,"run":1})"},
      {to_json(std::vector<FoundPlace>{{"osm:r1", "Paris", "Paris, France", "city", 40}}),
       R"([{"key":"osm:r1","name":"Paris","label":"Paris, France","kind":"city","photos":40}])"},
      {to_json(std::vector<FindPeopleResult>{{"Ann", {{3, "Ann Lee", 20}}}, {"Zed", {}}}),
       R"([{"asked":"Ann","options":[{"id":3,"name":"Ann Lee","photos":20}]},{"asked":"Zed","options":[]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

}  // namespace
}  // namespace moxel::app
