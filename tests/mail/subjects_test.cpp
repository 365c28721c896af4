/*
 * Holds the wording of mail subjects and the grouping of items into messages to fixed expected
 * values. The tests share no state.
 */
#include "mail/subjects.hpp"

#include <gtest/gtest.h>

namespace moxel::mail {
namespace {

TEST(ShortDate, UtcDayOfTheStoredTime) {
  EXPECT_EQ(short_date(1709251200), "1 Mar 2024");
  EXPECT_EQ(short_date(0), "1 Jan 1970");
  // Division rounding towards zero would put this second in day 0; it belongs to the day before.
  EXPECT_EQ(short_date(-1), "31 Dec 1969");
  EXPECT_EQ(short_date(1709251200 - 1), "29 Feb 2024");
  EXPECT_EQ(short_date(253402300799), "31 Dec 9999");
}

TEST(SubjectFromDates, CountAndDateRange) {
  constexpr std::int64_t kMarch3 = 1709424000;
  std::vector<std::int64_t> times;
  times.reserve(12);
  // The days wrap after seven, so the last time is 7 March: the range has to come from the
  // smallest and largest times, not the first and last.
  for (int i = 0; i < 12; ++i) times.push_back(kMarch3 + (i % 7) * 86400 + 3600);
  EXPECT_EQ(subject_from_dates(12, times), "Photos: 12 items \u2013 3 Mar 2024 to 9 Mar 2024");
  EXPECT_EQ(subject_from_dates(3, {kMarch3 + 10, kMarch3 + 80000}), "Photos: 3 items \u2013 3 Mar 2024");
  EXPECT_EQ(subject_from_dates(1, {kMarch3}), "Photos: 1 item \u2013 3 Mar 2024");
  EXPECT_EQ(subject_from_dates(4, {}), "Photos: 4 items");
}

TEST(SplitIntoMailBatches, GreedyInOrder) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::uint64_t limit;
    std::vector<MailBatch> batches;
  };
  constexpr std::uint64_t kMiB = 1048576;
  // In the first case 10 + 10 = 20 fits 26, but a third item would make 30. An item over the limit
  // still gets a batch of its own.
  const Case cases[] = {
      {{10, 10, 10}, 26, {{0, 1}, {2}}},
      {{10, 0, 10}, 13, {{0, 1}, {2}}},
      {{100, 1, 1}, 26, {{0}, {1, 2}}},
      {{}, 10, {}},
      {{8 * kMiB, 8 * kMiB}, 10 * kMiB, {{0}, {1}}},
      {{~std::uint64_t{0}, 0}, ~std::uint64_t{0}, {{0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_into_mail_batches(c.sizes, c.limit), c.batches);
}

TEST(BatchSubject, NumbersOnlySeveralMessages) {
  EXPECT_EQ(batch_subject("Trip", 1, 2), "Trip (1 of 2)");
  EXPECT_EQ(batch_subject("Trip", 2, 3), "Trip (2 of 3)");
  EXPECT_EQ(batch_subject("Trip", 1, 1), "Trip");
  EXPECT_EQ(batch_subject("Trip", 0, 0), "Trip");
}

}  // namespace
}  // namespace moxel::mail
