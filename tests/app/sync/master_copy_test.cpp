/*
 * Tests the copying of library photos into a sync folder, on a real library and real files in a
 * temporary folder. The fixture writes each photo's file and its row directly, and a test then
 * chooses the sync folder and lets the photo folder feed it. Runs start either through
 * copy_to_master, whose result arrives as an event the sink waits for, or through run_master_copy,
 * which returns its report to the caller. A run that cannot go on is reported as paused, whereas
 * an original that cannot be read counts as one failure and the other photos are still copied.
 */
#include "test_services.hpp"
#include "app/sync/master_copy.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/runtime/event_sink.hpp"
#include "core/working_registry.hpp"
#include "index/library_folders.hpp"
#include "index/master_folder.hpp"
#include "index/share_marks.hpp"
#include "library_test_state.hpp"
#include "support/fifos.hpp"
#include "support/temp_folder.hpp"
#include "test_event_sinks.hpp"
#include "test_files.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using test_events::WaitingSink;
using test_files::files_below;
using test_files::read_all;

class MasterCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = dispatch::library_test_state(dir);
    ASSERT_TRUE(state);
    sink = std::make_shared<WaitingSink>();
    // The sink has to be in place before a run starts, since the tests pass state->events on to
    // copy_to_master and wait on this same object.
    state->events = sink;
    copy = std::make_shared<MasterCopy>();
    fs::create_directories(dir / "Photos");
    fs::create_directories(dir / "Sync");
    auto id = test_support::add_library_folder(*state->library, (dir / "Photos").string());
    ASSERT_TRUE(id.ok());
    folder_id = *id;
  }
  // Writes the bytes below Photos and inserts a matching row without any scan, then returns the
  // row's id. A name with a folder in it needs that folder to exist already, because opening the
  // stream does not create it. With the default share of 0 the photo waits to be copied once its
  // folder feeds the sync folder.
  std::int64_t photo(const std::string& name, const std::string& bytes, std::optional<std::int64_t> taken,
                     std::int64_t share = 0) {
    const fs::path path = dir / "Photos" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    index::ConnectionGuard guard(*state->library);
    EXPECT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, share) VALUES (?1, ?2, "
                              "?3, 1, ?4, 0, ?5)",
                              {folder_id, path.string(), static_cast<std::int64_t>(bytes.size()), taken, share})
                    .ok());
    // The guard is still held here, so the id belongs to the row just inserted on this connection.
    return guard->last_insert_rowid();
  }
  std::int64_t value(const std::string& sql) {
    index::ConnectionGuard guard(*state->library);
    // Answers -1 when the query gives no value, which none of the expected counts equals, so a
    // failed query cannot pass as a result.
    return index::query_i64(guard.connection(), sql).value_or(-1);
  }

  // Must stay above `dir`, whose initializer reads it. Members are destroyed in reverse order, so
  // the folder also outlives the state kept inside it.
  test_support::TempFolder folder{"sync"};
  fs::path dir = folder.path();
  std::shared_ptr<TestServices> state;
  std::shared_ptr<MasterCopy> copy;
  std::shared_ptr<WaitingSink> sink;
  std::int64_t folder_id = 0;
};

TEST_F(MasterCopyTest, WithoutASyncFolderTheRunPausesAndSaysWhy) {
  // Starting succeeds even though no sync folder is set. The obstacle turns up afterwards, as the
  // paused reason of the finished run, and is also kept as the last run in the status.
  ASSERT_TRUE(copy_to_master({state->library, state->tracker, state->events}, *copy).ok());
  auto done = sink->wait_for_nth("master-copy-done", 1);
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(R"("paused":"there is no sync folder")"), std::string::npos) << *done;
  auto status = load_master_status(*state->library, copy->flag);
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(status->last);
  EXPECT_EQ(status->last->paused, "there is no sync folder");
  // Read right after the event without another wait, so this relies on the run flag being down by
  // the time "master-copy-done" is sent.
  EXPECT_FALSE(status->running);
}

TEST_F(MasterCopyTest, CopiesEachWaitingPhotoOnceFiledByDateAndNeverAPrivateOne) {
  // 1'700'000'000 seconds is 2023-11-14 22:13:20 UTC, and the copy is filed under 2023/2023-11-14.
  // The photo without a date goes to Undated instead.
  const auto dated = photo("a.jpg", "alpha", 1'700'000'000);
  const auto undated = photo("b.jpg", "beta", std::nullopt);
  photo("secret.jpg", "private", 1'700'000'000, index::kSharePrivate);
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_sync_subfolder_db(*state->library, "Family/Copies").ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  // Three photos were added, but the private one does not count as waiting.
  EXPECT_EQ(index::share_counts_db(*state->library)->unsynced, 2);

  ASSERT_TRUE(copy_to_master({state->library, state->tracker, state->events}, *copy).ok());
  auto done = sink->wait_for_nth("master-copy-done", 1);
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(R"("copied":2,"already":0,"failed":0,"paused":null)"), std::string::npos) << *done;
  const fs::path root = dir / "Sync" / "Family" / "Copies";
  // The comparison covers the whole tree, so it also proves that secret.jpg is absent. Besides the
  // two photos there is the run's own marker file.
  EXPECT_EQ(files_below(root), (std::vector<std::string>{".moxel-sync", "2023/2023-11-14/a.jpg", "Undated/b.jpg"}));
  EXPECT_EQ(read_all(root / "2023/2023-11-14/a.jpg"), "alpha");
  EXPECT_EQ(value("SELECT share FROM photos WHERE id = " + std::to_string(dated)), index::kShareInMaster);
  EXPECT_EQ(value("SELECT share FROM photos WHERE id = " + std::to_string(undated)), index::kShareInMaster);
  EXPECT_EQ(value("SELECT COUNT(*) FROM master_log WHERE outcome = 'copied'"), 2);
  // Each photo, as its copy begins, is the live item the front end shows.
  ASSERT_EQ(sink->count("analysis-latest"), 2u);
  for (std::size_t n : {1u, 2u}) {
    const auto latest = sink->wait_for_nth("analysis-latest", n);
    ASSERT_TRUE(latest);
    // Photos are taken in order of their ids, so the first event belongs to the smaller one. The
    // comma after the number in the search keeps id 1 from matching 12.
    const std::int64_t id = n == 1 ? std::min(dated, undated) : std::max(dated, undated);
    EXPECT_NE(latest->find("\"id\":" + std::to_string(id) + ","), std::string::npos) << *latest;
    EXPECT_NE(latest->find("\"folder\":\"" + (dir / "Photos").string() + "\""), std::string::npos) << *latest;
  }
  // The marker holds one line per copied photo, with the destination written relative to the sync
  // subfolder.
  const std::string marker = read_all(root / ".moxel-sync");
  EXPECT_NE(marker.find(R"("dest":"2023/2023-11-14/a.jpg")"), std::string::npos) << marker;
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 2);

  // A second run finds nothing new.
  ASSERT_TRUE(copy_to_master({state->library, state->tracker, state->events}, *copy).ok());
  // The first run's event is still in the sink, so the second has to be asked for by number;
  // waiting by name alone could return the old one at once.
  done = sink->wait_for_nth("master-copy-done", 2);
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(R"("copied":0,"already":0,"failed":0,"paused":null)"), std::string::npos) << *done;
  EXPECT_EQ(files_below(root).size(), 3u);
  auto status = load_master_status(*state->library, copy->flag);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->pending, 0);
}

TEST_F(MasterCopyTest, ABusyCopyIsRefusedByNameAndAStopPausesTheRun) {
  photo("a.jpg", "alpha", 1'700'000'000);
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  // Raises the flag by hand to stand for a run in progress, which makes the refusal certain
  // without having to time two real runs.
  ASSERT_TRUE(index::run_flag_try_start(copy->flag));
  auto refused = copy_to_master({state->library, state->tracker, state->events}, *copy);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(core::user_message(refused.error()), "a sync into the sync folder is already running");
  std::atomic<bool> stop{true};
  // Called directly, the run works although the flag is up, so the refusal comes from
  // copy_to_master and not from here. Because stop is set beforehand nothing is copied, and the
  // photo is still waiting afterwards.
  auto report = run_master_copy(*state->library, stop, nullptr);
  index::run_flag_finish(copy->flag);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->paused, "stopped");
  EXPECT_EQ(report->copied, 0u);
  EXPECT_EQ(index::share_counts_db(*state->library)->unsynced, 1);

  fs::remove_all(dir / "Sync");
  // The same variable is used again, so it is cleared to keep the earlier stop from being the
  // reason for this pause.
  stop = false;
  report = run_master_copy(*state->library, stop, nullptr);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->paused, "the sync folder cannot be reached");
}

TEST_F(MasterCopyTest, UnreadableOriginalsAreFailuresAndTheRunGoesOn) {
  photo("gone.jpg", "x", 1'700'000'000);
  photo("ok.jpg", "fine", 1'700'000'000);
  // The row stays while its file goes, so the photo is still picked for copying and fails when its
  // original is read.
  fs::remove(dir / "Photos" / "gone.jpg");
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  std::atomic<bool> stop{false};
  auto report = run_master_copy(*state->library, stop, nullptr);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->copied, 1u);
  ASSERT_EQ(report->problems.size(), 1u);
  // A problem starts with the file name alone, followed by the reason in brackets. The failure is
  // also written to master_log.
  EXPECT_EQ(report->problems[0], "gone.jpg: cannot read the original (the file is not there any more)");
  EXPECT_EQ(value("SELECT COUNT(*) FROM master_log WHERE outcome = 'failed'"), 1);
}

// While a file is copied it is the copy's item in the working registry, which the activity feed
// shows; the entry goes with the copy, also when the copy fails.
TEST_F(MasterCopyTest, TheFileBeingCopiedIsTheCopysWorkingItem) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool readable;
  };
  // The sizes differ so that the byte count checked below is that of the current file. The last
  // case loses its file before the run and so covers the failing path.
  const Case cases[] = {{"big.jpg", 3'000'000, true}, {"clip.mp4", 10, true}, {"gone.jpg", 7, false}};
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  for (const auto& c : cases) {
    photo(c.name, std::string(c.bytes, 'x'), 1'700'000'000);
    if (!c.readable) fs::remove(dir / "Photos" / c.name);
    std::vector<core::WorkingInfo> seen;
    std::atomic<bool> stop{false};
    // The callback runs while the copy is under way, which is the time to look for the working
    // item. The progress value itself is not needed.
    auto report = run_master_copy(*state->library, stop, [&](const SyncProgress&) {
      if (auto info = core::working_find(core::working_registry(), core::WorkingKind::MasterCopy))
        seen.push_back(*info);
    });
    ASSERT_TRUE(report.ok()) << c.name;
    // Each round adds one photo, and those of earlier rounds have already been copied, so exactly
    // one is handled.
    EXPECT_EQ(report->copied + report->failed, 1u) << c.name;
    // For the missing file the test does not demand that an item was seen; it just requires,
    // below, that none remains after the run.
    if (c.readable) {
      ASSERT_FALSE(seen.empty()) << c.name;
      EXPECT_EQ(seen.front().name, c.name);
      EXPECT_EQ(seen.front().bytes, c.bytes);
    }
    EXPECT_FALSE(core::working_find(core::working_registry(), core::WorkingKind::MasterCopy)) << c.name;
  }
}

// An original swapped for a FIFO is a failure of its run, which ends by itself; the next run copies.
TEST_F(MasterCopyTest, AnOriginalSwappedForAFifoIsAFailureAndTheRunEnds) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a copy
  // that opened the original that way would hang. The runs therefore go through this helper.
  test_support::Fifos fifos;
  photo("swapped.jpg", "photo bytes", 1'700'000'000);
  fifos.make(dir / "Photos" / "swapped.jpg");
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  std::atomic<bool> stop{false};
  auto report = fifos.answer_of([&] { return run_master_copy(*state->library, stop, nullptr); });
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->copied, 0u);
  ASSERT_EQ(report->problems.size(), 1u);
  // Just the start of the sentence is compared, which leaves the reason in brackets open.
  EXPECT_TRUE(report->problems[0].starts_with("swapped.jpg: cannot read the original (")) << report->problems[0];

  // The FIFO is still in place during this second run, so the check shows that it does not keep a
  // later photo from being copied.
  photo("later.jpg", "later bytes", 1'700'000'000);
  auto next = fifos.answer_of([&] { return run_master_copy(*state->library, stop, nullptr); });
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->copied, 1u);
}

// Only a file of the library reaches the sync folder: one swapped for a link to a file elsewhere,
// or whose folder was swapped so, is a failure of its own and nothing from outside is copied.
TEST_F(MasterCopyTest, AnOriginalThatIsNoFileOfTheLibraryNowIsAFailure) {
  const fs::path outside = dir / "elsewhere";
  fs::create_directories(outside / "sub");
  fs::create_directories(dir / "Photos" / "sub");
  // The outside files have the names of the library files but a text of their own, so a copy taken
  // through a link can be recognised by its content.
  for (const fs::path& file : {outside / "link.jpg", outside / "sub" / "near.jpg"})
    std::ofstream(file, std::ios::binary) << "FROM-ELSEWHERE";
  photo("link.jpg", "library bytes", 1'700'000'000);
  photo("sub/near.jpg", "library bytes", 1'700'000'000);
  photo("kept.jpg", "kept", 1'700'000'000);
  // Two kinds of swap, made after the rows exist. link.jpg becomes a link itself, while near.jpg
  // stays a regular file whose parent folder is now a link, which a look at the file alone would
  // not reveal.
  fs::remove(dir / "Photos" / "link.jpg");
  fs::create_symlink(outside / "link.jpg", dir / "Photos" / "link.jpg");
  fs::rename(dir / "Photos" / "sub", dir / "sub-away");
  fs::create_directory_symlink(outside / "sub", dir / "Photos" / "sub");
  ASSERT_TRUE(
      index::set_master_folder_db(*state->library, *test_support::checked_folder((dir / "Sync").string())).ok());
  ASSERT_TRUE(index::set_folder_feeds_db(*state->library, folder_id, true).ok());
  std::atomic<bool> stop{false};
  auto report = run_master_copy(*state->library, stop, nullptr);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->failed, 2u);
  EXPECT_EQ(report->copied, 1u);
  ASSERT_EQ(report->problems.size(), 2u);
  EXPECT_TRUE(report->problems[0].starts_with("link.jpg: cannot read the original (")) << report->problems[0];
  EXPECT_TRUE(report->problems[1].starts_with("near.jpg: cannot read the original (")) << report->problems[1];
  std::vector<std::string> photos;
  // Searches every file below the sync folder for the outside text, the marker included, and then
  // expects kept.jpg as the sole photo there.
  for (const std::string& synced : files_below(dir / "Sync")) {
    EXPECT_EQ(read_all(dir / "Sync" / synced).find("FROM-ELSEWHERE"), std::string::npos) << synced;
    if (fs::path(synced).extension() == ".jpg") photos.push_back(fs::path(synced).filename().string());
  }
  EXPECT_EQ(photos, std::vector<std::string>{"kept.jpg"});
}

}  // namespace
}  // namespace moxel::app
