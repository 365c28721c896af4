/*
 * Holds the run flag to its contract: one admission at a time, and a stop request that stays set
 * through refused starts and the end of a run, until the next successful start clears it.
 */
#include "index/scan/run_flag.hpp"

#include <gtest/gtest.h>

namespace moxel::index {
namespace {

TEST(RunFlagTest, AdmitsOneRunAtATime) {
  RunFlag flag;
  EXPECT_TRUE(run_flag_try_start(flag));
  EXPECT_FALSE(run_flag_try_start(flag));
  EXPECT_TRUE(run_flag_busy(flag));
  run_flag_finish(flag);
  EXPECT_FALSE(run_flag_busy(flag));
  EXPECT_TRUE(run_flag_try_start(flag));
}

TEST(RunFlagTest, StopBeforeARunDoesNotReachTheNextRun) {
  RunFlag flag;
  run_flag_request_stop(flag);
  ASSERT_TRUE(run_flag_try_start(flag));
  EXPECT_FALSE(flag.stop.load());
}

TEST(RunFlagTest, StopDuringARunStaysUntilTheNextAdmission) {
  RunFlag flag;
  ASSERT_TRUE(run_flag_try_start(flag));
  run_flag_request_stop(flag);
  EXPECT_FALSE(run_flag_try_start(flag));  // a refused admission keeps the request
  EXPECT_TRUE(flag.stop.load());
  EXPECT_TRUE(run_flag_busy(flag));
  run_flag_finish(flag);
  // Finishing frees the flag but leaves the request set, so a stop can still be read after its run
  // has ended.
  EXPECT_TRUE(flag.stop.load());
}

TEST(RunFlagTest, FlagsAreIndependent) {
  RunFlag copy, exporting;
  EXPECT_TRUE(run_flag_try_start(copy));
  EXPECT_TRUE(run_flag_try_start(exporting));
}

}  // namespace
}  // namespace moxel::index
