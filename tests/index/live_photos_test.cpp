#include "index/live_photos.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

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
// the whole library pairs, whichever came first of a clip and its still, and moves the mark past
// every row it read.
TEST_F(LivePhotosTest, APassOverManyNewRowsPairsWhatTheWholeLibraryPairs) {
  const auto lib = add_folder_row("/lib");
  LivePairingMark mark;
  ASSERT_TRUE(pair_live_photos(db(), mark).ok());
  ASSERT_EQ(mark.last_id, std::optional<std::int64_t>(0));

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

  auto count = pair_live_photos(db(), mark);
  ASSERT_TRUE(count.ok()) << count.error().detail();
  EXPECT_EQ(*count, paired.size());
  EXPECT_EQ(mark.last_id, std::optional<std::int64_t>(last));
  for (auto id : paired) EXPECT_EQ(column("live", id), 1) << id;
  for (auto id : unpaired) EXPECT_EQ(column("live", id), 0) << id;
  EXPECT_EQ(*pair_live_photos(db()), 0u);  // the whole library holds no other pair
  EXPECT_EQ(*pair_live_photos(db(), mark), 0u);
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
