// A test that needs a program of the machine (a display server, a keyring daemon, xclip) skips where
// it is missing on a developer's machine, but fails under CI, whose install step puts every one of
// them there: a skip would hide a test that never ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace moxel::test_support {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace moxel::test_support

// A statement, the reason streamed after it: `if (!found) MOXEL_SKIP_OUTSIDE_CI() << "xclip is needed";`
#define MOXEL_SKIP_OUTSIDE_CI()                                                                                   \
  return ::testing::internal::AssertHelper(                                                                       \
             ::moxel::test_support::under_ci() ? ::testing::TestPartResult::kFatalFailure                         \
                                               : ::testing::TestPartResult::kSkip,                                \
             __FILE__, __LINE__, ::moxel::test_support::under_ci() ? "Not run, which CI does not allow: " : "") = \
             ::testing::Message()
