/*
 * Checks how slideshow records travel between JSON and their C++ types, in both directions.
 * Reading tests start from one valid slideshow text, change or remove a single key, and compare
 * either the value read or the exact error sentence, so a reworded message fails here. Records are
 * accepted as objects and as positional arrays, and the two forms have their own length and type
 * errors. Writing tests compare whole strings, which fixes the key order and the explicit nulls,
 * and some values are read back to show that nothing is lost.
 */
#include "app/slideshows/slideshow_records.hpp"

#include <nlohmann/json.hpp>

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// The valid starting text, with all fifteen fields present. Several values differ from those of a
// fresh Slideshow, such as "live", "fill" and the set daily_lock, so a field that was not read
// would show in the comparisons.
constexpr const char* kShow =
    R"({"id":4,"name":"Summer","kind":"live","filter":{"kind":"video"},"cap":30,"seconds":5,"order":"shuffle",)"
    R"("transition":"fade","fit":"fill","caption":true,"screen_saver":false,"daily_desktop":false,)"
    R"("daily_lock":true,"last_used":1700000000,"count":12})";

// Returns the starting text with one key changed. An empty optional removes the key, while the
// text "null" stores a JSON null, and the two can read differently. The value is parsed as JSON,
// so a string needs its own quotes, and 30.0 stays a floating point number.
std::string show_with(std::string_view key, std::optional<std::string_view> value) {
  auto json = nlohmann::ordered_json::parse(kShow);
  if (value) {
    json[std::string(key)] = nlohmann::ordered_json::parse(*value);
  } else {
    json.erase(std::string(key));
  }
  return json.dump();
}

TEST(SlideshowRecords, SlideshowReads) {
  EXPECT_EQ(read_outcome<Slideshow>(kShow), "ok");
  // Lists the fourteen required fields. `filter` is left out because it may be absent: the next
  // two checks read a missing filter and a null one alike as no filter.
  for (const char* key : {"id", "name", "kind", "cap", "seconds", "order", "transition", "fit", "caption",
                          "screen_saver", "daily_desktop", "daily_lock", "last_used", "count"}) {
    EXPECT_EQ(read_outcome<Slideshow>(show_with(key, std::nullopt)), "missing field `" + std::string(key) + "`");
  }
  EXPECT_EQ(read_ok<Slideshow>(show_with("filter", std::nullopt)).filter, std::nullopt);
  EXPECT_EQ(read_ok<Slideshow>(show_with("filter", "null")).filter, std::nullopt);
  // A variant may also be written as a map with the variant's name as its key and null as its
  // value, which is why the error for a number below says "string or map".
  EXPECT_EQ(read_ok<Slideshow>(show_with("kind", R"({"live":null})")).kind, SlideshowKind::Live);
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  };
  // Variant names are matched with their case, so "Live" is unknown. The sentence names two
  // choices with "or" and longer lists with "one of".
  const Case cases[] = {
      {"kind", R"("Live")", "unknown variant `Live`, expected `fixed` or `live`"},
      {"kind", "1", "invalid type: integer `1`, expected string or map"},
      {"order", R"("random")", "unknown variant `random`, expected one of `shuffle`, `oldest`, `newest`, `arranged`"},
      {"transition", R"("wipe")", "unknown variant `wipe`, expected one of `fade`, `zoom`, `cut`"},
      {"fit", R"("stretch")", "unknown variant `stretch`, expected `fit` or `fill`"},
      {"filter", "5", "invalid type: integer `5`, expected struct LiveFilter"},
      {"filter", R"({"recent_days":-1})", "invalid value: integer `-1`, expected u32"},
      {"cap", "30.0", "invalid type: floating point `30.0`, expected i64"},
      {"caption", "null", "invalid type: null, expected a boolean"},
      {"name", "null", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<Slideshow>(show_with(c.key, c.value)), c.error) << c.key;
  // The array form goes by position and needs all fifteen elements, with null standing for the
  // filter. Too few and too many elements have different sentences: 14 names the struct, 16 speaks
  // of the array.
  expect_reads<Slideshow>({
      {R"([1,"a","fixed",null,30,5,"newest","cut","fit",false,false,false,false,0,0])", "ok"},
      {R"([1,"a","fixed",null,30,5,"newest","cut","fit",false,false,false,false,0])",
       "invalid length 14, expected struct Slideshow with 15 elements"},
      {R"([1,"a","fixed",null,30,5,"newest","cut","fit",false,false,false,false,0,0,0])",
       "invalid length 16, expected fewer elements in array"},
      {R"("show")", R"(invalid type: string "show", expected struct Slideshow)"},
  });
  const Slideshow show = read_ok<Slideshow>(kShow);
  EXPECT_EQ(show.filter->kind, core::MediaKind::Video);
  EXPECT_EQ(show.order, SlideshowOrder::Shuffle);
  EXPECT_EQ(show.fit, SlideshowFit::Fill);
  EXPECT_EQ(read_ok<Slideshow>(to_json(show)), show);
}

TEST(SlideshowRecords, FilterAndViewReads) {
  // Twelve fields, none of them required, so an empty array and an empty object both read. In the
  // long row 4294967295 stands eleventh, at recent_days, and is the largest value a u32 holds; one
  // more is refused further down.
  expect_reads<LiveFilter>({
      {"[]", "ok"},
      {"{}", "ok"},
      {R"([null,"video"])", "ok"},
      {"[null,null,null,null,null,null,null,null,null,null,4294967295,null]", "ok"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 13, expected fewer elements in array"},
      {R"({"recent_days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"since":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"bounds":[1,2,3]})", "invalid length 3, expected struct Bounds with 4 elements"},
      {R"("all")", R"(invalid type: string "all", expected struct LiveFilter)"},
  });
  EXPECT_EQ(read_ok<LiveFilter>("[]"), LiveFilter{});
  // A short array fills the fields from the front and leaves the rest empty: null goes to
  // folder_id and "video" to kind.
  const LiveFilter videos = read_ok<LiveFilter>(R"([null,"video"])");
  EXPECT_EQ(videos.kind, core::MediaKind::Video);
  EXPECT_EQ(videos.folder_id, std::nullopt);

  // This record takes seven elements at most, and its object keys are in camel case. A recentDays
  // of 0 is a valid value, unlike -1 or anything above the u32 range.
  expect_reads<BrowseView>({
      {"{}", "ok"},
      {"[]", "ok"},
      {R"([3,"photo",[1,2,3,4],1,2,"Beach",0])", "ok"},
      {R"([3,"photo",[1,2,3,4],1,2,"Beach",0,1])", "invalid length 8, expected fewer elements in array"},
      {R"({"recentDays":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"recentDays":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"recentDays":0})", "ok"},
      {R"({"kind":"Photo"})", "unknown variant `Photo`, expected `photo` or `video`"},
      {"true", "invalid type: boolean `true`, expected struct BrowseView"},
  });
  // Both spellings are given with different numbers to show which one counts. The snake case keys
  // are ignored without an error, so on their own they leave the default view, as the last check
  // shows.
  const BrowseView snake = read_ok<BrowseView>(R"({"folder_id":3,"recent_days":7,"folderId":4,"recentDays":2})");
  EXPECT_EQ(snake.folder_id, 4);
  EXPECT_EQ(snake.recent_days, 2u);
  EXPECT_EQ(read_ok<BrowseView>(R"({"folder_id":3,"recent_days":7})"), BrowseView{});
}

TEST(SlideshowRecords, Writes) {
  LiveFilter photos;
  photos.kind = core::MediaKind::Photo;
  EXPECT_EQ(to_json(photos),
            R"({"folder_id":null,"kind":"photo","bounds":null,"since":null,"until":null,"tag":null,"person":null,)"
            R"("camera":null,"utag":null,"label":null,"recent_days":null,"set_name":null})");
  Slideshow show;
  show.id = 1;
  show.name = "All";
  show.cap = 30;
  show.seconds = 5;
  show.order = SlideshowOrder::Arranged;
  show.transition = SlideshowTransition::Zoom;
  // The kind, the fit and the false flags were not set above, so this also pins the defaults of a
  // fresh Slideshow. An empty photo list is written as [] and a missing filter as null.
  EXPECT_EQ(to_json(SaverSlideshow{show, {}}),
            R"({"show":{"id":1,"name":"All","kind":"fixed","filter":null,"cap":30,"seconds":5,"order":"arranged",)"
            R"("transition":"zoom","fit":"fit","caption":false,"screen_saver":false,"daily_desktop":false,)"
            R"("daily_lock":false,"last_used":0,"count":0},"photos":[]})");
  LiveFilter set_filter;
  // Bounds hold floating point numbers, so whole values are written as 1.0 and not 1.
  set_filter.bounds = core::Bounds{1, 2, 3, 4};
  set_filter.recent_days = 30;
  set_filter.set_name = "Trips";
  EXPECT_EQ(to_json(FilterSet{2, "Trips", set_filter}),
            R"({"id":2,"name":"Trips","filter":{"folder_id":null,"kind":null,"bounds":{"south":1.0,"west":2.0,)"
            R"("north":3.0,"east":4.0},"since":null,"until":null,"tag":null,"person":null,"camera":null,"utag":null,)"
            R"("label":null,"recent_days":30,"set_name":"Trips"}})");
  EXPECT_EQ(read_ok<LiveFilter>(to_json(set_filter)), set_filter);
  EXPECT_EQ(to_json(OsStatus{{true, "/w.jpg"}, {false, std::nullopt}, {true, std::nullopt}, true, true}),
            R"({"desktop":{"ours":true,"original":"/w.jpg"},"lock":{"ours":false,"original":null},)"
            R"("saver":{"ours":true,"original":null},"scheduled":true,"supported":true})");
}

}  // namespace
}  // namespace moxel::app
