#include "index/live_photos.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

TEST(LivePhotoRules, FileStems) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"/a/IMG_1234.HEIC", "img_1234"},
      {"/a/a.b.MOV", "a.b"},
      {"/a/.hidden", ".hidden"},
      {"/a/plain", "plain"},
      {"/a/..", ".."},
      {"/a/", ""},
      {"ÄBC.jpg", "äbc"},
      {"x/Ω.MOV", "ω"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_file_stem(c.path), c.stem) << c.path;
}

TEST(LivePhotoRules, ClipMatchesStill) {
  const std::int64_t t = 1'600'000'000;
  const LiveFacts still{t, "Apple iPhone 12", "/p/IMG_1.HEIC"};
  struct Case {
    LiveFacts clip;
    bool matches;
    const char* what;
  } cases[] = {
      {{t + 1, "Apple iPhone 12", "/q/IMG_1.MOV"}, true, "one second later, another folder"},
      {{t + 3 * 3600, "APPLE IPHONE 12", "/p/img_1.mov"}, true, "three hours off, other case"},
      {{t + 3 * 3600 + 2, "Apple iPhone 12", "/p/IMG_1.MOV"}, false, "three hours and two seconds"},
      {{t + 50'401, "Apple iPhone 12", "/p/IMG_1.MOV"}, true, "fourteen hours and a second"},
      {{t + 15 * 3600, "Apple iPhone 12", "/p/IMG_1.MOV"}, false, "fifteen hours"},
      {{t - 3601, "Apple iPhone 12", "/p/IMG_1.MOV"}, true, "an hour and a second before"},
      {{t, "Pixel 7", "/p/IMG_1.MOV"}, false, "another camera"},
      {{t, std::nullopt, "/p/IMG_1.MOV"}, true, "no camera"},
      {{t, "", "/p/IMG_1.MOV"}, true, "empty camera"},
      {{std::nullopt, "Apple iPhone 12", "/p/IMG_1.MOV"}, false, "undated clip"},
      {{t, "Apple iPhone 12", "/p/IMG_2.MOV"}, false, "another stem"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_matches_still(c.clip, still), c.matches) << c.what;
  EXPECT_FALSE(clip_matches_still({t, std::nullopt, "/p/IMG_1.MOV"}, {std::nullopt, std::nullopt, "/p/IMG_1.jpg"}));
}

class LivePhotosTest : public testing::LibraryTest {
 protected:
  std::int64_t clip(std::int64_t folder, const std::string& path, std::int64_t taken_at,
                    std::optional<std::int64_t> duration_ms) {
    const std::int64_t id = add_photo(folder, path, taken_at, 1);
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(
        guard->execute("UPDATE photos SET duration_ms = ?1, camera = 'iPhone' WHERE id = ?2", {duration_ms, id}).ok());
    return id;
  }
  std::int64_t column(const char* name, std::int64_t id) {
    return value(std::string("SELECT ") + name + " FROM photos WHERE id = " + std::to_string(id));
  }
  std::optional<std::int64_t> mark() { return maybe_value("SELECT last_id FROM live_pairing_mark"); }
};

TEST_F(LivePhotosTest, PairingHidesShortClipsOfStillsOnlyOnce) {
  const auto lib = add_folder_row("/lib");
  const std::int64_t t = 1'600'000'000;
  const auto still = add_photo(lib, "/lib/IMG_1234.HEIC", t);
  const auto other_still = add_photo(lib, "/lib/50%_off.jpg", t);
  const auto paired = clip(lib, "/lib/IMG_1234.MOV", t + 1, 2500);
  const auto longest = clip(lib, "/other/IMG_1234.mov", t, 4000);
  const auto too_long = clip(lib, "/lib/IMG_1234.mp4", t, 4001);
  const auto no_length = clip(lib, "/lib/IMG_1234.m4v", t, std::nullopt);
  const auto look_alike = clip(lib, "/lib/50x_off.mov", t, 1000);
  sql("INSERT INTO picks(photo_id, picked_at) VALUES (" + std::to_string(paired) + ", 1)");

  auto count = pair_live_photos(db());
  ASSERT_TRUE(count.ok()) << count.error().detail();
  EXPECT_EQ(*count, 2u);
  for (auto id : {paired, longest}) {
    EXPECT_EQ(column("live", id), 1) << id;
    EXPECT_EQ(column("hidden", id), 1) << id;
  }
  for (auto id : {too_long, no_length, look_alike, still}) EXPECT_EQ(column("live", id), 0) << id;
  EXPECT_EQ(value("SELECT COUNT(*) FROM picks"), 0);
  EXPECT_EQ(*pair_live_photos(db()), 0u);

  // The viewer's look-up finds ".mov" clips only, and nothing for a video or an unknown id.
  auto found = live_clip_of_photo(db(), still);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE((*found)->id == paired || (*found)->id == longest);
  EXPECT_FALSE(live_clip_of_photo(db(), paired)->has_value());
  EXPECT_FALSE(live_clip_of_photo(db(), 999)->has_value());
  // Escaped pattern: the % and _ of the stem do not match "50x_off.mov", even once it is live.
  sql("UPDATE photos SET live = 1 WHERE id = " + std::to_string(look_alike));
  EXPECT_FALSE(live_clip_of_photo(db(), other_still)->has_value());
}

// A first scan adds the whole library between two passes: the pass after it pairs what a look at
// the whole library pairs, whichever came first of a clip and its still, and moves the library's
// mark past every row it read.
TEST_F(LivePhotosTest, APassOverManyNewRowsPairsWhatTheWholeLibraryPairs) {
  const auto lib = add_folder_row("/lib");
  ASSERT_TRUE(pair_new_live_photos(db()).ok());
  ASSERT_EQ(mark(), std::optional<std::int64_t>(0));

  const std::int64_t t = 1'600'000'000;
  std::vector<std::int64_t> paired, unpaired;
  for (int i = 0; i < 300; ++i) {
    const std::string stem = "/lib/IMG_" + std::to_string(i);
    const std::int64_t at = t + i * 1000;
    switch (i % 4) {
      case 0:  // the still first
        add_photo(lib, stem + ".HEIC", at);
        paired.push_back(clip(lib, stem + ".MOV", at + 1, 2000));
        break;
      case 1:  // the clip first
        paired.push_back(clip(lib, stem + ".MOV", at, 2000));
        add_photo(lib, stem + ".JPG", at);
        break;
      case 2:  // a clip too long
        add_photo(lib, stem + ".HEIC", at);
        unpaired.push_back(clip(lib, stem + ".MOV", at, 5000));
        break;
      default:  // a clip of no still
        unpaired.push_back(clip(lib, stem + "_b.MOV", at, 2000));
        break;
    }
  }
  const std::int64_t last = value("SELECT MAX(id) FROM photos");

  auto count = pair_new_live_photos(db());
  ASSERT_TRUE(count.ok()) << count.error().detail();
  EXPECT_EQ(*count, paired.size());
  EXPECT_EQ(mark(), std::optional<std::int64_t>(last));
  for (auto id : paired) EXPECT_EQ(column("live", id), 1) << id;
  for (auto id : unpaired) EXPECT_EQ(column("live", id), 0) << id;
  EXPECT_EQ(*pair_live_photos(db()), 0u);  // the whole library holds no other pair
  EXPECT_EQ(*pair_new_live_photos(db()), 0u);
}

// A pass after the library's mark (a later session's first too) looks again at the rows below the
// mark that came or changed since, for each way a clip and its still can come to match, and pairs
// what a look at the whole library pairs.
TEST_F(LivePhotosTest, ALaterPassLooksAgainAtTheRowsThatCameOrChangedBelowTheMark) {
  const auto lib = add_folder_row("/lib");
  const std::int64_t t = 1'600'000'000;
  const auto waits_for_still = clip(lib, "/lib/A.MOV", t, 2000);
  const auto dated_wrong = clip(lib, "/lib/B.MOV", t + 5000, 2000);
  add_photo(lib, "/lib/B.JPG", t);
  const auto named_apart = clip(lib, "/lib/C.MOV", t + 10, 2000);
  const auto still_named_apart = add_photo(lib, "/lib/C_edit.JPG", t + 10);
  const auto was_missing = clip(lib, "/lib/D.MOV", t + 20, 2000);
  add_photo(lib, "/lib/D.JPG", t + 20);
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(was_missing));
  const auto measured_long = clip(lib, "/lib/E.MOV", t + 30, 6000);
  add_photo(lib, "/lib/E.JPG", t + 30);
  const auto waits_for_reused_id = clip(lib, "/lib/F.MOV", t + 40, 2000);
  const auto newest = add_photo(lib, "/lib/unrelated.JPG", t + 50);
  ASSERT_EQ(*pair_new_live_photos(db()), 0u);
  ASSERT_EQ(mark(), std::optional<std::int64_t>(newest));

  // The newest row goes, so that the next one takes its id, at the mark.
  sql("DELETE FROM photos WHERE id = " + std::to_string(newest));
  ASSERT_EQ(add_photo(lib, "/lib/F.JPG", t + 40), newest);
  add_photo(lib, "/lib/A.HEIC", t);
  sql("UPDATE photos SET taken_at = " + std::to_string(t) + " WHERE id = " + std::to_string(dated_wrong));
  sql("UPDATE photos SET path = '/lib/C.JPG' WHERE id = " + std::to_string(still_named_apart));
  sql("UPDATE photos SET missing = 0 WHERE id = " + std::to_string(was_missing));
  sql("UPDATE photos SET duration_ms = 3000 WHERE id = " + std::to_string(measured_long));

  EXPECT_EQ(*pair_new_live_photos(db()), 6u);
  for (const auto id : {waits_for_still, dated_wrong, named_apart, was_missing, measured_long, waits_for_reused_id})
    EXPECT_EQ(column("live", id), 1) << id;
  // The pass leaves no change behind, its own pairing of the clips neither.
  EXPECT_EQ(value("SELECT count(*) FROM live_pairing_due"), 0);
  EXPECT_EQ(*pair_live_photos(db()), 0u);  // the whole library holds no other pair
  EXPECT_EQ(*pair_new_live_photos(db()), 0u);
  EXPECT_EQ(value("SELECT count(*) FROM live_pairing_due"), 0);
}

// When more rows changed than one look-up each is worth (a change of the date rules), the pass reads
// the whole library once instead, pairs what that pairs, and leaves no change behind.
TEST_F(LivePhotosTest, AfterAChangeOfManyRowsAPassPairsWhatTheWholeLibraryPairs) {
  const auto lib = add_folder_row("/lib");
  const std::int64_t t = 1'600'000'000;
  constexpr int kPairs = 10'001;  // two rows each: more than are looked at one by one
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(2 * kPairs) +
      ") INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, duration_ms) SELECT " + std::to_string(lib) +
      ", '/lib/IMG_' || (i / 2) || CASE i % 2 WHEN 0 THEN '.JPG' ELSE '.MOV' END, 1, 1, " + std::to_string(t) +
      " + i * 100, i % 2, CASE i % 2 WHEN 1 THEN 2000 END FROM n");
  // Each clip is dated 100 s after its still: nothing pairs until the dates are set right.
  ASSERT_EQ(*pair_new_live_photos(db()), 0u);
  sql("UPDATE photos SET taken_at = taken_at + CASE kind WHEN 0 THEN 200 ELSE 100 END");
  EXPECT_EQ(value("SELECT count(*) FROM live_pairing_due"), 2 * kPairs);
  EXPECT_EQ(*pair_new_live_photos(db()), static_cast<std::uint64_t>(kPairs - 1));  // IMG_0 has no still
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE kind = 1 AND live = 0"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM live_pairing_due"), 0);
  EXPECT_EQ(*pair_live_photos(db()), 0u);
}

// A later pass costs what came since the mark: one new pair beside a few hundred rows costs what it
// costs beside thousands.
TEST_F(LivePhotosTest, ALaterPassCostsTheSameInALargerLibrary) {
  const auto lib = add_folder_row("/lib");
  const std::int64_t t = 1'600'000'000;
  const auto add_rows = [&](int from, int to) {
    sql("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(to) + ") INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, duration_ms) SELECT " +
        std::to_string(lib) + ", '/lib/IMG_' || i || CASE i % 2 WHEN 0 THEN '.JPG' ELSE '_x.MOV' END, 1, 1, " +
        std::to_string(t) + " + i * 100, i % 2, CASE i % 2 WHEN 1 THEN 2000 END FROM n");
    ASSERT_TRUE(pair_new_live_photos(db()).ok());
  };
  const auto one_pair = [&](int i) {
    const std::string stem = "/lib/NEW_" + std::to_string(i);
    add_photo(lib, stem + ".JPG", t + i);
    clip(lib, stem + ".MOV", t + i, 2000);
    test_support::StatementCostRecorder recorder;
    recorder.watch(ConnectionGuard(db())->raw());
    EXPECT_EQ(*pair_new_live_photos(db()), 1u);
    return recorder.total().vm_steps;
  };
  add_rows(1, 200);
  const std::int64_t small = one_pair(1);
  add_rows(201, 5000);
  const std::int64_t large = one_pair(2);
  EXPECT_LE(large, small + small / 4) << small;
}

TEST_F(LivePhotosTest, AnMp4ClipIsPairedButNotFoundByTheViewer) {
  const auto lib = add_folder_row("/lib");
  const auto still = add_photo(lib, "/lib/IMG_9.JPG", 100);
  const auto mp4 = clip(lib, "/lib/IMG_9.MP4", 100, 3000);
  EXPECT_EQ(*pair_live_photos(db()), 1u);
  EXPECT_EQ(column("live", mp4), 1);
  EXPECT_FALSE(live_clip_of_photo(db(), still)->has_value());
}

// The viewer finds the clip the scan paired, whatever the case of the letters of its name, those
// outside ASCII too, and nothing for a name that only looks like it.
TEST_F(LivePhotosTest, TheViewerFindsThePairedClipWhateverTheCaseOfItsName) {
  struct Case {
    std::string still;
    std::string clip;
    bool found;
  };
  const std::vector<Case> cases = {
      {"/lib/IMG_1.HEIC", "/lib/img_1.mov", true},  {"/lib/ÉTÉ.HEIC", "/lib/été.MOV", true},
      {"/lib/été.jpg", "/lib/ÉTÉ.mov", true},       {"/lib/ωmega.heic", "/lib/ΩMEGA.Mov", true},
      {"/lib/été_2.heic", "/lib/ete_2.mov", false}, {"/lib/été.jpg", "/lib/étée.mov", false},
  };
  std::int64_t t = 1'600'000'000;
  for (const Case& c : cases) {
    t += 100'000;
    const auto lib = add_folder_row("/lib" + std::to_string(t));
    const auto still = add_photo(lib, c.still, t);
    const auto paired = clip(lib, c.clip, t, 2000);
    sql("UPDATE photos SET live = 1 WHERE id = " + std::to_string(paired));
    auto found = live_clip_of_photo(db(), still);
    ASSERT_TRUE(found.ok()) << c.still;
    EXPECT_EQ(found->has_value(), c.found) << c.still << " and " << c.clip;
    if (found->has_value()) {
      EXPECT_EQ((*found)->id, paired) << c.still;
    }
    sql("DELETE FROM photos");
  }
}

}  // namespace
}  // namespace moxel::index
