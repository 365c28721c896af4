// Showing a library item in the file manager, through the recording desktop stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_services.hpp"
#include "../library_test_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "platform/desktop_files.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

class ShowInFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "pics");
    // The one picture that exists on disk; gone.jpg gets a row but no file.
    std::ofstream(dir_ / "pics/here.jpg") << "x";
    state_ = library_test_state(dir_);
    ASSERT_TRUE(state_);
    log_ = std::make_shared<platform::StandinLog>();
    state_->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(log_);
    const std::string pics = (dir_ / "pics").string();
    // The tables start empty, so the photos get ids 1 to 4 in insert order, and the case table
    // below depends on that order.
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(
        guard
            ->execute_batch(
                "INSERT INTO folders(path, kind) VALUES ('" + pics + "', 'library');" +
                "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '" + pics + "/here.jpg', 1, 1);" +
                "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '" + pics + "/gone.jpg', 1, 1);" +
                "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '" + dir_.string() +
                "/nowhere/gone.jpg', 1, 1);" +
                "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, 'cloud://icloud/ABC/pic.jpg', 1, 1);")
            .ok());
  }

  // Makes a new handler for each call, while state_ and its log stay the same, so recorded calls
  // add up over the cases.
  CommandAnswer show(std::int64_t id) {
    provide_state_services(slot_, state_);
    auto handler = make_dispatch_handler(slot_);
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler->handle(CommandCall{"show_in_folder", "{\"id\":" + std::to_string(id) + "}", {}}, respond));
    return future.get();
  }

  test_support::TempFolder temp_{"show"};
  std::filesystem::path dir_ = temp_.path();
  Services slot_;
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<platform::StandinLog> log_;
};

TEST_F(ShowInFolderTest, AnswersEachCaseAndHandsThePathOverAsOneArgument) {
  struct Case {
    std::int64_t id;
    int status;
    std::string json;
    std::vector<std::string> shown;  // the paths the file manager was asked to show
  };
  const std::string pics = (dir_ / "pics").string();
  // Row 3 names a folder that was not created, and 99 has no row at all.
  const Case cases[] = {
      {1, 200, "null", {pics + "/here.jpg"}},
      // Its folder is still there: the file manager opens it.
      {2, 200, "null", {pics + "/gone.jpg"}},
      {3, 400, "\"its folder is not available\"", {}},
      {4, 400, "\"That picture is in a cloud library, not in a folder.\"", {}},
      {99, 400, "\"not in the library\"", {}},
  };
  for (const auto& c : cases) {
    // The log still holds the calls of earlier cases, so each case is measured from its own
    // starting count.
    const auto before = log_->calls().size();
    const auto answer = show(c.id);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.json, c.json) << c.id;
    const auto calls = log_->calls();
    // A refusal must be decided before the file manager is asked, so the log may not grow.
    if (c.shown.empty()) {
      EXPECT_EQ(calls.size(), before) << c.id;
    } else {
      ASSERT_EQ(calls.size(), before + 1) << c.id;
      // The whole path is one element of the argument list, which is what keeps a path with spaces
      // in one piece.
      EXPECT_EQ(calls.back(), (platform::RecordedCall{"files", "show", c.shown})) << c.id;
    }
  }
}

}  // namespace
}  // namespace moxel::app::dispatch
