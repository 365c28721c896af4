// The OneDrive commands through the dispatch handler, before set-up and on a fresh library; the
// desktop opener is the recording stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/share/onedrive_setup.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "mail/onedrive_client.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

using command_testing::call;

// Nothing is provided to the slot here, so these three commands must answer without any service
// behind them: a stop with nothing to stop is a success, not an error.
TEST(OneDriveCommands, BeforeSetUpTheStopsAnswerAndNothingIsConnected) {
  Services empty;
  auto handler = make_dispatch_handler(empty);
  EXPECT_EQ(call(*handler, "onedrive_connect_stop").json, "null");
  EXPECT_EQ(call(*handler, "stop_share_link").json, "null");
  EXPECT_EQ(call(*handler, "onedrive_connected").json, "false");
}

// Gives each test a fresh library and handler, with the desktop and the password store replaced by
// recorders. Both recorders write to one log file, which the tests read back to see what would
// have been opened.
class OneDriveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    log_path_ = dir_ / "standin-calls.jsonl";
    state->standin_log = std::make_shared<platform::StandinLog>(log_path_);
    state->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(state->standin_log);
    state->password_store = std::make_shared<platform::RecordingPasswordStore>(state->standin_log);
    // The test keeps its own pointer to the slot it provides, so that it can put a client of its
    // own in there after the handler has been made.
    onedrive_ = std::make_shared<OneDriveSlot>();
    slot_.provide<OneDriveSlot>(onedrive_);
    state_ = state;
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override { handler_.reset(); }
  // Answers the whole log as text, with the entries of both recorders. If nothing has been logged
  // and the file does not exist, the stream yields nothing and the answer is an empty string.
  std::string opened() {
    std::ifstream in(log_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A photo of `bytes` bytes in a library folder; answers its id.
  std::int64_t add_item(const std::string& name, std::size_t bytes) {
    fs::create_directories(dir_ / "pics");
    const fs::path path = dir_ / "pics" / name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    index::ConnectionGuard guard(*state_->library);
    // The folder row goes in with the first item only. The photo rows refer to it as folder 1,
    // which relies on the library having no folders before that.
    if (next_id_ == 1) {
      EXPECT_TRUE(
          guard->execute_batch("INSERT INTO folders(path, kind) VALUES ('" + (dir_ / "pics").string() + "', 'library')")
              .ok());
    }
    EXPECT_TRUE(guard
                    ->execute_batch("INSERT INTO photos(folder_id, path, size, mtime, kind, missing) VALUES (1, '" +
                                    path.string() + "', " + std::to_string(bytes) + ", 1, 0, 0)")
                    .ok());
    // The id is counted here and not asked of the database, so it is right only while the photos
    // table starts empty and this method alone adds rows: the first item is 1, the second 2.
    return next_id_++;
  }

  test_support::TempFolder temp_{"onedrivecmd"};
  fs::path dir_ = temp_.path();
  fs::path log_path_;
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<OneDriveSlot> onedrive_;
  std::int64_t next_id_ = 1;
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
  // The answers alone do not show what reached the desktop, so the log is checked too: the
  // accepted link is in it and the refused file path is not.
  const std::string log = opened();
  EXPECT_NE(log.find("https://1drv.example/v/abc"), std::string::npos);
  EXPECT_EQ(log.find("passwd"), std::string::npos);
}

// Being connected means only that a regular file of this name exists. Its content is not read for
// that answer, so even a damaged file counts as connected until a command needs the sign-in.
TEST_F(OneDriveCommandsTest, TheTokenFileIsTheConnectionAndDisconnectRemovesIt) {
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "false");
  fs::create_directory(dir_ / "onedrive-sign-in.bin");
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "false");  // a folder is no sign-in
  fs::remove(dir_ / "onedrive-sign-in.bin");
  std::ofstream(dir_ / "onedrive-sign-in.bin") << "damaged";
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "true");
  // A file that does not open asks to connect again, and stays: only a refused sign-in forgets it.
  EXPECT_EQ(call(*handler_, "onedrive_account").json, "\"Connect OneDrive first.\"");
  EXPECT_EQ(call(*handler_, "onedrive_connected").json, "true");
  EXPECT_TRUE(fs::exists(dir_ / "onedrive-sign-in.bin"));
  EXPECT_EQ(call(*handler_, "onedrive_disconnect").json, "null");
  EXPECT_FALSE(fs::exists(dir_ / "onedrive-sign-in.bin"));
}

TEST_F(OneDriveCommandsTest, NoItemsNeedACopyAndMakeNoLink) {
  EXPECT_EQ(call(*handler_, "link_needs_copy", R"({"ids":[]})").json, "true");
  // Id 42 is not in the fresh library, and an unknown item gets the same answer as an empty list.
  EXPECT_EQ(call(*handler_, "link_needs_copy", R"({"ids":[42]})").json, "true");
  EXPECT_EQ(call(*handler_, "get_share_link", R"({"ids":[]})").json, "\"Those files are not there any more.\"");
}

// A drive that answers as Graph does for uploads and links. The first chunk of an upload session
// waits in `on_first_chunk`; a small file's upload is announced to whoever waits for it.
struct LinkingDrive {
  moxel::testing::HttpTestServer server;
  // Runs on the server's side while the first chunk's request is open, so the uploading job gets
  // no reply until it returns. Meanwhile the server has to go on answering other requests, or the
  // wait for the small upload would not end.
  std::function<void()> on_first_chunk;
  std::mutex mutex;
  std::condition_variable small_upload_seen;
  // Guarded by mutex. It stays true once set, so a wait that begins after the upload returns at
  // once.
  bool small_uploaded = false;

  LinkingDrive() {
    server.post(R"(/id/token)", [](const auto&, auto& res) {
      res.set_content(R"({"access_token":"access-1","expires_in":3600})", "application/json");
    });
    server.put(R"(/graph/me/drive/root:/.*:/content)", [this](const auto&, auto& res) {
      {
        std::lock_guard lock(mutex);
        small_uploaded = true;
      }
      small_upload_seen.notify_all();
      res.status = 201;
      res.set_content(R"({"id":"small"})", "application/json");
    });
    server.post(R"(/graph/me/drive/root:/.*:/createUploadSession)", [this](const auto&, auto& res) {
      res.set_content(R"({"uploadUrl":")" + server.base() + R"(/upload/session"})", "application/json");
    });
    server.put(R"(/upload/session)", [this](const auto& req, auto& res) {
      // Only the chunk that starts at byte 0 matches. A second chunk starts at a higher offset, so
      // the callback runs once per upload.
      if (req.get_header_value("Content-Range").starts_with("bytes 0-") && on_first_chunk) on_first_chunk();
      // 202 tells the client that the session wants more. This route does not hand out an item id,
      // so an upload through it cannot finish, which suits the one job here that is meant to be
      // stopped.
      res.status = 202;
      res.set_content(R"({"nextExpectedRanges":[]})", "application/json");
    });
    // Graph cancels an upload session by a DELETE on its URL, so a stopped job that tidies up gets
    // a success.
    server.del(R"(/.*)", [](const auto&, auto& res) { res.status = 204; });
    server.post(R"(/graph/me/drive/items/([^/]*)/createLink)", [](const auto& req, auto& res) {
      res.set_content(R"({"link":{"webUrl":"https://1drv.example/)" + req.matches[1].str() + R"("}})",
                      "application/json");
    });
    server.start();
  }
  void wait_for_small_upload() {
    std::unique_lock lock(mutex);
    small_upload_seen.wait(lock, [this] { return small_uploaded; });
  }
};

// Two link jobs run at once: a stop asked of the first reaches it although the second starts
// before the first looks at its stop again, and the second, started after the stop, is not stopped.
TEST_F(OneDriveCommandsTest, AStopReachesTheLinkJobItWasAskedOfWhenAnotherStarts) {
  LinkingDrive drive;
  mail::OneDriveSettings settings;
  settings.identity = drive.server.base() + "/id";
  settings.graph = drive.server.base() + "/graph";
  settings.client_id = "client-1";
  // Written in the form that the seal below produces: opening it cuts the "sealed:" prefix and
  // leaves "refresh-0" as the token.
  std::ofstream(dir_ / "onedrive-sign-in.bin") << "sealed:refresh-0";
  {
    // The client is shared with the command handler's work, so it is set under the slot's own
    // mutex.
    core::MutexLock lock(onedrive_->client_mutex);
    onedrive_->client = std::make_shared<mail::OneDriveClient>(
        dir_, settings,
        mail::TokenSeal{
            [](std::string_view clear) -> core::Result<std::string> { return "sealed:" + std::string(clear); },
            [](std::string_view sealed) -> core::Result<std::string> {
              return std::string(sealed.substr(std::string_view("sealed:").size()));
            }});
  }
  // Five bytes more than one chunk, so the first chunk is not the last and the job still has work
  // left when the stop reaches it. The small file goes up in a single request instead.
  const std::int64_t big = add_item("big.mov", mail::kUploadChunk + 5);
  const std::int64_t small = add_item("small.jpg", 10);

  // Declared after the drive, so it is destroyed before it. The destructor of a future from
  // std::async waits for its task, so the second job cannot outlive the server it talks to.
  std::future<CommandAnswer> second;
  // Fixes the order of events while the first job is held in its chunk: the stop is asked, the
  // second job starts, and its upload arrives. Only then does the chunk get its reply. If both
  // jobs shared one stop flag that a new job clears, the first would miss its stop here.
  drive.on_first_chunk = [&] {
    EXPECT_EQ(call(*handler_, "stop_share_link").json, "null");
    // Needs a thread of its own, because call blocks until the link is made and this callback
    // still has to wait for the upload.
    second = std::async(std::launch::async, [&] {
      return call(*handler_, "get_share_link", R"({"ids":[)" + std::to_string(small) + "]}");
    });
    drive.wait_for_small_upload();
  };
  const CommandAnswer first = call(*handler_, "email_onedrive_link",
                                   R"({"ids":[)" + std::to_string(big) + R"(],"subject":null,"to":"","body":""})");
  EXPECT_EQ(first.json, "\"Stopped.\"");
  // The future is filled only if the first chunk arrived. Without this check, get on an empty
  // future would be undefined behaviour.
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(second.get().json, "\"https://1drv.example/small\"");
}

}  // namespace
}  // namespace moxel::app::dispatch
