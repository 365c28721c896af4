#include "app/shell/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("moxel-setup-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SetupTest, WorkerCountsAndOptions) {
  struct Case {
    std::size_t processors, workers;
  } cases[] = {{1, 2}, {2, 2}, {4, 3}, {0, 3}, {7, 6}, {16, 6}};
  for (const auto& test : cases) EXPECT_EQ(thumb_worker_count(test.processors), test.workers) << test.processors;

  EXPECT_FALSE(analysis_option_on(std::string("0")));
  for (auto on : {std::optional<std::string>(), std::optional<std::string>("false"),
                  std::optional<std::string>("00"), std::optional<std::string>("")})
    EXPECT_TRUE(analysis_option_on(on));
}

TEST_F(SetupTest, MakesTheDataFolderAndInboxAndStoresTheState) {
  AppStateSlot slot;
  EXPECT_EQ(slot.app_state(), nullptr);
  auto services = setup_app({folder_ / "deep" / "data", false, std::make_shared<NullSink>(), &slot});
  ASSERT_TRUE(services.ok());
  EXPECT_TRUE(fs::is_directory(folder_ / "deep" / "data" / "inbox"));
  auto state = slot.app_state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->inbox_dir, folder_ / "deep" / "data" / "inbox");
  EXPECT_EQ(state->thumbs_dir, folder_ / "deep" / "data" / "thumbs");
  EXPECT_FALSE(state->scan_running->load());
  ASSERT_NE(state->activity_tracker, nullptr);

  // The state is never replaced.
  slot.store_app_state(std::make_shared<AppState>());
  EXPECT_EQ(slot.app_state(), state);
}

TEST_F(SetupTest, InboxThatIsAFileFailsSetUp) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "inbox") << "x";
  AppStateSlot slot;
  auto services = setup_app({folder_, false, std::make_shared<NullSink>(), &slot});
  ASSERT_FALSE(services.ok());
  EXPECT_EQ(services.error().detail().rfind("The Inbox folder cannot be made: ", 0), 0u);
  EXPECT_EQ(slot.app_state(), nullptr);
}

TEST_F(SetupTest, DataFolderThatCannotBeMadeFailsSetUp) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "file") << "x";
  AppStateSlot slot;
  auto services = setup_app({folder_ / "file" / "data", false, std::make_shared<NullSink>(), &slot});
  ASSERT_FALSE(services.ok());
  EXPECT_NE(services.error().detail().find("(os error"), std::string::npos);
}

}  // namespace
}  // namespace moxel::app
