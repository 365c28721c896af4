/*
 * Pins the day count of civil dates: 1970-01-01 is day 0 and earlier dates count below it.
 */
#include <gtest/gtest.h>

#include "core/calendar.hpp"

namespace moxel::core {
namespace {

TEST(DaysFromCivil, KnownDays) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
}

}  // namespace
}  // namespace moxel::core
