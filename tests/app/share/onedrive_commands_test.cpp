// The OneDrive commands through the dispatch handler, before set-up and on a fresh library; the
// desktop opener is the recording stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/share/onedrive_setup.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

using command_testing::call;

TEST(OneDriveCommands, BeforeSetUpTheStopsAnswerAndNothingIsConnected) {
  Services empty;
  auto handler = make_dispatch_handler(empty);
  EXPECT_EQ(call(*handler, "onedrive_connect_stop").json, "null");
  EXPECT_EQ(call(*handler, "stop_share_link").json, "null");
  EXPECT_EQ(call(*handler, "onedrive_connected").json, "false");
}

class OneDriveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("moxel-onedrivecmd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    log_path_ = dir_ / "standin-calls.jsonl";
    state->standin_log = std::make_shared<platform::StandinLog>(log_path_);
    state->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(state->standin_log);
    state->password_store = std::make_shared<platform::RecordingPasswordStore>(state->standin_log);
    slot_.provide<OneDriveSlot>(std::make_shared<OneDriveSlot>());
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override {
    handler_.reset();
    fs::remove_all(dir_);
  }
  std::string opened() {
    std::ifstream in(log_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  fs::path log_path_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(OneDriveCommandsTest, OnlyHttpsLinksAreOpenedAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTPS://x", "\"Only https links are opened.\""},
      {"http://example.com", "\"Only https links are opened.\""},
      {"file:///etc/passwd", "\"Only https links are opened.\""},
      {" https://x", "\"Only https links are opened.\""},
      {"https://", "null"},
      {"https://1drv.example/v/abc", "null"},
  };
  for (const auto& [url, answer] : cases)
    EXPECT_EQ(call(*handler_, "open_web_link", nlohmann::json{{"url", url}}.dump()).json, answer) << url;
  const std::string log = opened();
  EXPECT_NE(log.find("https://1drv.example/v/abc"), std::string::npos);
  EXPECT_EQ(log.find("passwd"), std::string::npos);
}

TEST_F(OneDriveCommandsTest, TheTokenFileIsTheConnectionAndDisconnectRemovesIt) {
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "false");
  fs::create_directory(dir_ / "onedrive-sign-in.bin");
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "false");  // a folder is no sign-in
  fs::remove(dir_ / "onedrive-sign-in.bin");
  std::ofstream(dir_ / "onedrive-sign-in.bin") << "damaged";
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "true");
  // A file that does not open is no sign-in: the account asks to connect and the file goes.
  EXPECT_EQ(call(*handler_, "onedrive_account").json, "\"Connect OneDrive first.\"");
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "false");
  std::ofstream(dir_ / "onedrive-sign-in.bin") << "damaged";
  EXPECT_EQ(call(*handler_, "onedrive_disconnect").json, "null");
  EXPECT_FALSE(fs::exists(dir_ / "onedrive-sign-in.bin"));
}

TEST_F(OneDriveCommandsTest, NoItemsNeedACopyAndMakeNoLink) {
  EXPECT_EQ(call(*handler_, "link_needs_copy", R"({"ids":[]})").json, "true");
  EXPECT_EQ(call(*handler_, "link_needs_copy", R"({"ids":[42]})").json, "true");
  EXPECT_EQ(call(*handler_, "get_share_link", R"({"ids":[]})").json, "\"Those files are not there any more.\"");
}

}  // namespace
}  // namespace moxel::app::dispatch
