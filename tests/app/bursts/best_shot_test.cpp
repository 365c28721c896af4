#include "app/bursts/best_shot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "index/library_db.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

TEST(BestShotTest, TheHighestScoreWinsTiesAndNaNLeaveTheEarlierShot) {
  struct Case {
    std::vector<double> scores;
    std::int64_t best;  // ids are 1, 2, 3… in group order
  } cases[] = {
      {{0.5, 2.0, 1.0}, 2},         {{3.0, 3.0, 1.0}, 1},  // a tie keeps the earlier
      {{NAN, 1.0, NAN}, 2},                                // NaN never wins
      {{NAN, NAN, NAN}, 1},                                // nothing scored: the first shot
      {{0.0, 0.0, 0.0}, 1},                                // shots without a thumbnail all score 0
      {{-INFINITY, -5.0, -1.0}, 3},
  };
  for (const auto& c : cases) {
    index::BurstGroup group;
    std::map<std::int64_t, double> by_id;
    for (std::size_t i = 0; i < c.scores.size(); ++i) {
      index::PhotoRow shot;
      shot.id = static_cast<std::int64_t>(i + 1);
      by_id[shot.id] = c.scores[i];
      group.push_back(shot);
    }
    EXPECT_EQ(best_scored_shot(group, [&](const index::PhotoRow& shot) { return by_id[shot.id]; }), c.best);
  }
  EXPECT_EQ(best_scored_shot({}, [](const index::PhotoRow&) { return 1.0; }), 0);
}

// A shot scores what is kept for its version of the photo without its thumbnail being looked at; a
// score kept for another version is measured again (here no thumbnail can be made: 0, and nothing
// new to keep).
TEST(BestShotTest, AKeptScoreServesTheVersionOfThePhotoItWasMeasuredOn) {
  test_support::TempFolder dir("best-shot");
  auto db = index::open_library_db((dir.path() / "moxel.db").string());
  ASSERT_TRUE(db.ok()) << db.error().detail();
  index::BurstGroup group;
  for (std::int64_t id = 1; id <= 3; ++id) {
    index::PhotoRow shot;
    shot.id = id;
    shot.mtime = 100;
    shot.size = 200;
    shot.path = (dir.path() / ("gone" + std::to_string(id) + ".jpg")).string();
    group.push_back(shot);
  }
  struct Case {
    std::int64_t third_mtime;  // of the score kept for the third shot
    std::int64_t best;
  } cases[] = {{100, 3}, {99, 2}};
  for (const auto& c : cases) {
    ShotScores scores;
    scores.kept = {{1, {1, 100, 200, 1.0}}, {2, {2, 100, 200, 5.0}}, {3, {3, c.third_mtime, 200, 9.0}}};
    EXPECT_EQ(pick_best_shot(*db, dir.path() / "thumbs", group, scores), c.best) << c.third_mtime;
    EXPECT_TRUE(scores.measured.empty());
  }
}

}  // namespace
}  // namespace moxel::app
