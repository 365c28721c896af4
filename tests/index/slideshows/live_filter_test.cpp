/*
 * Checks a live filter in two forms: as the JSON text kept in the database, and as a selection of
 * photos. The text tests pin the exact output, the reading rules and the difference between
 * reporting an unreadable text and turning it into no filter. The selection tests build one small
 * library whose photos each differ in a property that matters to a filter, then compare the ids
 * with the expected list, order included. The current time is passed in as a constant, so day
 * ranges do not depend on the clock.
 */
#include "index/slideshows/live_filter.hpp"

#include <gtest/gtest.h>

#include "index/photo_filter.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

constexpr const char* kEmptyText =
    R"({"folder_id":null,"kind":null,"bounds":null,"since":null,"until":null,"tag":null,"person":null,)"
    R"("camera":null,"utag":null,"label":null,"recent_days":null,"set_name":null})";

TEST(LiveFilterText, EmptyFilterWritesEveryKeyAsNullAndReadsBack) {
  EXPECT_EQ(*live_filter_to_json(LiveFilter{}), kEmptyText);
  EXPECT_EQ(*live_filter_from_json(kEmptyText), LiveFilter{});
  // Missing keys read the same as null ones, and white space around the object is accepted.
  EXPECT_EQ(*live_filter_from_json(" {} \n"), LiveFilter{});
}

TEST(LiveFilterText, FullFilterRoundTripsInDeclaredKeyOrder) {
  LiveFilter f;
  f.folder_id = 3;
  f.kind = core::MediaKind::Photo;
  // The order is south, west, north, east, as the text below shows. West is greater than east
  // here, and whole numbers are written with a decimal, 170 as 170.0.
  f.bounds = core::Bounds{-33.5, 170, 10.25, -170};
  f.since = kUndatedOnlySince;
  f.until = 1700000000;
  f.tag = "beach";
  f.person = 9;
  f.camera = "vendor:Canon";
  f.utag = "Öl \"quoted\"";
  f.label = "Summer";
  // The largest value that fits 32 unsigned bits; one more is refused in ReadingRules.
  f.recent_days = 4294967295u;
  f.set_name = "Trips";
  // Comparing the text itself catches a changed key order or number format, which a round trip
  // alone would let pass.
  const std::string text = *live_filter_to_json(f);
  EXPECT_EQ(text, R"({"folder_id":3,"kind":"photo","bounds":{"south":-33.5,"west":170.0,"north":10.25,"east":-170.0},)"
                  R"("since":-9007199254740991,"until":1700000000,"tag":"beach","person":9,"camera":"vendor:Canon",)"
                  R"("utag":"Öl \"quoted\"","label":"Summer","recent_days":4294967295,"set_name":"Trips"})");
  EXPECT_EQ(*live_filter_from_json(text), f);
}

TEST(LiveFilterText, ReadingRules) {
  // Keys in any order, unknown keys (also inside bounds) skipped, integers serve as bound values.
  auto read = live_filter_from_json(
      R"({"later":{"x":[1,2]},"until":5,"bounds":{"east":4,"north":3,"west":2,"south":1,"zoom":7},"kind":"video"})");
  ASSERT_TRUE(read.ok()) << read.error().detail();
  EXPECT_EQ(read->until, 5);
  // The text gives the sides in reverse order, so this shows they are matched by key and not by
  // place.
  EXPECT_EQ(read->bounds, (core::Bounds{1, 2, 3, 4}));
  EXPECT_EQ(read->kind, core::MediaKind::Video);
  EXPECT_EQ(read->folder_id, std::nullopt);

  // Refused are an unknown kind, a repeated key at either level, a box with a side missing, a
  // fraction or quoted number for an integer, numbers out of range, anything after the object, and
  // a text that is no object. 9223372036854775808 is one more than a signed 64-bit integer holds.
  const char* unreadable[] = {
      R"({"kind":"audio"})",
      R"({"tag":"a","tag":"b"})",
      R"({"bounds":{"south":1,"west":2,"north":3,"east":4,"east":5}})",
      R"({"bounds":{"south":1,"west":2,"north":3}})",
      R"({"since":1.5})",
      R"({"since":"10"})",
      R"({"person":9223372036854775808})",
      R"({"recent_days":-1})",
      R"({"recent_days":4294967296})",
      R"({} {})",
      R"({}x)",
      "[]",
      R"("all")",
      "",
  };
  for (const char* text : unreadable) {
    auto outcome = live_filter_from_json(text);
    EXPECT_FALSE(outcome.ok()) << text;
    // The error is read just when there is one, so a text that is wrongly accepted is reported and
    // the loop goes on to the next.
    if (!outcome.ok()) {
      EXPECT_EQ(outcome.error().kind(), core::ErrorKind::Db) << text;
    }
  }
}

TEST(LiveFilterText, StoredColumnNeverReportsADamagedFilter) {
  EXPECT_EQ(stored_live_filter(std::nullopt), std::nullopt);
  // live_filter_from_json reports this same text as an error; here it becomes no value, just like
  // a null column. "{}" below is different: it gives a filter, though an empty one.
  EXPECT_EQ(stored_live_filter(std::string(R"({"kind":"audio"})")), std::nullopt);
  EXPECT_EQ(stored_live_filter(std::string("{}")), LiveFilter{});
}

// Holds ten photos, five of which an empty filter shows; the other five are a video, a hidden one,
// a duplicate, a missing one and one in a source folder.
class LiveFilterSelection : public testing::LibraryTest {
 protected:
  static constexpr std::int64_t kNow = 1'700'000'000;
  static constexpr std::int64_t kDay = 86400;

  void SetUp() override {
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
    other_ = add_folder_row("/other");
    source_ = add_folder_row("/card", "source");
    // The five photos that an empty filter leaves out are dated 2 to 6 days back, between recent_
    // and week_, so one that slipped through would show up in the middle of an expected list.
    old_ = add_photo(lib_, "/lib/old.jpg", kNow - 30 * kDay);
    week_ = add_photo(lib_, "/lib/week.jpg", kNow - 7 * kDay);  // exactly at the 7-day edge
    recent_ = add_photo(lib_, "/lib/recent.jpg", kNow - kDay);
    // Ten seconds after kNow, so a range that ends at kNow leaves it out while one that starts
    // there keeps it.
    future_ = add_photo(other_, "/other/future.jpg", kNow + 10);
    undated_ = add_photo(lib_, "/lib/undated.jpg", std::nullopt);
    video_ = add_photo(lib_, "/lib/clip.mp4", kNow - 2 * kDay, 1);
    hidden_ = add_photo(lib_, "/lib/hidden.jpg", kNow - 3 * kDay);
    dup_ = add_photo(lib_, "/lib/dup.jpg", kNow - 4 * kDay);
    missing_ = add_photo(lib_, "/lib/missing.jpg", kNow - 5 * kDay);
    in_source_ = add_photo(source_, "/card/a.jpg", kNow - 6 * kDay);
    sql("UPDATE photos SET hidden = 1 WHERE id = " + s(hidden_));
    // dup holds the id of another photo, here old_, and is not a plain flag.
    sql("UPDATE photos SET dup = " + s(old_) + " WHERE id = " + s(dup_));
    sql("UPDATE photos SET missing = 1 WHERE id = " + s(missing_));
    // Positions on both sides of the 180° meridian and one far away.
    sql("UPDATE photos SET gps_lat = 10, gps_lon = 175 WHERE id = " + s(old_));
    sql("UPDATE photos SET gps_lat = 10, gps_lon = -175 WHERE id = " + s(week_));
    sql("UPDATE photos SET gps_lat = 10, gps_lon = 0 WHERE id = " + s(recent_));
    // The hidden photo gets the tag as well, so the tag case proves that hidden photos stay out
    // even when they match.
    sql("INSERT INTO photo_tags(photo_id, tag, score) VALUES (" + s(old_) + ", 'beach', 1), (" + s(hidden_) +
        ", 'beach', 1)");
    sql("INSERT INTO people(id, name, centroid) VALUES (5, 'Ann', x'00')");
    sql("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" + s(recent_) +
        ", 0, 0, 1, 1, 1, x'00', 5)");
    // The two rows differ in case, and the filter cases ask in other spellings, so matching has to
    // fold case.
    sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + s(week_) + ", 'Family'), (" + s(undated_) + ", 'family')");
    sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + s(recent_) + ", 1)");
    sql("UPDATE photos SET camera = 'Canon EOS 5D' WHERE id IN (" + s(old_) + ", " + s(future_) + ")");
    sql("UPDATE photos SET camera = 'NIKON CORPORATION NIKON D750' WHERE id = " + s(week_));
  }
  static std::string s(std::int64_t v) { return std::to_string(v); }

  // The guard holds the connection while the query runs. A failed query is recorded and returns no
  // ids, so a case that expects an empty list cannot pass because of an error.
  std::vector<std::int64_t> select(const LiveFilter& filter, std::int64_t cap = 0) {
    index::ConnectionGuard guard(db());
    auto ids = select_live_filter_photos(guard.connection(), filter, cap, kNow);
    EXPECT_TRUE(ids.ok()) << ids.error().detail();
    return ids.ok() ? *ids : std::vector<std::int64_t>{};
  }

  std::int64_t lib_ = 0, other_ = 0, source_ = 0;
  std::int64_t old_ = 0, week_ = 0, recent_ = 0, future_ = 0, undated_ = 0, video_ = 0, hidden_ = 0, dup_ = 0,
               missing_ = 0, in_source_ = 0;
};

TEST_F(LiveFilterSelection, EmptyFilterShowsVisiblePresentPhotosNewestFirstUndatedLast) {
  EXPECT_EQ(select(LiveFilter{}), (std::vector<std::int64_t>{future_, recent_, week_, old_, undated_}));
}

TEST_F(LiveFilterSelection, EachFieldNarrowsTheSelection) {
  struct Case {
    const char* what;
    LiveFilter filter;
    std::vector<std::int64_t> expected;
  };
  // Builds a filter from a function that sets fields, so each row below names just the fields it
  // changes and the rest stay empty.
  const auto with = [](auto set) {
    LiveFilter f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"folder", with([&](LiveFilter& f) { f.folder_id = other_; }), {future_}},
      {"import source folder shows its own items", with([&](LiveFilter& f) { f.folder_id = source_; }), {in_source_}},
      {"videos select nothing", with([](LiveFilter& f) { f.kind = core::MediaKind::Video; }), {}},
      {"photos",
       with([](LiveFilter& f) { f.kind = core::MediaKind::Photo; }),
       {future_, recent_, week_, old_, undated_}},
      {"recent 7 days, since ignored, until kept",
       with([](LiveFilter& f) {
         // The range starts at kNow - 604800, exactly the date of week_, so the lower edge is
         // included. Were since = 0 obeyed, old_ would appear; until = kNow is what drops future_.
         f.recent_days = 7;
         f.since = 0;
         f.until = kNow;
       }),
       {recent_, week_}},
      {"recent 0 days: dated now or later", with([](LiveFilter& f) { f.recent_days = 0; }), {future_}},
      {"since and until",
       with([](LiveFilter& f) {
         // until equals the date of recent_, which is not selected: the upper edge is excluded,
         // unlike the lower one.
         f.since = kNow - 8 * kDay;
         f.until = kNow - kDay;
       }),
       {week_}},
      {"undated only, whatever until holds",
       with([](LiveFilter& f) {
         // This value of since switches to photos without a date. An ordinary range ending at 0
         // would select nothing here.
         f.since = kUndatedOnlySince;
         f.until = 0;
       }),
       {undated_}},
      {"box across the 180° meridian",
       with([](LiveFilter& f) {
         // West above east means the box wraps: 170 to 180 and -180 to -170. The photos at 175 and
         // -175 are inside, the one at 0 is not.
         f.bounds = core::Bounds{0, 170, 20, -170};
       }),
       {week_, old_}},
      {"box with south above north",
       with([](LiveFilter& f) {
         // Latitude does not wrap, and the sides are not swapped either: swapped, the box would
         // hold the three photos at latitude 10.
         f.bounds = core::Bounds{20, -180, 0, 180};
       }),
       {}},
      {"automatic tag leaves hidden photos out", with([](LiveFilter& f) { f.tag = "beach"; }), {old_}},
      {"person", with([](LiveFilter& f) { f.person = 5; }), {recent_}},
      {"user tag ignores case", with([](LiveFilter& f) { f.utag = "FAMILY"; }), {week_, undated_}},
      {"user tag as Browse keeps it", with([](LiveFilter& f) { f.utag = "tag:family"; }), {week_, undated_}},
      {"the picked photos", with([](LiveFilter& f) { f.utag = "picked"; }), {recent_}},
      {"camera vendor", with([](LiveFilter& f) { f.camera = "vendor:Canon"; }), {future_, old_}},
      {"label and set name never select",
       with([](LiveFilter& f) {
         f.label = "x";
         f.set_name = "y";
       }),
       {future_, recent_, week_, old_, undated_}},
  };
  for (const auto& c : cases) EXPECT_EQ(select(c.filter), c.expected) << c.what;
}

TEST_F(LiveFilterSelection, CapKeepsTheNewestAndZeroOrLessKeepsAll) {
  // The cap counts after sorting newest first, so 2 of the 5 photos keeps the one dated ahead of
  // now and the latest before it.
  EXPECT_EQ(select(LiveFilter{}, 2), (std::vector<std::int64_t>{future_, recent_}));
  EXPECT_EQ(select(LiveFilter{}, 0).size(), 5u);
  EXPECT_EQ(select(LiveFilter{}, -1).size(), 5u);
}

TEST_F(LiveFilterSelection, CameraNamesFollowPhotosAddedSinceTheLastSelection) {
  LiveFilter nikon;
  nikon.camera = "vendor:Nikon";
  EXPECT_EQ(select(nikon), (std::vector<std::int64_t>{week_}));
  // The earlier selection matters: it gives any vendor lookup a chance to be remembered. A lookup
  // kept from then would not know this new camera text and would miss recent_.
  sql("UPDATE photos SET camera = 'NIKON CORPORATION NIKON Z 6' WHERE id = " + s(recent_));
  EXPECT_EQ(select(nikon), (std::vector<std::int64_t>{recent_, week_}));
}

}  // namespace
}  // namespace moxel::index
