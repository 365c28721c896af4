#include "app/bursts/best_shot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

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

}  // namespace
}  // namespace moxel::app
