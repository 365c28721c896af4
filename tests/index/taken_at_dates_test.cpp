/*
 * Tests how a photo's date is chosen between the camera date stored inside it and the time of its
 * file, under rules kept as a setting. Rows are inserted with a chosen camera date, file time and
 * current date; recomputing then rewrites the dates and returns how many changed. The summary
 * counts the same choices without storing them, and is compared with a plain row-by-row judgement.
 * Camera and taken dates are in seconds, file times in milliseconds.
 */
#include <gtest/gtest.h>

#include "index/taken_at_dates.hpp"
#include "core/date_rules.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

constexpr std::int64_t kJune2015 = 1433160000;  // 2015-06-01 12:00:00 UTC
// Midnight UTC at the start of 2000, which the default rules do not accept as a camera date.
constexpr std::int64_t kNewYear2000 = 946684800;
constexpr std::int64_t kGood = 1500000000;

class DateRulesTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/lib");
  }
  // The counter gives each row its own path. The row id is read through the same guard as the
  // insert, since SQLite keeps the last id per connection.
  std::int64_t add(std::optional<std::int64_t> exif_at, std::int64_t mtime_ms, std::optional<std::int64_t> taken_at) {
    index::ConnectionGuard guard(db());
    auto done = guard->execute(
        "INSERT INTO photos(folder_id, path, size, mtime, exif_at, taken_at) VALUES (?1, ?2, 1, ?3, ?4, ?5)",
        {folder_, "/lib/" + std::to_string(next_++), mtime_ms, exif_at, taken_at});
    EXPECT_TRUE(done.ok());
    return guard->last_insert_rowid();
  }
  std::optional<std::int64_t> taken(std::int64_t id) {
    return maybe_value("SELECT taken_at FROM photos WHERE id = " + std::to_string(id));
  }
  std::int64_t folder_ = 0;
  int next_ = 0;
};

TEST_F(DateRulesTest, DefaultsUntilRulesAreSavedAndWhenTheyCannotBeRead) {
  EXPECT_EQ(load_date_rules(db()), core::default_date_rules());
  // There are no photos yet, so nothing can change.
  EXPECT_EQ(*recompute_taken_at(db(), load_date_rules(db())), 0u);
  core::DateRules rules;
  // These values differ from the defaults, so the comparison below cannot pass by falling back to
  // them.
  rules.odd_years = {1999};
  rules.before_year = std::nullopt;
  rules.file_when_odd = false;
  ASSERT_TRUE(save_date_rules(db(), rules).ok());
  EXPECT_EQ(load_date_rules(db()), rules);
  ASSERT_TRUE(set_setting(db(), core::kDateRules, "not json").ok());
  EXPECT_EQ(load_date_rules(db()), core::default_date_rules());
}

TEST_F(DateRulesTest, RecomputeChoosesPerRowAndCountsChanges) {
  struct Case {
    std::optional<std::int64_t> exif_at;
    std::int64_t mtime_ms;
    std::optional<std::int64_t> expected;
  };
  // With the default rules, the start of 2000 is refused both as a camera date and as a file time,
  // but a file time one day later is accepted. A good camera date wins over the file.
  const Case cases[] = {
      {std::nullopt, kJune2015 * 1000, kJune2015},
      {kNewYear2000, kNewYear2000 * 1000, std::nullopt},
      {kNewYear2000, (kNewYear2000 + 86400) * 1000, kNewYear2000 + 86400},
      {kGood, kJune2015 * 1000, kGood},
      {std::nullopt, -1500, std::nullopt},  // -1 s: before 1980, so no date
  };
  std::vector<std::int64_t> ids;
  // Each row starts at kGood, so the one row that should keep it is not counted: five rows, four
  // changes.
  for (const auto& c : cases) ids.push_back(add(c.exif_at, c.mtime_ms, kGood));
  auto changed = recompute_taken_at(db(), core::default_date_rules());
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 4u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(taken(ids[i]), cases[i].expected) << i;
  }
  // A second run finds the dates already right, so only real changes are counted.
  EXPECT_EQ(*recompute_taken_at(db(), core::default_date_rules()), 0u);
}

TEST_F(DateRulesTest, NegativeFileTimesTruncateTowardZero) {
  core::DateRules rules;
  // No odd years and no lower limit, so that a time before 1970 gets through and the rounding can
  // be seen.
  rules.odd_years = {};
  rules.before_year = std::nullopt;
  const auto id = add(std::nullopt, -1500, std::nullopt);
  ASSERT_TRUE(recompute_taken_at(db(), rules).ok());
  // -1500 ms is -1.5 s, which becomes -1; rounding down would give -2.
  EXPECT_EQ(taken(id), -1);
}

TEST_F(DateRulesTest, WithoutFileFallbacksOnlyCameraDatesRemain) {
  const auto none = add(std::nullopt, kJune2015 * 1000, kJune2015);
  const auto dated = add(kGood, kJune2015 * 1000, kGood);
  ASSERT_TRUE(set_setting(db(), core::kDateRules,
                          "{\"odd_years\":[],\"before_year\":null,\"file_when_none\":false,\"file_when_odd\":false}")
                  .ok());
  // Only the row without a camera date loses its date. The other keeps the one it has and is not
  // counted.
  EXPECT_EQ(*recompute_taken_at(db(), load_date_rules(db())), 1u);
  EXPECT_EQ(taken(none), std::nullopt);
  EXPECT_EQ(taken(dated), kGood);
}

// The summary reads only the items the rules may date from the file; for every kind of rules,
// spans that touch or overlap among them, it is what judging every item gives.
TEST_F(DateRulesTest, TheOutcomesAreThoseOfJudgingEveryItem) {
  const std::int64_t y1980 = core::year_start(1980), y1970 = core::year_start(1970), y2000 = core::year_start(2000);
  // The camera dates sit on the edges: the second before a year starts, its first second, the last
  // second of its first day and the one after. Thirteen of them with three file times each make 39
  // rows.
  for (const std::int64_t at : {y1970 - 1, y1970, y1970 + 86399, y1970 + 86400, y1980 - 1, y1980, y1980 + 86399,
                                y1980 + 86400, y2000, y2000 + 86399, y2000 + 86400, kGood, std::int64_t{-5}})
    for (const std::int64_t file : {y1970, y2000 + 5, kJune2015}) add(at, file * 1000, std::nullopt);
  add(std::nullopt, kJune2015 * 1000, std::nullopt);
  // The extra 999 ms must be dropped, leaving the exact first second of 2000.
  add(std::nullopt, y2000 * 1000 + 999, std::nullopt);
  sql("UPDATE photos SET dup = 1 WHERE id % 7 = 0");
  sql("UPDATE photos SET missing = 1 WHERE id % 11 = 0");
  // Hidden photos still count; only missing ones and duplicates are left out of the summary.
  sql("UPDATE photos SET hidden = 1 WHERE id % 5 = 0");
  const auto judged = [&](const core::DateRules& rules) {
    DateSummary summary;
    index::ConnectionGuard guard(db());
    const auto rows = index::query_rows<std::optional<std::int64_t>, std::int64_t>(
                          guard.connection(), "SELECT exif_at, mtime FROM photos WHERE missing = 0 AND dup = 0")
                          .value();
    for (const auto& [exif_at, mtime] : rows) {
      ++summary.total;
      const bool odd = exif_at && core::is_odd_date(rules, *exif_at);
      // An accepted camera date adds to the total alone. The remaining items are counted twice
      // over, once by why the camera gave no date and once by what the file gave instead.
      if (exif_at && !odd) continue;
      ++(exif_at ? summary.odd : summary.none_inside);
      ++(core::choose_taken_at(rules, exif_at, mtime / 1000) ? summary.from_file : summary.undated);
    }
    return summary;
  };
  // The years include a repeat, a pair out of order, one right at the lower limit and some below
  // it, so the ranges of refused dates meet and overlap.
  const core::DateRules cases[] = {
      core::default_date_rules(),  {{}, std::nullopt, true, true},     {{1970, 1970, 2000}, std::nullopt, false, true},
      {{1980}, 1980, true, false}, {{1970, 1980}, 1981, false, false}, {{2000, 1904}, 1971, true, true},
  };
  for (const auto& rules : cases) {
    auto summary = count_date_outcomes(db(), rules);
    ASSERT_TRUE(summary.ok()) << summary.error().detail();
    EXPECT_EQ(*summary, judged(rules)) << core::date_rules_to_json(rules);
  }
}

TEST_F(DateRulesTest, OutcomesLeaveOutMissingAndDuplicatesButRecomputeDoesNot) {
  add(kGood, kJune2015 * 1000, kGood);                       // good camera date
  add(std::nullopt, kJune2015 * 1000, std::nullopt);         // none inside, file date
  add(kNewYear2000, kNewYear2000 * 1000, std::nullopt);      // odd, undated
  add(kNewYear2000, kJune2015 * 1000, std::nullopt);         // odd, file date
  const auto gone = add(std::nullopt, kJune2015 * 1000, 5);  // missing
  const auto copy = add(std::nullopt, kJune2015 * 1000, 5);  // duplicate
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy));
  // Four rows are left: one good, one with no camera date and two odd. Of the three that need the
  // file, two get a date and one stays undated.
  EXPECT_EQ(*count_date_outcomes(db(), core::default_date_rules()), (DateSummary{4, 2, 1, 2, 1}));
  ASSERT_TRUE(recompute_taken_at(db(), core::default_date_rules()).ok());
  // Both rows left out of the summary move from 5 to their file date.
  EXPECT_EQ(taken(gone), kJune2015);
  EXPECT_EQ(taken(copy), kJune2015);
}

TEST_F(DateRulesTest, AnUnreadableRowChangesNothing) {
  const auto fine = add(std::nullopt, kJune2015 * 1000, std::nullopt);
  // SQLite stores text that is not a number as it is, even in an integer column, so the insert
  // works and the failure comes when the row is read.
  sql("INSERT INTO photos(folder_id, path, size, mtime) VALUES (" + std::to_string(folder_) +
      ", '/lib/bad', 1, 'soon')");
  EXPECT_FALSE(recompute_taken_at(db(), core::default_date_rules()).ok());
  // This row could have been dated on its own; its empty date shows that nothing is kept when
  // another row fails.
  EXPECT_EQ(taken(fine), std::nullopt);
}

}  // namespace
}  // namespace moxel::index
