#include <gtest/gtest.h>

#include "index/bursts/burst_candidates.hpp"
#include "index/location_counts.hpp"
#include "index/taken_at_dates.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

constexpr std::int64_t kNow = 1716042153;  // 2024-05-18 14:22:33 UTC
constexpr std::int64_t k1990 = 631152000;

class BurstCandidatesTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/f");
  }
  // Three shots within one second in their own directory; returns the first id.
  std::int64_t series(const std::string& dir, std::int64_t taken_at, std::int64_t folder = 0) {
    std::int64_t first = 0;
    for (int i = 0; i < 3; ++i) {
      const auto id = add_photo(folder ? folder : folder_, dir + "/IMG_" + std::to_string(i) + ".jpg", taken_at);
      if (i == 0) first = id;
    }
    return first;
  }
  std::vector<std::int64_t> first_shots(std::int64_t now = kNow) {
    auto bursts = list_burst_groups(db(), now);
    EXPECT_TRUE(bursts.ok()) << bursts.error().detail();
    std::vector<std::int64_t> ids;
    if (bursts.ok())
      for (const auto& burst : *bursts) ids.push_back(burst.front().id);
    return ids;
  }
  std::int64_t folder_ = 0;
};

TEST_F(BurstCandidatesTest, DatesFrom1990UpToOneDayAfterNow) {
  const auto before_1990 = series("/f/a", k1990 - 1);
  const auto at_1990 = series("/f/b", k1990);
  const auto in_23_hours = series("/f/c", kNow + 23 * 3600);
  const auto in_24_hours = series("/f/d", kNow + 24 * 3600);
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{in_23_hours, at_1990}));
  (void)before_1990;
  (void)in_24_hours;
}

TEST_F(BurstCandidatesTest, OnlyPresentVisibleStillsThatAreNoDuplicates) {
  // One shot of a series of three changed: the series stays a burst only when the shot is still a
  // candidate.
  const std::pair<const char*, bool> cases[] = {
      {"hidden = 1", false},  {"hidden = 2", false}, {"hidden = 3", false}, {"dup = 1", false},
      {"missing = 1", false}, {"kind = 1", false},   {"share = 3", true},  // Private photos can form bursts
      {"share = 4", true},
  };
  for (const auto& [change, burst] : cases) {
    sql("DELETE FROM photos");
    const auto first = series("/f/s", kNow - 3600);
    sql(std::string("UPDATE photos SET ") + change + " WHERE id = " + std::to_string(first));
    EXPECT_EQ(first_shots().size(), burst ? 1u : 0u) << change;
  }
}

TEST_F(BurstCandidatesTest, ASeriesOnADayTheRulesCallWrongFormsNoBurst) {
  const auto new_year_2000 = series("/f/a", 946684800 + 3600);
  const auto next_day = series("/f/b", 946684800 + 86400 + 3600);
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{next_day}));
  core::DateRules rules = core::default_date_rules();
  rules.odd_years.clear();
  ASSERT_TRUE(save_date_rules(db(), rules).ok());
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{next_day, new_year_2000}));
}

TEST_F(BurstCandidatesTest, NewestFirstWhateverTheFolder) {
  const auto other = add_folder_row("/g");
  const auto oldest = series("/g/a", kNow - 3000, other);
  const auto newest = series("/f/a", kNow - 1000);
  const auto middle = series("/g/b", kNow - 2000, other);
  EXPECT_EQ(first_shots(), (std::vector<std::int64_t>{newest, middle, oldest}));
}

TEST_F(BurstCandidatesTest, DerivedCopiesAreLeftOut) {
  add_photo(folder_, "/f/IMG_1.jpg", kNow);
  add_photo(folder_, "/f/IMG_2.jpg", kNow);
  add_photo(folder_, "/f/IMG_2-edited.jpg", kNow);
  add_photo(folder_, "/f/IMG_2.heic", kNow);
  EXPECT_EQ(first_shots(), std::vector<std::int64_t>{});
  add_photo(folder_, "/f/IMG_3.jpg", kNow);
  auto bursts = list_burst_groups(db(), kNow);
  ASSERT_TRUE(bursts.ok());
  ASSERT_EQ(bursts->size(), 1u);
  std::vector<std::string> paths;
  for (const auto& row : bursts->front()) paths.push_back(row.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/f/IMG_1.jpg", "/f/IMG_2.heic", "/f/IMG_3.jpg"}));
}

TEST_F(BurstCandidatesTest, AnEmptyLibraryHasNoBursts) { EXPECT_EQ(first_shots(0), std::vector<std::int64_t>{}); }

using LocationCountsTest = testing::LibraryTest;

TEST_F(LocationCountsTest, CountsVisiblePresentItemsOnly) {
  EXPECT_EQ(*location_counts_db(db()), (LocationCounts{0, 0, 0}));
  const auto f = add_folder_row("/f");
  const auto located = add_photo(f, "/f/located", 1000);
  const auto lat_only = add_photo(f, "/f/lat-only", 1000);
  const auto lon_only = add_photo(f, "/f/lon-only", std::nullopt, 1);
  add_photo(f, "/f/nothing", std::nullopt);
  const auto hidden = add_photo(f, "/f/hidden", std::nullopt);
  const auto dup = add_photo(f, "/f/dup", std::nullopt);
  const auto missing = add_photo(f, "/f/missing", std::nullopt);
  const auto source = add_photo(f, "/f/source", std::nullopt);
  sql("UPDATE photos SET gps_lat = 1, gps_lon = 2 WHERE id = " + std::to_string(located));
  sql("UPDATE photos SET gps_lat = 1 WHERE id = " + std::to_string(lat_only));
  sql("UPDATE photos SET gps_lon = 2 WHERE id = " + std::to_string(lon_only));
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(hidden));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(missing));
  sql("UPDATE photos SET hidden = 2 WHERE id = " + std::to_string(source));
  //                      without a location, undated, all
  EXPECT_EQ(*location_counts_db(db()), (LocationCounts{3, 2, 4}));
}

}  // namespace
}  // namespace moxel::index
