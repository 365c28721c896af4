/*
 * Checks duplicate detection over a temporary library by calling the worker's turns directly, so
 * that apart from one test no thread or real waiting is involved. The fixture swaps in its own
 * clock and hashing hooks, which log each read before doing the real hashing, and collects the
 * statuses the worker reports. Tests put rows and files in place, run turns, then compare the
 * pause a turn returns, the log, the statuses and the flags in the database. Later tests change
 * rows by SQL between turns to see that the marks follow, also from copies of the database taken
 * in the middle of a turn.
 */
#include "index/duplicates/duplicate_worker.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "core/cloud_waits.hpp"
#include "index/scan/file_keys.hpp"
#include "scan/scan_fixture.hpp"

namespace moxel::index {
namespace {

using namespace std::chrono_literals;

// A worker driven turn by turn on a clock of the test's own.
class DuplicateWorkerTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row(dir_.path().string());
    DuplicateWorkerSeams seams;
    seams.now = [this] { return now_; };
    // The name is logged before on_read_ runs, so a hook that looks at reads_.size() already
    // counts the file in hand. The hook runs before the hashing, which lets a test act while a
    // read is under way.
    seams.quick_key = [this](const std::filesystem::path& path) {
      reads_.push_back(path.filename().string());
      if (on_read_) on_read_();
      return hash_file_quick(path);
    };
    seams.full_hash = [this](const std::filesystem::path& path) {
      // The prefix keeps whole-file hashes apart from quick keys in the one log.
      reads_.push_back("full " + path.filename().string());
      return hash_file_full(path);
    };
    state_ = std::make_shared<DuplicateWorkerState>(
        db(), [this] { return scan_running_; }, [this](const DuplicateStatus& status) { sent_.push_back(status); },
        std::move(seams));
    // Built here and not as a plain member because it needs state_. A test can emplace it again to
    // stand for a new start over the same state.
    worker_.emplace(state_);
  }
  std::int64_t video(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // a row points to the file.
    std::ofstream(path, std::ios::binary) << bytes;
    auto id = add_photo(folder_, path.string(), 1, 1);
    // The row's size is set to the true byte count, since tests compare sizes and byte totals that
    // come from the rows.
    sql("UPDATE photos SET size = " + std::to_string(bytes.size()) + " WHERE id = " + std::to_string(id));
    return id;
  }
  // Three rows of one case, the first made first, so that it is the keeper of their content.
  std::vector<std::int64_t> three_copies(const std::string& name) {
    // Makes rows only and writes no files; the tests that use it set the hashes by SQL. The rising
    // values 100, 101 and 102 keep copy 0 ahead of the others.
    std::vector<std::int64_t> copies;
    copies.reserve(3);
    for (int i = 0; i < 3; ++i)
      copies.push_back(add_photo(folder_, (dir_.path() / (name + std::to_string(i))).string(), 100 + i));
    return copies;
  }
  std::chrono::milliseconds turn() {
    auto pause = worker_->turn();
    now_ += 3s;  // every turn may re-mark and report
    return pause;
  }
  // Empty means the row has no key yet, which differs from the stored text "!unreadable". The row
  // must exist.
  std::optional<std::string> quick_key(std::int64_t id) {
    index::ConnectionGuard guard(db());
    auto stmt = guard->prepare("SELECT quick_key FROM photos WHERE id = ?1");
    EXPECT_TRUE(stmt.ok() && stmt->bind_values({id}).ok() && *stmt->step());
    return stmt->read_opt_text(0).value();
  }

  std::int64_t folder_ = 0;
  std::chrono::steady_clock::time_point now_{};
  bool scan_running_ = false;
  std::vector<std::string> reads_;
  std::function<void()> on_read_;
  std::vector<DuplicateStatus> sent_;
  std::shared_ptr<DuplicateWorkerState> state_;
  // Declared last, so it is destroyed before the state and before the members that the state's
  // callbacks reach through this.
  std::optional<DuplicateWorker> worker_;
};

TEST_F(DuplicateWorkerTest, EqualEndsWithDifferentMiddlesAreNoDuplicates) {
  // Each end fills 64 KiB, so the 1,000 bytes that differ lie outside what the quick key covers.
  // All three files have the same size and ends, and only a whole hash can tell v2 from the
  // others.
  const std::string ends_a(65'536, 'a'), ends_b(65'536, 'b');
  auto first = video("v1.mp4", ends_a + std::string(1000, 'x') + ends_b);
  auto second = video("v2.mp4", ends_a + std::string(1000, 'y') + ends_b);
  auto same = video("v3.mp4", ends_a + std::string(1000, 'x') + ends_b);

  EXPECT_EQ(turn(), 20ms);  // keys only
  EXPECT_EQ(reads_.size(), 3u);
  EXPECT_EQ(quick_key(first), quick_key(second));
  EXPECT_EQ(turn(), 20ms);  // the three colliding keys are hashed whole
  EXPECT_EQ(turn(), 1s);
  EXPECT_EQ(ids("SELECT id FROM photos WHERE dup = 1"), std::vector<std::int64_t>{same});
  // One hash for the files with x in the middle and one for the file with y.
  EXPECT_EQ(value("SELECT count(DISTINCT hash) FROM photos"), 2);
  ASSERT_FALSE(sent_.empty());
  // 132,072 is the size of the one marked copy: 65,536 + 1,000 + 65,536.
  EXPECT_EQ(sent_.back(), (DuplicateStatus{3, 3, 1, 1, 132'072, 1, false, false}));
  (void)second;
}

TEST_F(DuplicateWorkerTest, VanishedVideoBecomesUnreadable) {
  auto id = video("v1.mp4", "bytes");
  // The row stays while its file is gone, so the read fails inside the turn. The failure is stored
  // as a key and counts as done, which keeps the row from staying pending.
  std::filesystem::remove(dir_.path() / "v1.mp4");
  turn();
  EXPECT_EQ(quick_key(id), "!unreadable");
  EXPECT_EQ(duplicate_counts(db())->done, 1);
}

TEST_F(DuplicateWorkerTest, PausingMidPassEndsItAfterTheFileInHand) {
  for (int i = 0; i < 5; ++i) video("v" + std::to_string(i) + ".mp4", "video " + std::to_string(i));
  // Pauses from inside the second read. That file is still finished and its key stored, hence two
  // reads and two keys of five. The hook can stay installed after resuming, because the log then
  // grows from 2 to 3 and the condition is not met again.
  on_read_ = [this] {
    if (reads_.size() == 2) set_duplicate_worker_paused(*state_, true);
  };
  turn();
  EXPECT_EQ(reads_.size(), 2u);
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE quick_key IS NOT NULL"), 2);
  ASSERT_FALSE(sent_.empty());
  EXPECT_TRUE(sent_[0].paused);  // the pause's own report, then the end of the cut-short turn
  EXPECT_FALSE(sent_[0].held);
  for (const auto& status : sent_) EXPECT_TRUE(status.paused);
  EXPECT_TRUE(duplicate_worker_paused(*state_));

  // Idle turns while paused must neither read nor repeat the report, although the clock moves on 3
  // seconds after each.
  const std::size_t sent_while_pausing = sent_.size();
  EXPECT_EQ(turn(), 200ms);
  EXPECT_EQ(turn(), 200ms);
  EXPECT_EQ(reads_.size(), 2u);
  EXPECT_EQ(sent_.size(), sent_while_pausing);

  set_duplicate_worker_paused(*state_, false);
  turn();
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE quick_key IS NULL"), 0);
  EXPECT_FALSE(sent_.back().paused);
}

TEST_F(DuplicateWorkerTest, ScanHoldsTheWorkerWithOneReport) {
  video("v1.mp4", "bytes");
  scan_running_ = true;
  // While a scan runs the worker waits a full second per turn, not the 200 ms it uses when paused
  // or turned off.
  EXPECT_EQ(turn(), 1s);
  EXPECT_EQ(turn(), 1s);
  EXPECT_EQ(turn(), 1s);
  EXPECT_TRUE(reads_.empty());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_TRUE(sent_[0].held);
  // The held report still carries the count of videos, though no file has been read.
  EXPECT_EQ(sent_[0].total, 1);

  scan_running_ = false;
  turn();
  EXPECT_EQ(reads_.size(), 1u);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_FALSE(sent_[1].held);
}

TEST_F(DuplicateWorkerTest, UnchangedStatusIsNotSentAgain) {
  video("v1.mp4", "bytes");
  turn();
  turn();
  turn();
  // The clock moves 3 seconds after each turn, so elapsed time does not hold back a second report;
  // only the unchanged content of the status does.
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(DuplicateWorkerTest, TurnedOffTheWorkerReadsNothingAndShowsEveryCopy) {
  auto a = video("v1.mp4", "same");
  auto b = video("v2.mp4", "same");
  // The flag is set by hand, so a mark exists without any turn having run.
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(b));
  set_duplicate_worker_enabled(*state_, false);
  // Checked before the first turn: the call that turns the worker off has to clear the flags
  // itself.
  EXPECT_EQ(value("SELECT count(*) FROM photos WHERE dup != 0"), 0);
  EXPECT_EQ(turn(), 200ms);
  EXPECT_EQ(turn(), 200ms);
  EXPECT_TRUE(reads_.empty());
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(quick_key(a).has_value());
}

// The marks follow each change of a content's copies, whoever makes it, and come back after a
// run that showed every copy.
TEST_F(DuplicateWorkerTest, TheMarksFollowEachChangedContent) {
  // One change to a marked set of three copies, with the flags expected one turn later. Index 3 in
  // marked stands for the extra row, which starts outside the set.
  struct Case {
    const char* name;
    std::string change;       // run after the three copies were marked; ?K the keeper, ?C the other copies
    std::vector<int> marked;  // of the copies 0, 1, 2
  };
  const std::vector<Case> cases = {
      {"the keeper goes missing", "UPDATE photos SET missing = 1 WHERE id = ?K", {2}},
      {"the keeper is gone", "DELETE FROM photos WHERE id = ?K", {2}},
      {"the keeper's file changed", "UPDATE photos SET hash = 'other' WHERE id = ?K", {2}},
      {"another copy is chosen", "UPDATE photos SET keep_pick = 1 WHERE id = ?C", {0, 2}},
      {"a copy is dated earlier", "UPDATE photos SET taken_at = 5 WHERE id = ?C", {0, 2}},
      {"a copy comes in", "UPDATE photos SET hash = 'same' WHERE id = ?N", {1, 2, 3}},
      {"a run showed every copy", "CLEAR", {1, 2}},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM photos");
    const std::vector<std::int64_t> copies = three_copies(c.name);
    // Has no shared hash at first and a later value than the copies, so when it joins them it
    // becomes a marked copy and the keeper stays.
    const auto lone = add_photo(folder_, (dir_.path() / (c.name + std::string("n"))).string(), 200);
    sql("UPDATE photos SET hash = 'same' WHERE id != " + std::to_string(lone));
    turn();
    // Each case has to start from the same marks, with copy 0 as keeper; otherwise its result
    // would say nothing about the change.
    ASSERT_EQ(ids("SELECT id FROM photos WHERE dup = 1 ORDER BY id"), (std::vector<std::int64_t>{copies[1], copies[2]}))
        << c.name;
    if (c.change == "CLEAR") {
      // No row's hash or date changes here, yet the next turn must bring the marks back.
      ASSERT_TRUE(clear_dup_flags(db()).ok());
    } else {
      std::string change = c.change;
      for (const auto& [mark, id] : {std::pair{"?K", copies[0]}, std::pair{"?C", copies[1]}, std::pair{"?N", lone}}) {
        // Both characters of the mark are replaced by the row's id, at its first occurrence only,
        // so a statement can name each mark once.
        if (const auto at = change.find(mark); at != std::string::npos) change.replace(at, 2, std::to_string(id));
      }
      sql(change);
    }
    turn();
    std::vector<std::int64_t> expected;
    // With "a copy is dated earlier", copy 1 moves from 101 to 5 and comes before copy 0 at 100.
    // Copy 1 becomes the keeper, and copies 0 and 2 are expected to be marked.
    for (int index : c.marked) expected.push_back(index == 3 ? lone : copies[static_cast<std::size_t>(index)]);
    EXPECT_EQ(ids("SELECT id FROM photos WHERE dup = 1 AND missing = 0 ORDER BY id"), expected) << c.name;
  }
}

// A copy that leaves its content, whoever makes it leave, is shown again by the change itself:
// the next turn of the same run finds it shown and the rest of its content marked as before.
TEST_F(DuplicateWorkerTest, ACopyThatLeavesItsContentIsShownAgainInTheSameRun) {
  // Here the changes are a list with a turn after each, so a copy can leave and return as two
  // separate steps.
  struct Case {
    const char* name;
    std::vector<std::string> changes;  // each followed by a turn; ?K the keeper, ?C and ?D its copies
    std::vector<int> marked;           // of the copies 0 (the keeper), 1 and 2
  };
  const std::vector<Case> cases = {
      {"its hash is cleared", {"UPDATE photos SET hash = NULL WHERE id = ?C"}, {2}},
      {"its file is keyed as unreadable",
       {"UPDATE photos SET quick_key = '!unreadable', hash = NULL WHERE id = ?C"},
       {2}},
      {"its hash changed", {"UPDATE photos SET hash = 'other' WHERE id = ?C"}, {2}},
      {"it went missing", {"UPDATE photos SET missing = 1 WHERE id = ?C"}, {2}},
      {"the others were deleted", {"DELETE FROM photos WHERE id IN (?K, ?D)"}, {}},
      {"it went missing and came back",
       {"UPDATE photos SET missing = 1 WHERE id = ?C", "UPDATE photos SET missing = 0 WHERE id = ?C"},
       {1, 2}},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM photos");
    const std::vector<std::int64_t> copies = three_copies(c.name);
    sql("UPDATE photos SET hash = 'same'");
    turn();
    ASSERT_EQ(ids("SELECT id FROM photos WHERE dup = 1 ORDER BY id"), (std::vector<std::int64_t>{copies[1], copies[2]}))
        << c.name;
    // Taken by value because the marks are replaced in place and the cases are const.
    for (std::string change : c.changes) {
      for (const auto& [mark, id] :
           {std::pair{"?K", copies[0]}, std::pair{"?C", copies[1]}, std::pair{"?D", copies[2]}}) {
        if (const auto at = change.find(mark); at != std::string::npos) change.replace(at, 2, std::to_string(id));
      }
      sql(change);
      turn();
    }
    std::vector<std::int64_t> expected;
    for (int index : c.marked) expected.push_back(copies[static_cast<std::size_t>(index)]);
    // Missing rows are not filtered out, so a copy that went missing must have lost its flag and
    // not merely be hidden.
    EXPECT_EQ(ids("SELECT id FROM photos WHERE dup = 1 ORDER BY id"), expected) << c.name;
    // The count kept for the set must agree with the flags themselves, down to 0 when a single
    // copy is left.
    EXPECT_EQ(value("SELECT marked FROM duplicate_sets"), static_cast<std::int64_t>(expected.size())) << c.name;
  }
}

// Takes the library's file as a run killed at that point would leave it, before each statement the
// main connection prepares.
struct KilledRunSnapshots {
  static inline sqlite3* connection = nullptr;
  static inline std::filesystem::path library, folder;
  static inline int taken = 0;
  static void take(sqlite3* db, std::string_view) {
    // Statements of other connections are ignored, so the snapshots follow the one connection
    // chosen by the test.
    if (db != connection) return;
    // Numbering starts at 1 and each snapshot gets its own folder, because copy_file fails when
    // the target exists. Taking must be set back to 0 only with an empty target folder.
    const auto copy = folder / std::to_string(++taken) / "moxel.db";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(library, copy);
    // In WAL mode committed pages may still be in the log alone, so it is copied along under the
    // name SQLite looks for beside the database. SQLite rebuilds its shared-memory index on
    // opening, and log frames without a commit are ignored.
    if (std::filesystem::exists(library.string() + "-wal"))
      std::filesystem::copy_file(library.string() + "-wal", copy.string() + "-wal");
  }
};

// A marking ended at any point, as by a kill, leaves its content listed or marked: the next start
// marks it whole.
TEST_F(DuplicateWorkerTest, AMarkingEndedAtAnyPointIsFinishedByTheNextStart) {
  const std::vector<std::int64_t> copies = three_copies("");
  sql("UPDATE photos SET hash = 'same'");
  {
    // The guard is needed just to read the raw handle, and is released before the turn uses the
    // library.
    index::ConnectionGuard guard(db());
    KilledRunSnapshots::connection = guard->raw();
  }
  KilledRunSnapshots::library = file();
  KilledRunSnapshots::folder = dir_.path() / "left";
  KilledRunSnapshots::taken = 0;
  observe_prepared_statements(&KilledRunSnapshots::take);
  turn();
  // Unhooked right after the turn, so that the checks below add no snapshots of a finished
  // marking.
  observe_prepared_statements(nullptr);
  const std::vector<std::int64_t> marked{copies[1], copies[2]};
  ASSERT_EQ(ids("SELECT id FROM photos WHERE dup = 1 ORDER BY id"), marked);
  // Without a snapshot the loop below would run zero times and the test would pass without
  // checking anything.
  ASSERT_GT(KilledRunSnapshots::taken, 0);

  for (int point = 1; point <= KilledRunSnapshots::taken; ++point) {
    auto left = open_library_db((KilledRunSnapshots::folder / std::to_string(point) / "moxel.db").string());
    ASSERT_TRUE(left.ok()) << left.error().detail();
    // A fresh state with empty callbacks and seams: the marking must work without a scan check or
    // anyone to report to.
    DuplicateWorker next_start(std::make_shared<DuplicateWorkerState>(*left, nullptr, nullptr, DuplicateWorkerSeams{}));
    // A single turn has to be enough, whichever statement the snapshot was taken before.
    next_start.turn();
    index::ConnectionGuard guard(*left);
    auto rows = query_i64_column(guard.connection(), "SELECT id FROM photos WHERE dup = 1 ORDER BY id");
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(*rows, marked) << "killed before statement " << point;
  }
}

// A start over a library whose contents are all marked names none of them again: nothing is
// re-marked, and no pick or tag of a copy moves.
TEST_F(DuplicateWorkerTest, AStartOverAMarkedLibraryMarksNothingAgain) {
  for (int content = 0; content < 100; ++content) {
    for (int i = 0; i < 2; ++i) {
      const auto id =
          add_photo(folder_, (dir_.path() / (std::to_string(content) + "-" + std::to_string(i))).string(), 100 + i);
      sql("UPDATE photos SET hash = 'h" + std::to_string(1000 + content) + "' WHERE id = " + std::to_string(id));
    }
  }
  // The marking of 100 contents may take several turns, so turns run until the list is empty. The
  // limit of 10 makes a list that never empties fail the checks below instead of looping forever.
  for (int i = 0; i < 10 && value("SELECT count(*) FROM duplicate_remarks") > 0; ++i) turn();
  ASSERT_EQ(value("SELECT count(*) FROM photos WHERE dup = 1"), 100);
  ASSERT_EQ(value("SELECT count(*) FROM duplicate_remarks"), 0);
  const auto copy = ids("SELECT id FROM photos WHERE dup = 1 AND hash = 'h1000'");
  ASSERT_EQ(copy.size(), 1u);
  // The tag goes on the marked copy and not on its keeper, so a needless re-marking would show as
  // a tag that has moved.
  sql("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(copy[0]) + ", 'later')");

  // Replaces the worker over the same state and library, which stands for a new start.
  worker_.emplace(state_);
  turn();
  EXPECT_EQ(value("SELECT count(*) FROM duplicate_remarks"), 0);
  EXPECT_EQ(ids("SELECT photo_id FROM user_tags WHERE tag = 'later'"), copy);
}

TEST_F(DuplicateWorkerTest, DroppingTheControlEndsTheThread) {
  video("v1.mp4", "bytes");
  std::promise<void> reported;
  std::once_flag once;
  DuplicateWorkerSeams seams;
  // Yields instead of sleeping, so the worker's pauses take no real time.
  seams.sleep = [](std::chrono::milliseconds) { std::this_thread::yield(); };
  // The callback runs on the worker's thread and may be called more than once, while setting a
  // promise twice throws; hence the once flag. Both are captured by reference and declared before
  // control, so they outlive it.
  auto control = start_duplicate_worker(
      db(), [] { return false; }, [&](const DuplicateStatus&) { std::call_once(once, [&] { reported.set_value(); }); },
      std::move(seams));
  reported.get_future().wait();
  control.reset();
  EXPECT_TRUE(quick_key(value("SELECT id FROM photos")).has_value());
}

// The hasher holds one cloud guard over its whole read of a placeholder (head and tail), so the
// download is listed while the read is under way and counted once when it ends.
TEST_F(DuplicateWorkerTest, APlaceholderIsListedAsACloudWaitWhileItsKeyIsRead) {
  std::filesystem::create_directories(dir_.path() / "OneDrive");
  const auto path = dir_.path() / "OneDrive" / "clip.mp4";
  std::ofstream{path}.close();
  std::filesystem::resize_file(path, 300'000);  // sparse: read as zeros, no blocks on disk
  const auto id = add_photo(folder_, path.string(), 1, 1);
  sql("UPDATE photos SET size = 300000 WHERE id = " + std::to_string(id));
  core::CloudFileRules rules = core::folder_name_cloud_rules();
  // Limited to this one path, and true only while its blocks are not on disk, so no other file
  // counts as a placeholder.
  rules.online_only = [path](const std::filesystem::path& p) { return p == path && core::blocks_not_on_disk(p); };
  core::install_cloud_file_rules(rules);
  // The counters are shared by the whole process, so the test compares differences and not
  // absolute values.
  const auto before = core::cloud_wait_snapshot(core::cloud_waits());
  std::vector<core::CloudWaitItem> during;
  // Runs before the hashing function is called, so the wait must already be listed by the time the
  // worker asks for the key.
  on_read_ = [&] { during = core::cloud_wait_snapshot(core::cloud_waits()).items; };
  turn();
  // The rules are global, so they are put back before the first ASSERT, which could leave the test
  // early and pass them on to later tests.
  core::install_cloud_file_rules(core::folder_name_cloud_rules());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].name, "clip.mp4");
  EXPECT_EQ(during[0].provider, "onedrive");
  EXPECT_EQ(during[0].size, 300'000u);
  const auto after = core::cloud_wait_snapshot(core::cloud_waits());
  EXPECT_EQ(after.started, before.started + 1);
  EXPECT_EQ(after.finished, before.finished + 1);
  // The whole size is counted, 300,000 bytes, although the key needs only the head and tail.
  EXPECT_EQ(after.bytes_finished, before.bytes_finished + 300'000);
  EXPECT_EQ(after.waiting, before.waiting);
}

}  // namespace
}  // namespace moxel::index
