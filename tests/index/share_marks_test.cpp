/*
 * Checks how each photo's share mark moves between waiting, private and copied, and that counts,
 * filter hits and log rows stay in step with it. The fixture gives each test a folder that feeds
 * the master folder but sets no master folder; a test that needs one calls make_master itself.
 * Rows are mostly written by direct SQL, so a state can be set up without the commands that would
 * normally lead to it. Two tests compare the library's bookkeeping with an answer worked out from
 * the rows after every step, and two compare statement costs at two library sizes. Steps within a
 * test build on the rows left by earlier ones, so their order matters.
 */
#include "index/share_marks.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "index/filter_hits.hpp"
#include "index/master_folder.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

// A library folder that feeds a master folder set the way the command sets it.
class ShareMarksTest : public testing::LibraryTest {
 protected:
  // No master folder exists after this, so a test can look at the behaviour without one before it
  // calls make_master.
  void SetUp() override {
    LibraryTest::SetUp();
    library_ = add_folder_row("/library");
    sql("UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(library_));
  }
  // May be called again once the setting has been cleared, since create_directories accepts a
  // folder that is already there. The path is read back from the setting rather than built from
  // dir_, so the rows tests write under it use the stored spelling. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  void make_master() {
    std::filesystem::create_directories(dir_.path() / "Master");
    ASSERT_TRUE(set_master_folder_db(db(), *test_support::checked_folder((dir_.path() / "Master").string())).ok());
    master_ = master_folder_id(db()).value().value();
    master_path_ = *master_folder_setting(db()).value();
  }
  // An empty hash is stored as NULL, which stands for a photo not hashed yet. The default share of
  // 0 equals kShareNew. The check inside is an EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::int64_t photo(std::int64_t folder, const std::string& path, const std::optional<std::string>& hash,
                     std::int64_t share = 0) {
    auto id = add_photo(folder, path, 1);
    index::ConnectionGuard guard(db());
    EXPECT_TRUE(guard->execute("UPDATE photos SET hash = ?2, share = ?3 WHERE id = ?1", {id, hash, share}).ok());
    return id;
  }
  // An id without a row also reads as 0, the same as kShareNew, so a 0 from here does not prove
  // that the photo exists.
  std::int64_t mark(std::int64_t id) { return photo_share_mark(db(), id).value(); }

  std::int64_t library_ = 0;
  // Stays 0, and the path below stays empty, until make_master runs; copies can only be placed in
  // the master folder after that.
  std::int64_t master_ = 0;
  std::string master_path_;
};

TEST_F(ShareMarksTest, PrivateMarks) {
  auto fresh = photo(library_, "/library/a.jpg", "a", kShareNew);
  auto copied = photo(library_, "/library/b.jpg", "b", kShareInMaster);
  auto already = photo(library_, "/library/c.jpg", "c", kSharePrivate);
  // The result counts changed photos, not ids given: of the four, one is private already and 999
  // has no row, which leaves 2.
  EXPECT_EQ(*set_photo_share_either(db(), {fresh, copied, already, 999}), 2);
  EXPECT_EQ(mark(fresh), kSharePrivate);
  EXPECT_EQ(mark(copied), kSharePrivate);
  EXPECT_EQ(*set_photo_share_from(db(), {copied, fresh}), 2);
  EXPECT_EQ(mark(copied), kShareNew);  // released photos wait again, even when a copy exists
  // The photo is waiting by now, so releasing it a second time changes nothing and counts 0.
  EXPECT_EQ(*set_photo_share_from(db(), {copied}), 0);
  EXPECT_EQ(mark(999), 0);
}

TEST_F(ShareMarksTest, RecomputeFollowsTheCopiesInTheMasterArea) {
  make_master();
  auto waiting = photo(library_, "/library/a.jpg", "a");
  auto unhashed = photo(library_, "/library/u.jpg", std::nullopt);
  auto kept_private = photo(library_, "/library/p.jpg", "a", kSharePrivate);
  auto copy = photo(master_, master_path_ + "/2024/a.jpg", "a");

  // Only the hashed, waiting photo in the feeding folder changes, hence 1: the unhashed one has
  // nothing to compare, the private one keeps its mark though its hash matches, and the copy
  // itself lies in the master folder.
  EXPECT_EQ(*recompute_share_marks(db()), 1);
  EXPECT_EQ(mark(waiting), kShareInMaster);
  EXPECT_EQ(mark(unhashed), kShareNew);
  EXPECT_EQ(mark(kept_private), kSharePrivate);
  EXPECT_EQ(mark(copy), kShareNew);  // the master folder's own photos are never marked
  EXPECT_EQ(*recompute_share_marks(db()), 0);

  // The scanner finds the copy deleted: the photo waits again.
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(copy));
  // The photo's only copy is now marked missing, so the same rule runs the other way and takes the
  // mark back, again one change.
  EXPECT_EQ(*recompute_share_marks(db()), 1);
  EXPECT_EQ(mark(waiting), kShareNew);

  // Unless another present copy of the content is there.
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(waiting));
  // The first copy is still missing, but this second one with the same hash is present. The mark
  // put back by hand above therefore stands, and the recompute reports 0 changes.
  photo(master_, master_path_ + "/other/a.jpg", "a");
  EXPECT_EQ(*recompute_share_marks(db()), 0);
  EXPECT_EQ(mark(waiting), kShareInMaster);
}

TEST_F(ShareMarksTest, OldInMasterMarksAreCheckedOnce) {
  make_master();
  // Marks left by a library from before the check.
  sql("DELETE FROM settings WHERE key = 'master_copies_checked'");
  // No copy of this hash exists in the master folder, so the check has grounds to take the mark
  // back. The next photo has no hash, nothing can be compared, and its mark is kept.
  auto stale = photo(library_, "/library/a.jpg", "a", kShareInMaster);
  auto unhashed = photo(library_, "/library/b.jpg", std::nullopt, kShareInMaster);
  EXPECT_EQ(*recompute_share_marks(db()), 1);
  EXPECT_EQ(mark(stale), kShareNew);
  EXPECT_EQ(mark(unhashed), kShareInMaster);
  // The recompute writes the settings row back, and that row is what keeps the check from running
  // again.
  EXPECT_EQ(value("SELECT count(*) FROM settings WHERE key = 'master_copies_checked'"), 1);

  // The same unfounded mark is given again. With the settings row present and no copy row changed,
  // the recompute leaves it alone, where the first run took it back.
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(stale));
  EXPECT_EQ(*recompute_share_marks(db()), 0);
  EXPECT_EQ(mark(stale), kShareInMaster);
}

// Without a master folder there is no place to look for copies, so even a mark with no copy behind
// it stays as it is.
TEST_F(ShareMarksTest, RecomputeWithoutAnAreaChangesNothing) {
  auto copied = photo(library_, "/library/a.jpg", "a", kShareInMaster);
  EXPECT_EQ(*recompute_share_marks(db()), 0);
  EXPECT_EQ(mark(copied), kShareInMaster);
}

TEST_F(ShareMarksTest, RecomputeRefreshesAnActiveShareFilter) {
  make_master();
  auto waiting = photo(library_, "/library/a.jpg", "a");
  // The filter is set before the copy appears, so the recompute itself has to drop the photo from
  // share_hits; nothing sets the filter again afterwards.
  ASSERT_TRUE(set_share_filter_db(db(), std::string("new")).ok());
  EXPECT_EQ(ids("SELECT photo_id FROM share_hits"), std::vector<std::int64_t>{waiting});
  photo(master_, master_path_ + "/a.jpg", "a");
  EXPECT_EQ(*recompute_share_marks(db()), 1);
  EXPECT_TRUE(ids("SELECT photo_id FROM share_hits").empty());
}

// The recompute looks only at the contents whose rows changed since the last one; after every kind
// of change it gives the marks, and the count of changed marks, that recomputing every content from
// the rows as they stand gives.
TEST_F(ShareMarksTest, TheRecomputeOfTheChangedContentsGivesTheMarksOfAWholeRecompute) {
  using Marks = std::vector<std::tuple<std::int64_t, std::int64_t>>;
  // Ordered by id, so two readings can be compared as plain vectors. A failed query adds a test
  // failure and gives an empty list.
  const auto marks = [&](Connection& conn) {
    auto rows = query_rows<std::int64_t, std::int64_t>(conn, "SELECT id, share FROM photos ORDER BY id");
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? Marks(rows->begin(), rows->end()) : Marks{};
  };
  // Every content recomputed, then taken back.
  const auto whole = [&]() -> std::pair<Marks, std::int64_t> {
    // The area comes from the library's own function, so what is worked out independently here is
    // the marking rule, not where the area lies. Without an area no update runs and the expected
    // count is 0.
    const auto area = master_copy_area(db()).value();
    ConnectionGuard guard(db());
    Connection& conn = guard.connection();
    testing::exec(conn, "SAVEPOINT whole");
    std::int64_t changed = 0;
    if (area) {
      const SqlCondition in_area = in_master_area_sql(*area);
      // NULL hashes must be left out: a single NULL in this list would keep the NOT IN below from
      // ever being true, and no mark would be taken back.
      const std::string present =
          "SELECT hash FROM photos WHERE missing = 0 AND " + in_area.sql + " AND hash IS NOT NULL";
      // The first update marks waiting photos whose hash has a present copy; the second takes
      // marks back where a missing copy is on record and no present one is. No photo can match
      // both, since one needs a present copy and the other needs none, so the two counts add up
      // without counting a photo twice. A mark with no copy row at all is left alone.
      for (const std::string& statement :
           {"UPDATE photos SET share = 4 WHERE share = 0 AND folder_id IN (SELECT id FROM folders WHERE feeds_master = "
            "1) AND missing = 0 AND hash IS NOT NULL AND folder_id != ?1 AND hash IN (" +
                present + ")",
            "UPDATE photos SET share = 0 WHERE share = 4 AND hash IS NOT NULL AND folder_id != ?1 AND hash IN (SELECT "
            "hash FROM photos WHERE missing = 1 AND " +
                in_area.sql + " AND hash IS NOT NULL) AND hash NOT IN (" + present + ")"}) {
        auto stmt = prepare_with_condition(conn, statement, {area->folder_id}, in_area);
        EXPECT_TRUE(stmt.ok() && (*stmt)->run().ok()) << statement;
        // Read straight after each run, because the next update replaces the connection's count.
        changed += conn.changes();
      }
    }
    // The marks must be read before the rollback, which puts the old ones back.
    const Marks given = marks(conn);
    // ROLLBACK TO undoes the updates but leaves the savepoint open, so RELEASE is needed to close
    // it.
    testing::exec(conn, "ROLLBACK TO whole; RELEASE whole");
    return {given, changed};
  };
  // The whole recompute has to come first: it is rolled back and leaves the rows as they were,
  // while the real one keeps its changes and would leave the other nothing to count. The trace
  // names the step in any failure.
  const auto expect_as_whole = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const auto [expected, expected_changes] = whole();
    const auto changed = recompute_share_marks(db());
    ASSERT_TRUE(changed.ok()) << changed.error().detail();
    EXPECT_EQ(*changed, expected_changes);
    ConnectionGuard guard(db());
    EXPECT_EQ(marks(guard.connection()), expected);
  };
  const auto id = [](std::int64_t n) { return std::to_string(n); };

  // A copy in the master folder at `at` under it, written as the scanner writes a row it hashed.
  const auto copy_at = [&](const std::string& at, const std::string& hash, int missing = 0) {
    sql("INSERT INTO photos(folder_id, path, size, mtime, hash, missing) VALUES (" + id(master_) + ", '" +
        master_path_ + at + "', 1, 1, '" + hash + "', " + std::to_string(missing) + ")");
  };

  make_master();
  const auto other = add_folder_row("/other");
  // For the first comparison, la and the photo with hash h gain a mark, since each has a present
  // copy, and the one with hash d loses its mark, since its only copy is missing: 3 changes. lp
  // stays private, and oa and of lie in a folder that does not feed the master folder.
  const auto la = photo(library_, "/library/a.jpg", "a");
  const auto lc = photo(library_, "/library/c.jpg", "c");
  photo(library_, "/library/d.jpg", "d", kShareInMaster);
  const auto le = photo(library_, "/library/e.jpg", "e");
  const auto lp = photo(library_, "/library/p.jpg", "a", kSharePrivate);
  // One waiting photo for each hash that a step below needs: b, k, n and x get their copies later,
  // h has a present and a missing copy, and g matches a photo in the other folder once that
  // becomes the master folder.
  for (const char* content : {"b", "g", "h", "k", "n", "x"})
    photo(library_, std::string("/library/") + content + ".jpg", content);
  photo(library_, "/library/u.jpg", std::nullopt);
  const auto oa = photo(other, "/other/a.jpg", "a");
  const auto of = photo(other, "/other/f.jpg", "f");
  photo(other, "/other/g.jpg", "g");
  const auto ma = photo(master_, master_path_ + "/2024/a.jpg", "a");
  copy_at("/2024/d.jpg", "d", 1);
  copy_at("/2024/f.jpg", "f");
  copy_at("/2024/h.jpg", "h");
  copy_at("/sync/h.jpg", "h", 1);
  expect_as_whole("as set up");

  // Each step works on the rows left by the ones before it, so a step cannot be moved or removed
  // alone: "it comes back" needs the copy gone missing first. The changes are plain SQL on photos,
  // folders and settings, so the recompute has to learn of them from the tables and not from a
  // library call.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a copy comes into the area", [&] { copy_at("/2024/b.jpg", "b"); }},
      {"a missing copy of it is there too", [&] { copy_at("/old/b.jpg", "b", 1); }},
      {"the present copy leaves the library", [&] { sql("DELETE FROM photos WHERE path LIKE '%/2024/b.jpg'"); }},
      {"a copy goes missing", [&] { sql("UPDATE photos SET missing = 1 WHERE id = " + id(ma)); }},
      {"it comes back", [&] { sql("UPDATE photos SET missing = 0 WHERE id = " + id(ma)); }},
      {"a marked photo's copy there is missing",
       [&] {
         // The mark is set by hand and the only copy arrives already missing, so the recompute has
         // to take the mark back.
         sql("UPDATE photos SET share = 4 WHERE id = " + id(lc));
         copy_at("/2024/c.jpg", "c", 1);
       }},
      {"a photo's content becomes a copied one", [&] { sql("UPDATE photos SET hash = 'a' WHERE id = " + id(le)); }},
      {"a photo's hash is cleared", [&] { sql("UPDATE photos SET hash = NULL WHERE id = " + id(la)); }},
      {"the copy's hash changes", [&] { sql("UPDATE photos SET hash = 'c' WHERE id = " + id(ma)); }},
      {"and back", [&] { sql("UPDATE photos SET hash = 'a' WHERE id = " + id(ma)); }},
      {"a Private photo is released", [&] { sql("UPDATE photos SET share = 0 WHERE id = " + id(lp)); }},
      {"a photo moves to a feeding folder",
       [&] { sql("UPDATE photos SET folder_id = " + id(library_) + " WHERE id = " + id(of)); }},
      {"a folder starts feeding", [&] { sql("UPDATE folders SET feeds_master = 1 WHERE id = " + id(other)); }},
      {"it stops", [&] { sql("UPDATE folders SET feeds_master = 0 WHERE id = " + id(other)); }},
      {"a copy moves out of the master folder",
       [&] { sql("UPDATE photos SET folder_id = " + id(other) + " WHERE id = " + id(ma)); }},
      {"the copies are filed under a sub-folder",
       [&] { sql("INSERT INTO settings(key, value) VALUES ('master_subfolder', 'sync')"); }},
      {"a copy lands there", [&] { copy_at("/sync/x.jpg", "x"); }},
      {"a copy lands beside it", [&] { copy_at("/2025/k.jpg", "k"); }},
      {"and is moved into it",
       [&] { sql("UPDATE photos SET path = '" + master_path_ + "/sync/k.jpg' WHERE path LIKE '%/2025/k.jpg'"); }},
      {"the sub-folder goes", [&] { sql("DELETE FROM settings WHERE key = 'master_subfolder'"); }},
      {"another folder is the master folder",
       [&] { sql("UPDATE settings SET value = '/other' WHERE key = 'master_folder'"); }},
      {"there is no master folder", [&] { sql("DELETE FROM settings WHERE key = 'master_folder'"); }},
      {"a copy comes meanwhile", [&] { copy_at("/2024/n.jpg", "n"); }},
      {"the master folder is set again",
       [&] { sql("INSERT INTO settings(key, value) VALUES ('master_folder', '" + master_path_ + "')"); }},
      {"a folder feeds it again", [&] { sql("UPDATE folders SET feeds_master = 1 WHERE id = " + id(other)); }},
      {"a photo is taken out", [&] { sql("DELETE FROM photos WHERE id = " + id(oa)); }},
  };
  // Comparing after every step, not once at the end, keeps a later change from hiding one that the
  // recompute missed.
  for (const auto& [step, change] : changes) {
    change();
    expect_as_whole(step);
  }
}

// The recompute costs what the changed contents cost: one new copy beside a few hundred photos costs
// what it costs beside thousands, and a recompute with nothing new reads next to nothing.
TEST_F(ShareMarksTest, ARecomputeCostsTheSameInALargerLibrary) {
  make_master();
  // Adds photos with hashes h<from> to h<to> and a master copy for the even numbers only, so
  // odd-numbered photos are left waiting for one_copy to use.
  const auto add_rows = [&](int from, int to) {
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                                " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(to) + ") ";
    sql(numbers + "INSERT INTO photos(folder_id, path, size, mtime, hash) SELECT " + std::to_string(library_) +
        ", '/library/' || i, 1, 1, 'h' || i FROM n");
    sql(numbers + "INSERT INTO photos(folder_id, path, size, mtime, hash) SELECT " + std::to_string(master_) + ", '" +
        master_path_ + "/c/' || i, 1, 1, 'h' || i FROM n WHERE i % 2 = 0");
    // Works off the bulk rows here, so the next measured recompute meets only the change made for
    // it.
    ASSERT_TRUE(recompute_share_marks(db()).ok());
  };
  // Counts the steps of SQLite's virtual machine instead of time, so the result does not depend on
  // the speed of the computer. It also checks the number of changed marks, so a recompute that is
  // cheap because it did nothing fails.
  const auto steps = [&](std::int64_t expected_changes) {
    test_support::StatementCostRecorder recorder;
    // The guard lasts for this statement only and is released before the recompute begins.
    recorder.watch(ConnectionGuard(db())->raw());
    const auto changed = recompute_share_marks(db());
    EXPECT_TRUE(changed.ok() && *changed == expected_changes);
    return recorder.total().vm_steps;
  };
  // The copy is inserted before the recorder starts, so only the recompute is measured. The number
  // has to be odd and not used before: an even one has a copy already and would change no mark.
  const auto one_copy = [&](int i) {
    photo(master_, master_path_ + "/new/" + std::to_string(i), "h" + std::to_string(i));
    return steps(1);
  };

  add_rows(1, 200);
  const std::int64_t small_copy = one_copy(1);
  const std::int64_t small_idle = steps(0);
  add_rows(201, 5000);
  const std::int64_t large_copy = one_copy(3);
  const std::int64_t large_idle = steps(0);
  // A quarter of slack is allowed while the library grows from 200 numbers to 5000: a small cost
  // of 400 steps would allow up to 500.
  EXPECT_LE(large_copy, small_copy + small_copy / 4) << small_copy;
  EXPECT_LE(large_idle, small_idle + small_idle / 4) << small_idle;
}

// A copy recorded and each change of a mark move the photo in or out of the share filter's hits
// and of the search hits of every filter together, and leave the other photos' hits as they were.
TEST_F(ShareMarksTest, CopiesAndMarksKeepTheShareFilterHits) {
  make_master();
  auto a = photo(library_, "/library/a.jpg", "a");
  auto b = photo(library_, "/library/b.jpg", "b");
  auto c = photo(library_, "/library/c.jpg", "c");
  // The photo c is left out of the text hits on purpose: it can enter share_hits but never
  // search_hits, which shows that the two tables are kept apart.
  ASSERT_TRUE(set_text_hits(db(), {a, b}).ok());
  ASSERT_TRUE(set_share_filter_db(db(), std::string("new")).ok());
  const auto hits = [&] {
    return std::pair{ids("SELECT photo_id FROM share_hits ORDER BY photo_id"),
                     ids("SELECT photo_id FROM search_hits ORDER BY photo_id")};
  };
  using Ids = std::vector<std::int64_t>;
  EXPECT_EQ(hits(), (std::pair{Ids{a, b, c}, Ids{a, b}}));

  // Recording the copy marks the photo at once, so it leaves the "new" hits without a recompute.
  ASSERT_TRUE(record_master_copy(db(), a, "/library/a.jpg", master_path_ + "/a.jpg", "copied").ok());
  EXPECT_EQ(hits(), (std::pair{Ids{b, c}, Ids{b}}));
  EXPECT_EQ(*set_photo_share_either(db(), {b, c}), 2);
  EXPECT_EQ(hits(), (std::pair{Ids{}, Ids{}}));
  EXPECT_EQ(*set_photo_share_from(db(), {b}), 1);
  EXPECT_EQ(hits(), (std::pair{Ids{b}, Ids{b}}));

  ASSERT_TRUE(set_share_filter_db(db(), std::string("private")).ok());
  // c is the only private photo now, since b was released above. It is not a text hit, so
  // search_hits stays empty.
  EXPECT_EQ(hits(), (std::pair{Ids{c}, Ids{}}));
  // The photo was marked as copied until now; made private, it joins both tables because it is
  // also a text hit.
  EXPECT_EQ(*set_photo_share_either(db(), {a}), 1);
  EXPECT_EQ(hits(), (std::pair{Ids{a, c}, Ids{a}}));
}

// Taking a mark back and giving it again moves the photo out of and into the share filter's hits.
TEST_F(ShareMarksTest, AnUndoneMarkKeepsTheShareFilterHits) {
  make_master();
  auto a = photo(library_, "/library/a.jpg", "a");
  auto b = photo(library_, "/library/b.jpg", "b", kSharePrivate);
  // The filter is active before the action, so the change, its undo and its redo each have to
  // bring the hits up to date themselves.
  ASSERT_TRUE(set_share_filter_db(db(), std::string("private")).ok());
  ASSERT_TRUE(with_undo(db(), "Make Private", true, [&] { return set_photo_share_either(db(), {a}); }).ok());
  const auto hits = [&] { return ids("SELECT photo_id FROM share_hits ORDER BY photo_id"); };
  EXPECT_EQ(hits(), (std::vector<std::int64_t>{a, b}));
  ASSERT_TRUE(undo_last_action(db()).ok());
  EXPECT_EQ(hits(), (std::vector<std::int64_t>{b}));
  EXPECT_EQ(ids("SELECT photo_id FROM search_hits ORDER BY photo_id"), (std::vector<std::int64_t>{b}));
  ASSERT_TRUE(redo_last_action(db()).ok());
  EXPECT_EQ(hits(), (std::vector<std::int64_t>{a, b}));
}

TEST_F(ShareMarksTest, CountsAndTheWaitingList) {
  EXPECT_EQ(*share_counts_db(db()), (ShareCounts{0, 0}));
  auto a = photo(library_, "/library/a.jpg", "a");
  photo(library_, "/library/p.jpg", "p", kSharePrivate);
  auto gone = photo(library_, "/library/g.jpg", "g", kShareInMaster);
  sql("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
  EXPECT_EQ(*share_counts_db(db()), (ShareCounts{0, 1}));  // no master folder: nothing waits
  EXPECT_TRUE(photos_waiting_for_master(db())->empty());

  make_master();
  sql("UPDATE photos SET share = 4 WHERE id = " + std::to_string(gone));  // missing rows count as copied
  auto b = photo(library_, "/library/b.jpg", "b");
  auto copy_of_b = photo(library_, "/library/b2.jpg", "b");
  sql("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(copy_of_b));
  // The waiting photos are a and b: b2 is a duplicate, p is private and the missing one is marked
  // as copied. That gives 2 waiting and 1 private.
  EXPECT_EQ(*share_counts_db(db()), (ShareCounts{2, 1}));
  EXPECT_EQ(*master_copy_counts(db()), (MasterCopyCounts{2, 1}));
  // The list applies the same limits as the count, so it holds the two waiting photos and not the
  // duplicate b2.
  auto list = photos_waiting_for_master(db());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<MasterCopyItem>{{a, "/library/a.jpg", 1, 100, library_},
                                                {b, "/library/b.jpg", 1, 100, library_}}));
}

// The sync counts add up what the file keeps as items change: after every kind of change they are
// the straight counts over the items, and they read as much beside thousands of waiting items as
// beside a few.
TEST_F(ShareMarksTest, TheCountsFollowEveryChangeAndCostTheSameInALargerLibrary) {
  // Counts the rows afresh with the library's own waiting condition, so a difference points to the
  // kept numbers and not to the condition. The waiting and private counts leave out missing and
  // duplicate photos; the copied count includes them.
  const auto straight = [&] {
    const std::string waiting = "missing = 0 AND dup = 0 AND " + waiting_for_master_sql();
    return std::tuple{value("SELECT count(*) FROM photos WHERE " + waiting),
                      value("SELECT count(*) FROM photos WHERE missing = 0 AND dup = 0 AND share = 3"),
                      value("SELECT count(*) FROM photos WHERE share = 4")};
  };
  // The unsynced count and the pending count come from two functions but must agree, so that is
  // checked at every step too.
  const auto kept = [&] {
    const auto shares = share_counts_db(db()).value();
    const auto copies = master_copy_counts(db()).value();
    EXPECT_EQ(shares.unsynced, copies.pending);
    return std::tuple{shares.unsynced, shares.private_count, copies.copied};
  };
  const auto other = add_folder_row("/other");
  // This vector hides the ids() query helper used by other tests for the rest of this one.
  std::vector<std::int64_t> ids;
  ids.reserve(6);
  // Even numbers go to the feeding folder and odd ones to the other folder, so later steps can
  // move a photo or switch a folder on.
  for (int i = 0; i < 6; ++i) ids.push_back(photo(i % 2 ? other : library_, "/p/" + std::to_string(i), "h"));
  const auto id = [&](int i) { return std::to_string(ids[static_cast<std::size_t>(i)]); };
  // The steps build on each other: photo 0 is made private and later goes missing, which takes the
  // private count from 1 back to 0. When the other folder starts feeding, photos 3 and 5 begin to
  // wait, while photo 1 was moved before.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"no master folder", [] {}},
      {"a master folder set", [&] { make_master(); }},
      {"marked private", [&] { sql("UPDATE photos SET share = 3 WHERE id = " + id(0)); }},
      {"copied", [&] { sql("UPDATE photos SET share = 4 WHERE id = " + id(2)); }},
      {"marked a duplicate", [&] { sql("UPDATE photos SET dup = 1 WHERE id = " + id(4)); }},
      {"gone missing", [&] { sql("UPDATE photos SET missing = 1 WHERE id = " + id(0)); }},
      {"moved to a feeding folder",
       [&] { sql("UPDATE photos SET folder_id = " + std::to_string(library_) + " WHERE id = " + id(1)); }},
      {"a folder feeding", [&] { sql("UPDATE folders SET feeds_master = 1 WHERE id = " + std::to_string(other)); }},
      {"a photo added", [&] { photo(other, "/other/new", "n"); }},
      {"a photo deleted", [&] { sql("DELETE FROM photos WHERE id = " + id(3)); }},
      {"the master folder cleared", [&] { sql("DELETE FROM settings WHERE key = 'master_folder'"); }},
  };
  for (const auto& [name, change] : changes) {
    change();
    EXPECT_EQ(kept(), straight()) << name;
  }

  // The last step cleared the master folder, and without one nothing waits, so the cost would be
  // measured on an empty count.
  make_master();
  const auto steps = [&] {
    test_support::StatementCostRecorder recorder;
    recorder.watch(ConnectionGuard(db())->raw());
    EXPECT_TRUE(share_counts_db(db()).ok() && master_copy_counts(db()).ok());
    return recorder.total().vm_steps;
  };
  const auto add_waiting = [&](int from, int to) {
    sql("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(to) + ") INSERT INTO photos(folder_id, path, size, mtime) SELECT " + std::to_string(library_) +
        ", '/library/w' || i, 1, 1 FROM n");
  };
  add_waiting(1, 100);
  const std::int64_t small = steps();
  add_waiting(101, 5000);
  // Also checks that the kept count took in all the rows of the bulk insert, so a low cost cannot
  // come from a stale number.
  EXPECT_EQ(std::get<0>(kept()), std::get<0>(straight()));
  EXPECT_LE(steps(), small + small / 4) << small;
}

TEST_F(ShareMarksTest, CopierLog) {
  make_master();
  auto a = photo(library_, "/library/a.jpg", "a");
  auto kept_private = photo(library_, "/library/p.jpg", "p", kSharePrivate);
  ASSERT_TRUE(record_master_copy(db(), a, "/library/a.jpg", master_path_ + "/a.jpg", "copied").ok());
  // The copy is logged, but a private mark wins over it: the photo stays private.
  ASSERT_TRUE(record_master_copy(db(), kept_private, "/library/p.jpg", master_path_ + "/p.jpg", "already there").ok());
  // A problem adds a log row and leaves the mark alone, so the photo is still marked as copied
  // from the first call.
  ASSERT_TRUE(log_master_problem(db(), a, "/library/a.jpg", "failed", "disk full").ok());
  EXPECT_EQ(mark(a), kShareInMaster);
  EXPECT_EQ(mark(kept_private), kSharePrivate);
  EXPECT_EQ(value("SELECT count(*) FROM master_log WHERE at > 1700000000"), 3);
  // A problem row has no destination and keeps its detail, while the copy row checked below has no
  // detail.
  EXPECT_EQ(value("SELECT count(*) FROM master_log WHERE outcome = 'failed' AND dest IS NULL AND detail = 'disk full'"),
            1);
  EXPECT_EQ(value("SELECT count(*) FROM master_log WHERE outcome = 'already there' AND detail IS NULL"), 1);
}

TEST_F(ShareMarksTest, FreshCopyJoinsTheLibraryAsAMasterPhoto) {
  auto source = photo(library_, "/library/a.jpg", std::nullopt);
  const auto copy_path = dir_.path() / "Master" / "a.jpg";
  // Nothing is registered while there is no master folder.
  ASSERT_TRUE(add_master_copy_photo(db(), source, copy_path.string(), "h").ok());
  EXPECT_EQ(value("SELECT count(*) FROM photos"), 1);

  make_master();
  // The temporary stream is closed at the end of this statement, so all 13 bytes are on disk
  // before the copy is registered.
  std::ofstream(copy_path) << "picture bytes";
  const std::string in_master = master_path_ + "/a.jpg";
  // The hash is taken as given, not worked out from the file, while the size of 13 checked below
  // is not passed in and has to come from the file itself.
  ASSERT_TRUE(add_master_copy_photo(db(), source, in_master, "h").ok());
  index::ConnectionGuard guard(db());
  EXPECT_EQ(testing::scalar(guard.connection(), "SELECT count(*) FROM photos WHERE folder_id = " +
                                                    std::to_string(master_) + " AND hash = 'h' AND size = 13"),
            1);
  // The source, not hashed yet, takes the copy's keys, and the copy is the one marked.
  EXPECT_EQ(testing::text_scalar(guard.connection(), "SELECT hash FROM photos WHERE id = " + std::to_string(source)),
            "h");
  EXPECT_EQ(testing::scalar(guard.connection(), "SELECT dup FROM photos WHERE id = " + std::to_string(source)), 0);
  EXPECT_EQ(testing::scalar(guard.connection(), "SELECT dup FROM photos WHERE folder_id = " + std::to_string(master_)),
            1);
  EXPECT_EQ(
      testing::text_scalar(guard.connection(),
                           "SELECT quick_key FROM photos WHERE folder_id = " + std::to_string(master_)),
      testing::text_scalar(guard.connection(), "SELECT quick_key FROM photos WHERE id = " + std::to_string(source)));
}

// A copy that cannot be read is no error: both calls succeed and add no row, also for a source id
// that does not exist, so the source stays the only photo.
TEST_F(ShareMarksTest, UnreadableCopyIsNotRegistered) {
  make_master();
  auto source = photo(library_, "/library/a.jpg", std::nullopt);
  ASSERT_TRUE(add_master_copy_photo(db(), source, master_path_ + "/not-there.jpg", "h").ok());
  ASSERT_TRUE(add_master_copy_photo(db(), 999, master_path_ + "/not-there.jpg", "h").ok());
  EXPECT_EQ(value("SELECT count(*) FROM photos"), 1);
}

}  // namespace
}  // namespace moxel::index
