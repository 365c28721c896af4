/*
 * Checks that a file chooser asked to open without a display reports an error through its
 * callback.
 */
#include "platform/file_chooser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include "support/environment.hpp"

namespace moxel::platform {
namespace {

// Without a display the chooser cannot open, and says so instead of failing silently.
TEST(FileChooserTest, WithoutADisplayEveryRequestAnswersTheSentence) {
  const char* display = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer hold once the environment changes.
  const std::string kept = display ? display : "";
  test_support::set_environment("DISPLAY", nullptr);
  test_support::set_environment("WAYLAND_DISPLAY", nullptr);
  auto chooser = make_gtk_file_chooser(false);
  std::optional<core::Result<std::optional<std::string>>> got;
  chooser->choose(ChooserRequest{},
                  [&got](core::Result<std::optional<std::string>> chosen) { got = std::move(chosen); });
  // Put back before the assertions, since a failing ASSERT leaves the test at once.
  if (display) test_support::set_environment("DISPLAY", kept.c_str());
  // No event loop runs here, so the answer has to arrive before choose returns.
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(core::user_message(got->error()), kNoDisplayText);
}

}  // namespace
}  // namespace moxel::platform
