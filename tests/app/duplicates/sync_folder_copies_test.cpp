// A copy in the sync folder is the photo's copy there, whatever put it there: this computer's sync,
// another computer's sync (its marker lines only), or the user's hand. None is offered in a set of
// removable duplicates, each is listed as synced, none is counted and none goes to the Trash.
#include "test_services.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/dispatch/command_dispatch.hpp"
#include "app/library_test_state.hpp"
#include "app/sync/master_copy.hpp"
#include "app/test_event_sinks.hpp"
#include "core/sha256.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"
#include "platform/desktop_files.hpp"
#include "platform/standins.hpp"
#include "support/indexed_files.hpp"
#include "support/library_folders.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

class SyncFolderCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = dispatch::library_test_state(dir_);
    ASSERT_TRUE(state_);
    sink_ = std::make_shared<test_events::WaitingSink>();
    state_->events = sink_;
    log_ = std::make_shared<platform::StandinLog>();
    state_->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(log_);
    auto pics = test_support::add_library_folder(*state_->library, dir_ / "pics");
    ASSERT_TRUE(pics.ok());
    pics_ = *pics;
    auto sync = test_support::checked_folder(dir_ / "Sync");
    ASSERT_TRUE(sync.ok());
    ASSERT_TRUE(index::set_master_folder_db(*state_->library, *sync).ok());
    sync_root_ = sync->path();
    sync_ = index::master_folder_id(*state_->library).value().value();
    ASSERT_TRUE(index::set_folder_feeds_db(*state_->library, pics_, true).ok());
    provide_state_services(slot_, state_);
    slot_.provide<MasterCopy>(std::make_shared<MasterCopy>());
    handler_ = dispatch::make_dispatch_handler(slot_);
  }

  // A file on disk with its row in `folder`, indexed with the file's size and time and its content hash.
  std::int64_t add_file(std::int64_t folder, const fs::path& path, const std::string& bytes) {
    const std::int64_t id =
        test_support::add_indexed_file(*state_->library, folder, path, bytes, core::sha256_hex_of_bytes(bytes));
    EXPECT_GT(id, 0) << path;
    return id;
  }

  std::int64_t value(const std::string& sql, std::initializer_list<index::SqlValue> values = {}) {
    index::ConnectionGuard guard(*state_->library);
    return index::query_i64(guard.connection(), sql, values).value_or(-1);
  }

  CommandAnswer call(std::string name, std::string body) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler_->handle(CommandCall{std::move(name), std::move(body), {}}, respond));
    return future.get();
  }

  nlohmann::json answer_of(const std::string& name, std::string body) {
    auto answer = call(name, std::move(body));
    EXPECT_EQ(answer.status, 200) << name << " " << answer.json;
    return nlohmann::json::parse(answer.json);
  }

  test_support::TempFolder temp_{"sync-copies"};
  fs::path dir_ = fs::canonical(temp_.path());
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<test_events::WaitingSink> sink_;
  std::shared_ptr<platform::StandinLog> log_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::int64_t pics_ = 0;
  std::int64_t sync_ = 0;
  std::string sync_root_;
};

TEST_F(SyncFolderCopiesTest, NoCopyInTheSyncFolderIsOfferedCountedOrRemovedWhateverPutItThere) {
  struct Copy {
    std::string how;
    std::int64_t original = 0;
    std::int64_t copy = 0;
    fs::path file;
  };
  std::vector<Copy> copies;

  // Another computer's sync wrote this one: its marker line names it, this computer's log does not.
  Copy other{"under another computer's marker", 0, 0, {}};
  other.original = add_file(pics_, dir_ / "pics/b.jpg", "beta bytes");
  other.file = fs::path(sync_root_) / "2023/2023-11-14/b.jpg";
  other.copy = add_file(sync_, other.file, "beta bytes");
  std::ofstream(fs::path(sync_root_) / ".moxel-sync", std::ios::binary)
      << sync_marker_line(sync_root_, "/home/other/Pictures/b.jpg", other.file.string()) << "\n";
  // The user put this one there by hand.
  Copy by_hand{"put there by hand", 0, 0, {}};
  by_hand.original = add_file(pics_, dir_ / "pics/c.jpg", "gamma bytes");
  by_hand.file = fs::path(sync_root_) / "c.jpg";
  by_hand.copy = add_file(sync_, by_hand.file, "gamma bytes");
  ASSERT_TRUE(index::mark_duplicates(*state_->library).ok());

  // This computer's sync writes the third, for the one photo that has no copy there yet.
  Copy synced{"written by this computer's sync", 0, 0, {}};
  synced.original = add_file(pics_, dir_ / "pics/a.jpg", "alpha bytes");
  EXPECT_EQ(call("copy_to_master", "{}").status, 200);
  auto done = sink_->wait_for("master-copy-done");
  ASSERT_TRUE(done);
  ASSERT_NE(done->find(R"("copied":1,)"), std::string::npos) << *done;
  synced.file = fs::path(sync_root_) / "Undated/a.jpg";
  synced.copy = value("SELECT id FROM photos WHERE path = ?1", {synced.file.string()});
  ASSERT_GT(synced.copy, 0);
  EXPECT_EQ(value("SELECT count(*) FROM master_log WHERE outcome = 'copied' AND dest = ?1", {synced.file.string()}), 1);
  copies = {synced, other, by_hand};

  EXPECT_EQ(answer_of("duplicate_groups", "{}"), nlohmann::json::array());
  EXPECT_EQ(answer_of("duplicate_groups", R"({"withSynced":false})"), nlohmann::json::array());
  const auto with_synced = answer_of("duplicate_groups", R"({"withSynced":true})");
  const auto status = answer_of("duplicate_status", "{}");
  EXPECT_EQ(status["groups"], 0) << status;
  EXPECT_EQ(status["extra_files"], 0) << status;
  EXPECT_EQ(status["extra_bytes"], 0) << status;
  EXPECT_EQ(status["hidden"], 3) << status;

  for (const Copy& c : copies) {
    SCOPED_TRACE(c.how);
    const auto group = std::find_if(with_synced.begin(), with_synced.end(), [&](const nlohmann::json& g) {
      return std::any_of(g["photos"].begin(), g["photos"].end(),
                         [&](const nlohmann::json& p) { return p["id"] == c.copy; });
    });
    ASSERT_NE(group, with_synced.end()) << with_synced;
    EXPECT_EQ((*group)["keeper"], c.original);
    EXPECT_EQ((*group)["synced"], nlohmann::json::array({c.copy}));
    EXPECT_EQ((*group)["photos"].size(), 2u);

    EXPECT_EQ(answer_of("remove_duplicates", R"({"ids":[)" + std::to_string(c.copy) + "]}"), nlohmann::json::array());
    EXPECT_TRUE(fs::exists(c.file));
    EXPECT_EQ(value("SELECT missing FROM photos WHERE id = ?1", {c.copy}), 0);
  }
  const std::string all =
      std::to_string(synced.copy) + "," + std::to_string(other.copy) + "," + std::to_string(by_hand.copy);
  EXPECT_EQ(answer_of("remove_duplicates", R"({"ids":[)" + all + "]}"), nlohmann::json::array());
  EXPECT_EQ(log_->calls(), std::vector<platform::RecordedCall>{});
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE missing = 1"), 0);
  // The share marks count the same files as each photo's copy in the sync folder.
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE folder_id = ?1 AND share = ?2", {pics_, index::kShareInMaster}),
            3);
}

}  // namespace
}  // namespace moxel::app
