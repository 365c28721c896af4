/*
 * Starts the duplicate worker over a real library database and checks what it announces and what
 * it has already changed when the start call returns. The fixture stores one folder and one photo
 * row, and writes no picture file for it. Each test starts the worker with a fresh flag, the
 * fixture's sink and tracker, and a last argument that picks the mode. The first test reads the
 * result from the sink, the second from the photos table and the returned control.
 */
#include "app/duplicates/duplicate_setup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/clock.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

class SetupEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& json) override {
    std::lock_guard lock(events_mutex);
    events.emplace_back(std::string(name), json);
    arrived.notify_all();
  }
  std::pair<std::string, std::string> first() {
    std::unique_lock lock(events_mutex);
    // The condition also covers an event that came before the wait began. With no event at all
    // this waits without limit.
    arrived.wait(lock, [this] { return !events.empty(); });
    return events.front();
  }
  std::mutex events_mutex;  // guards events
  std::condition_variable arrived;
  std::vector<std::pair<std::string, std::string>> events;
};

class DuplicateSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = index::open_library_db((dir_ / "moxel.db").string());
    ASSERT_TRUE(db);
    library_ = std::make_shared<index::LibraryDb>(std::move(*db));
    index::ConnectionGuard guard(*library_);
    // The photo row below names this folder as id 1, so it has to be the first row of a new
    // library.
    ASSERT_TRUE(guard->execute("INSERT INTO folders(path) VALUES ('/pics')").ok());
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, kind, quick_key) "
                              "VALUES (1, '/pics/a.jpg', 7, 1, 0, '!cloud')")
                    .ok());
  }

  test_support::TempFolder temp_{"dupes-setup"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<core::ActivityTracker> tracker_ =
      std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0);
  std::shared_ptr<SetupEvents> sink_ = std::make_shared<SetupEvents>();
};

TEST_F(DuplicateSetupTest, StatusGoesOutAsTheDuplicateStatusEvent) {
  auto control = start_duplicate_worker(library_, std::make_shared<std::atomic<bool>>(false), sink_, tracker_, false);
  auto [name, json] = sink_->first();
  EXPECT_EQ(name, "duplicate-status");
  EXPECT_EQ(
      json,
      R"({"done":1,"total":1,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})");
}

TEST_F(DuplicateSetupTest, ScreenSaverModeClearsTheMarksBeforeTheWorkerRuns) {
  {
    // The guard ends with this block, before the worker is started on the same library.
    index::ConnectionGuard guard(*library_);
    ASSERT_TRUE(guard->execute("UPDATE photos SET dup = 1").ok());
  }
  auto control = start_duplicate_worker(library_, std::make_shared<std::atomic<bool>>(false), sink_, tracker_, true);
  index::ConnectionGuard guard(*library_);
  // Nothing waits for the worker here: the marks must be gone by the time the start call returns.
  EXPECT_EQ(index::query_i64(guard.connection(), "SELECT count(*) FROM photos WHERE dup != 0").value(), 0);
  EXPECT_FALSE(control->state().enabled.load());
}

}  // namespace
}  // namespace moxel::app
