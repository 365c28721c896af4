/*
 * Sends the duplicate_status command through the dispatch handler and compares the whole JSON
 * answer, so a renamed, reordered or added field fails too. The fixture opens a fresh library with
 * one folder and one video row, which gives the total of 1 both tests expect. A test first puts
 * what it needs into the shared state, then asks for the status; the helper provides that state to
 * the service slot before it builds the handler.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "core/clock.hpp"
#include "index/duplicates/duplicate_worker.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

class DuplicateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = index::open_library_db((dir_ / "moxel.db").string());
    ASSERT_TRUE(db);
    state_->library = std::make_shared<index::LibraryDb>(std::move(*db));
    state_->tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0);
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute("INSERT INTO folders(path) VALUES ('/pics')").ok());
    // The folder inserted just before is the first row of a new table, so its id is 1.
    ASSERT_TRUE(
        guard->execute("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, '/pics/a.mp4', 7, 1, 1)")
            .ok());
  }

  CommandAnswer duplicate_status() {
    provide_state_services(slot_, state_);
    auto handler = make_dispatch_handler(slot_);
    auto [respond, future] = make_command_responder();
    // handle only reports that the command was taken; the answer itself arrives through the
    // future, and get waits for it.
    EXPECT_TRUE(handler->handle(CommandCall{"duplicate_status", "{}", {}}, respond));
    return future.get();
  }

  // Order matters: dir_ is initialised from temp_, and members are destroyed in reverse, so slot_
  // and state_ go before the folder the database lies in.
  test_support::TempFolder temp_{"dupes-cmd"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_ = std::make_shared<TestServices>();
  Services slot_;
};

// With no duplicate_worker in the state the command still answers 200: the counts come from the
// library, and paused and held read false.
TEST_F(DuplicateCommandsTest, CountsWithoutAWorker) {
  auto answer = duplicate_status();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.json,
      R"({"done":0,"total":1,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})");
}

TEST_F(DuplicateCommandsTest, PausedSwitchOfTheWorker) {
  // The worker holds still: paused before its thread takes a turn, so the video stays unkeyed.
  auto shared = std::make_shared<index::DuplicateWorkerState>(
      *state_->library, [] { return false; }, nullptr, index::DuplicateWorkerSeams{});
  index::set_duplicate_worker_paused(*shared, true);
  // Only now can the command see a worker. The counts match the test without one, and paused alone
  // turns true.
  state_->duplicate_worker = std::make_shared<index::DuplicateWorkerControl>(shared);
  EXPECT_EQ(duplicate_status().json,
            R"({"done":0,"total":1,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":true,"held":false})");
}

}  // namespace
}  // namespace moxel::app::dispatch
