#include <gtest/gtest.h>

#include <thread>

#include "index/library_db.hpp"
#include "index/photo_listings.hpp"
#include "index/undo/undo_journal.hpp"
#include "index/undo/undo_journal_hook.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::LibraryTest;
using testing::TempDir;

// Puts the undo journal's own installer back, so the tests after this one open libraries with undo.
struct DefaultInstallerGuard {
  DefaultInstallerGuard() = default;
  DefaultInstallerGuard(const DefaultInstallerGuard&) = delete;
  DefaultInstallerGuard& operator=(const DefaultInstallerGuard&) = delete;
  ~DefaultInstallerGuard() { set_undo_journal_installer(undo_journal_installer()); }
};

TEST_F(LibraryTest, NewFileIsAtTheCurrentSchemaInWalMode) {
  EXPECT_EQ(value("PRAGMA user_version"), kLibrarySchemaVersion);
  index::ConnectionGuard guard(db());
  auto mode = guard->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(*mode->read_text(0), "wal");
}

TEST_F(LibraryTest, ReaderServesLookUpsAndSettingsRoundTrip) {
  EXPECT_TRUE(db().has_reader());
  EXPECT_EQ(*get_setting(db(), core::kWorkEffort), std::nullopt);
  ASSERT_TRUE(set_setting(db(), core::kWorkEffort, "2").ok());
  ASSERT_TRUE(set_setting(db(), core::kWorkEffort, "4").ok());
  EXPECT_EQ(*get_setting(db(), core::kWorkEffort), "4");
  EXPECT_EQ(value("SELECT COUNT(*) FROM settings WHERE key = 'work.effort'"), 1);
}

// The listing cache and the day counts belong to the main connection's lock: the analysis refuses
// a use without the guard in scope, and the run-time check stops the test build where a use gets
// past it.
TEST_F(LibraryTest, TheKeptListingsAreReachedOnlyUnderTheMainLock) {
  {
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(db().main_held_here());
    db().listing_cache();
    db().visible_days();
  }
  EXPECT_FALSE(db().main_held_here());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Reached past the analysis on purpose, as a caller it cannot see into would.
  const auto unguarded = [this]() MOXEL_NO_THREAD_SAFETY_ANALYSIS {
    db().listing_cache();
    db().visible_days();
  };
  EXPECT_DEATH(unguarded(), "held_here");
}

// A guard is the lock of the thread that made it: the connection reached from another thread is a
// broken contract that stops the test build.
TEST_F(LibraryTest, AConnectionIsReachedOnlyOnTheThreadThatHoldsItsGuard) {
  index::ConnectionGuard guard(db());
  EXPECT_FALSE(guard->in_transaction());
  EXPECT_TRUE(db().main_held_here());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&guard] { (void)guard.connection(); }).join(), "held_here");
}

// The read-only connection has a lock of its own: a reader's guard leaves the main connection free.
TEST_F(LibraryTest, TheReadersGuardLeavesTheMainConnectionFree) {
  if (!db().has_reader()) GTEST_SKIP() << "this library has no read-only connection";
  index::ConnectionGuard reader(db(), index::ConnectionGuard::Reader{});
  EXPECT_FALSE(db().main_held_here());
  index::ConnectionGuard main(db());
  EXPECT_TRUE(db().main_held_here());
}

TEST(LibraryOpen, ReopeningKeepsDataAndTurnsTheSwitchOff) {
  TempDir dir;
  const std::string file = (dir.path() / "moxel.db").string();
  {
    auto db = open_library_db(file);
    ASSERT_TRUE(db.ok());
    EXPECT_FALSE(db->show_hidden());
    db->set_show_hidden(true);
    ASSERT_TRUE(set_setting(*db, core::SettingKey{"k"}, "v").ok());
  }
  auto db = open_library_db(file);
  ASSERT_TRUE(db.ok());
  EXPECT_FALSE(db->show_hidden());
  EXPECT_EQ(*get_setting(*db, core::SettingKey{"k"}), "v");
}

TEST(LibraryOpen, ClonesShareTheSwitch) {
  TempDir dir;
  auto db = open_library_db((dir.path() / "moxel.db").string());
  ASSERT_TRUE(db.ok());
  LibraryDb copy = *db;
  copy.set_show_hidden(true);
  EXPECT_TRUE(db->show_hidden());
}

TEST(LibraryOpen, LookUpsFallBackToTheMainConnectionWhenTheReaderFails) {
  // An in-memory library's reader is a second, empty database: every look-up there fails.
  auto db = open_library_db(":memory:");
  ASSERT_TRUE(db.ok()) << db.error().detail();
  {
    index::ConnectionGuard guard(*db);
    testing::exec(guard.connection(),
                  "INSERT INTO folders(id, path) VALUES (1, '/p');"
                  "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (7, 1, '/p/a.jpg', 1, 2)");
  }
  auto row = photo_by_id(*db, 7);
  ASSERT_TRUE(row.ok()) << row.error().detail();
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->path, "/p/a.jpg");
  EXPECT_EQ(*photo_by_id(*db, 8), std::nullopt);
}

TEST(LibraryOpen, UndoInstallerRunsOnTheMainConnectionAtEveryOpen) {
  TempDir dir;
  const std::string file = (dir.path() / "moxel.db").string();
  int calls = 0;
  // The history is opaque here: an aliasing pointer stands in for the journal's own state.
  auto owner = std::make_shared<int>(7);
  std::shared_ptr<UndoHistory> history(owner, reinterpret_cast<UndoHistory*>(owner.get()));
  DefaultInstallerGuard restore;
  set_undo_journal_installer([&](Connection& main) -> core::Result<std::shared_ptr<UndoHistory>> {
    ++calls;
    // It runs after the TEMP tables exist.
    auto temp = query_i64(main, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'filter_state'");
    EXPECT_TRUE(temp.ok() && *temp == 1);
    return history;
  });
  {
    auto db = open_library_db(file);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db->undo_history(), history);
  }
  set_undo_journal_installer([](Connection&) -> core::Result<std::shared_ptr<UndoHistory>> {
    return core::db_error("undo: there is no table picks");
  });
  auto refused = open_library_db(file);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "undo: there is no table picks");
  set_undo_journal_installer({});
  auto plain = open_library_db(file);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->undo_history(), nullptr);
  EXPECT_EQ(calls, 1);
}

TEST_F(LibraryTest, FailedOperationInATransactionLeavesNothingAndTheNextWorks) {
  {
    index::ConnectionGuard guard(db());
    auto tx = Transaction::begin(guard.connection());
    ASSERT_TRUE(guard->execute("INSERT INTO settings(key, value) VALUES ('a', '1')").ok());
    ASSERT_FALSE(guard->execute("INSERT INTO settings(key, value) VALUES ('b', NULL)").ok());
  }
  EXPECT_EQ(*get_setting(db(), core::SettingKey{"a"}), std::nullopt);
  EXPECT_TRUE(set_setting(db(), core::SettingKey{"a"}, "2").ok());
}

}  // namespace
}  // namespace moxel::index
