/*
 * Fixes the JSON text of the browsing records: filters, counts, facets, analysis status, tags and
 * undo state. A single table holds, for each case, the text `to_json` wrote and the literal
 * expected, and one loop compares them. Several types appear both empty and filled, so the form of
 * unset fields is fixed along with that of values.
 */
#include "app/browse/library_records.hpp"

#include <limits>

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;

TEST(LibraryRecords, Writes) {
  // The text is already written when the table is built, so rows of different types can share one
  // struct and one loop.
  struct Case {
    std::string json;
    const char* expected;
  };
  // Used below for a score that is no number, which must come out as null because JSON cannot
  // express it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Records are filled by position, so a field moved in a struct changes what its row means. The
  // written order can differ: `TagCount` takes the category second but writes the count there.
  // Small groups become arrays without keys, as `{1, 7}` gives `[1,7]`. A score of `0.1f` must be
  // written as `0.1`; widened to double first, it would show as 0.10000000149011612. The undated
  // group has a null day, and its first index is 3 because the three items of the day before it
  // fill 0 to 2.
  const Case cases[] = {
      {to_json(ActiveFilters{}),
       R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false,"find_text":null})"},
      {to_json(ActiveFilters{"beach", 4, "vendor:Canon", "pick", "location", "private", true, "zebra crossing"}),
       R"({"tag":"beach","person":4,"camera":"vendor:Canon","utag":"pick","missing":"location","share":"private",)"
       R"("find":true,"find_text":"zebra crossing"})"},
      {to_json(LocationCounts{1, 2, 3}), R"({"without":1,"undated":2,"total":3})"},
      {to_json(ShareCounts{5, 6}), R"({"unsynced":5,"private":6})"},
      {to_json(std::vector<DayGroup>{{"2024-05-01", 3, 0}, {std::nullopt, 2, 3}}),
       R"([{"day":"2024-05-01","count":3,"first_index":0},{"day":null,"count":2,"first_index":3}])"},
      {to_json(DuplicateGroup{"ab", {}, 9, {9, 10}}), R"({"hash":"ab","photos":[],"keeper":9,"synced":[9,10]})"},
      {to_json(GeoPoint{1, 51.5, -0.125}), R"({"id":1,"lat":51.5,"lon":-0.125})"},
      {to_json(FacetCounts{}),
       R"({"photos":0,"videos":0,"folders":[],"tags":[],"tag_groups":[],"tag_group_names":[],"people":[],)"
       R"("trips":[],"recent":0,"cameras":[],"no_location":0})"},
      {to_json(FacetCounts{
           10, 2, {{1, 7}}, {{"dog", 3}}, {4}, {"Animals"}, {{5, 1}}, {2, 0}, 1, {{"Canon", "EOS R5", 6}}, 8}),
       R"({"photos":10,"videos":2,"folders":[[1,7]],"tags":[["dog",3]],"tag_groups":[4],"tag_group_names":)"
       R"(["Animals"],"people":[[5,1]],"trips":[2,0],"recent":1,"cameras":[["Canon","EOS R5",6]],"no_location":8})"},
      {to_json(BuildStamp{"abc1234", true}), R"({"commit":"abc1234","modified":true})"},
      {to_json(AnalysisOptions{true, false}), R"({"tags":true,"faces":false})"},
      {to_json(AnalysisStatus{"downloading", 10, 20, 3, 4, false, std::nullopt, 12}),
       R"({"models":"downloading","model_done":10,"model_total":20,"done":3,"total":4,"paused":false,"error":null,)"
       R"("unlisted":12})"},
      {to_json(StepProgress{1, 2}), R"({"done":1,"total":2})"},
      {to_json(LatestItem{7, 1700000000000, 2048, "a.jpg", "", core::MediaKind::Video}),
       R"({"id":7,"mtime":1700000000000,"size":2048,"name":"a.jpg","folder":"","kind":"video"})"},
      {to_json(core::TagCount{"dog", "Animals", 3, 9}),
       R"({"tag":"dog","count":3,"category":"Animals","category_photos":9})"},
      {to_json(PhotoTag{"dog", 0.1f}), R"({"tag":"dog","score":0.1})"},
      {to_json(PhotoTag{"dog", static_cast<float>(nan)}), R"({"tag":"dog","score":null})"},
      {to_json(UserTagCount{"trip", 2}), R"({"name":"trip","count":2})"},
      {to_json(TagUsage{"trip", 1}), R"({"name":"trip","on":1})"},
      {to_json(UndoState{}), R"({"undo":null,"redo":null})"},
      {to_json(UndoEvent{"failed", "Picked a photo", false, {}, {"Picked a photo", std::nullopt}}),
       R"({"what":"failed","label":"Picked a photo","note":false,"tables":[],"state":{"undo":"Picked a photo",)"
       R"("redo":null}})"},
      {to_json(UndoEvent{"done", "Tagged 2 photos", true, {"user_tags"}, {"Tagged 2 photos", "x"}}),
       R"({"what":"done","label":"Tagged 2 photos","note":true,"tables":["user_tags"],"state":{"undo":)"
       R"("Tagged 2 photos","redo":"x"}})"},
  };
  // A row that differs does not stop the loop, so one run shows every record whose text has
  // changed.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

}  // namespace
}  // namespace moxel::app
