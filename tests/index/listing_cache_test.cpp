/*
 * Compares the photo count and day groups of a whole library with plain SQL over the photos table,
 * after edits, deletes, rollbacks, a reopening and writes by a second connection. A typical test
 * reads once so that counts are kept, changes rows, then calls expect_as_defined, which holds the
 * listing functions against spec_count and spec_days. The reading before a change matters: without
 * it there is no kept result that could go stale. Where the route matters as well as the answer,
 * recount_tally taken before and after tells a replay from a fresh count, and recorded statement
 * steps measure the cost.
 */
#include <gtest/gtest.h>

#include "index/filter_hits.hpp"
#include "index/photo_listings.hpp"
#include "index/visible_days.hpp"
#include "library_fixture.hpp"
#include "support/statement_costs.hpp"

namespace moxel::index {
namespace {

// The whole-library count and day groups take short cuts and keep their results until the data
// changes; every answer must still be that of the statements that define them.
class WholeLibraryListingsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base fixture has to run first, since the folder row goes into the library it sets up.
    LibraryTest::SetUp();
    lib_ = add_folder_row("/lib");
  }
  // How often the kept day counts were counted afresh, read under the main lock they belong to.
  std::int64_t recount_tally() {
    index::ConnectionGuard guard(db());
    return db().visible_days().recounts();
  }
  // The reference count follows the current show_hidden setting, so it must be asked under the
  // same setting as the answer it checks. With hidden items shown, "hidden < 2" also admits
  // negative marks; otherwise only exactly 0 counts.
  std::int64_t spec_count() {
    return value(std::string("SELECT COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND ") +
                 (db().show_hidden() ? "hidden < 2" : "hidden = 0"));
  }
  // The reference day groups, built from one GROUP BY over the table. SQLite's date() gives NULL
  // for times outside its calendar, so those photos share one group with the undated ones. Sorting
  // by "day IS NULL" first keeps that group last in both orders.
  std::vector<DayGroup> spec_days(SortOrder order) {
    std::vector<DayGroup> groups;
    index::ConnectionGuard guard(db());
    auto stmt = guard->prepare(
        std::string("SELECT CASE WHEN taken_at IS NULL THEN NULL ELSE date(taken_at, 'unixepoch') END AS day, "
                    "COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND ") +
        (db().show_hidden() ? "hidden < 2" : "hidden = 0") + " GROUP BY day ORDER BY day IS NULL, day " +
        (order == SortOrder::Newest ? "DESC" : "ASC"));
    EXPECT_TRUE(stmt.ok());
    std::int64_t index = 0;
    while (*stmt->step()) {
      // The third value is the number of photos in the groups before this one, so counts of 3, 2
      // and 4 give 0, 3 and 5. It must be stored before this group's count is added.
      groups.push_back({*stmt->read_opt_text(0), *stmt->read_i64(1), index});
      index += groups.back().count;
    }
    return groups;
  }
  // Asks for the count and both sort orders, first without hidden items and then, unless the
  // caller opts out, with them. The setting is shared by the listing functions and the spec
  // helpers, so it is set before either is asked and put back to false at the end for the checks
  // that follow.
  void expect_as_defined(const std::string& when, bool also_showing_hidden = true) {
    for (bool show_hidden : {false, true}) {
      if (show_hidden && !also_showing_hidden) break;
      db().set_show_hidden(show_hidden);
      EXPECT_EQ(*count_filtered_photos(db(), PhotoQuery{}), spec_count()) << when << ", hidden shown " << show_hidden;
      for (SortOrder order : {SortOrder::Newest, SortOrder::Oldest}) {
        PhotoQuery query;
        query.order = order;
        auto groups = list_day_groups_db(db(), query);
        ASSERT_TRUE(groups.ok()) << when << ": " << groups.error().detail();
        EXPECT_EQ(*groups, spec_days(order)) << when << ", hidden shown " << show_hidden;
      }
    }
    db().set_show_hidden(false);
  }
  // Row id of the "/lib" folder, filled anew by SetUp for each test and also pasted into the raw
  // SQL inserts.
  std::int64_t lib_ = 0;
};

TEST_F(WholeLibraryListingsTest, AnswersFollowEveryKindOfChange) {
  expect_as_defined("empty");
  // Every seventh photo is undated (i = 0, 7, 14, 21, 28) and the rest fall on five days. For
  // example, i = 8 gives 3 * 86400 + 8, which is 1970-01-04.
  for (int i = 0; i < 30; ++i)
    add_photo(lib_, "/lib/" + std::to_string(i),
              i % 7 == 0 ? std::nullopt : std::optional<std::int64_t>(86400LL * (i % 5) + i));
  expect_as_defined("filled");
  sql("UPDATE photos SET hidden = 1 WHERE id IN (1, 2)");
  expect_as_defined("hidden");
  // Marks 2 and 3 leave a photo out of both views, while the -1 below belongs only to the view
  // that shows hidden items, because it is under 2 but not 0.
  sql("UPDATE photos SET hidden = 2 WHERE id = 3");
  sql("UPDATE photos SET hidden = 3 WHERE id = 4");
  sql("UPDATE photos SET hidden = -1 WHERE id = 5");  // never written by the program, still counted right
  expect_as_defined("import marks");
  sql("UPDATE photos SET dup = 1 WHERE id IN (6, 8)");
  // A photo is in the view only when dup is exactly 0, so 2 must exclude it just as 1 does. The -3
  // given to missing below tests the same rule for a negative value.
  sql("UPDATE photos SET dup = 2 WHERE id = 9");
  expect_as_defined("duplicates");
  sql("UPDATE photos SET missing = 1 WHERE id = 10");
  sql("UPDATE photos SET missing = -3 WHERE id = 11");
  expect_as_defined("missing");
  // Undated photos in this id range stay undated, because NULL + 86400 is NULL in SQL. The dated
  // ones must leave one day group and join the next.
  sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id BETWEEN 12 AND 20");
  expect_as_defined("dates moved");
  sql("DELETE FROM photos WHERE id > 25");
  expect_as_defined("deleted");
  sql("DELETE FROM folders WHERE id = " + std::to_string(lib_));  // the photos go by the cascade
  expect_as_defined("folder removed");
}

TEST_F(WholeLibraryListingsTest, MostItemsLeftOutOfTheView) {
  expect_as_defined("empty");  // the counts are kept from here, so the rows below are replayed
  const auto source = add_folder_row("/src", "source");
  for (int i = 0; i < 40; ++i) add_photo(source, "/src/" + std::to_string(i), 1000 + i);
  // The reference statements look at the photos' own marks and not at the folder's kind, so the
  // expected numbers follow whatever marks the 40 source rows end up with beside these 3.
  for (int i = 0; i < 3; ++i) add_photo(lib_, "/lib/" + std::to_string(i), 5000 + i);
  expect_as_defined("import source");
}

TEST_F(WholeLibraryListingsTest, DatesAtTheEdgesOfSqliteDatesAndDaysWithGaps) {
  // SQLite's calendar starts at noon on -4713-11-24 (-210866760000), so its first day ends after
  // only 43200 seconds, at -210866716801. It ends with 253402300799, the last second of 9999; one
  // second beyond either end has no date. Around 1970, -1 belongs to 1969-12-31, so days must
  // round down: integer division in C++ would put it on day 0.
  for (std::int64_t t :
       {-210866760001LL, -210866760000LL, -210866716801LL, -210866716800LL, 253402300799LL, 253402300800LL, -1LL, 0LL,
        86399LL, 2 * 86400LL, 3 * 86400LL + 5, 3 * 86400LL + 6, 10 * 86400LL, -5 * 86400LL, -5 * 86400LL - 1})
    add_photo(lib_, "/lib/" + std::to_string(t), t);
  expect_as_defined("edges and gaps");
}

// A session's first answers come from the counts the file keeps per day: right at the edges of
// SQLite's calendar, and as cheap in a library of many photos as in one of few on the same days.
TEST_F(WholeLibraryListingsTest, ASessionsFirstAnswersReadTheDaysNotThePhotos) {
  const auto reopen = [&] {
    // The old library object goes before the file is opened again, so counts held in it cannot
    // answer for the new session.
    db_.reset();
    auto opened = open_library_db(file().string());
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(opened).value());
  };
  // Fills the table, reopens the library and returns the SQLite virtual machine steps taken by the
  // first count and the first day list. Steps do not depend on the speed of the machine, so two
  // sizes can be compared.
  const auto first_answers_cost = [&](int photos) {
    sql("DELETE FROM photos");
    // Both sizes cover the same 20 days: 1500000000 is 02:40 UTC, and adding up to 5000 seconds
    // stays within that day. Every ninth photo is undated and every thirteenth hidden, so both
    // kinds occur even among 100.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(photos) +
        ") INSERT INTO photos(folder_id, path, size, mtime, taken_at, hidden) SELECT " + std::to_string(lib_) +
        ", '/lib/' || i, 1, 1, CASE WHEN i % 9 = 0 THEN NULL ELSE 1500000000 + (i % 20) * 86400 + i END, i % 13 = 0 "
        "FROM n");
    reopen();
    sqlite3* raw = nullptr;
    {
      index::ConnectionGuard guard(db());
      // The raw handle is used after the guard ends; it stays usable because the library is not
      // reopened until the recorder below is gone.
      raw = guard->raw();
    }
    std::int64_t steps = 0;
    std::int64_t count = 0;
    std::vector<DayGroup> groups;
    {
      test_support::StatementCostRecorder recorder;
      recorder.watch(raw);
      count = *count_filtered_photos(db(), PhotoQuery{});
      groups = *list_day_groups_db(db(), PhotoQuery{});
      steps = recorder.total().vm_steps;
    }
    // The reference statements go through the photos themselves, so they run only after the
    // recorder has ended and their steps stay out of the result.
    EXPECT_EQ(count, spec_count());
    EXPECT_EQ(groups, spec_days(SortOrder::Newest));
    return steps;
  };
  const auto few = first_answers_cost(100);
  const auto many = first_answers_cost(5000);
  // Fifty times the photos may cost at most about twice the steps, plus a fixed allowance. If the
  // small library took 600 steps, the limit is 2200, while visiting 5000 rows would need at least
  // one step for each.
  EXPECT_LT(many, 2 * few + 1000) << few << " steps over 100 photos";

  // Dates at the edges of SQLite's calendar and out of it, read afresh.
  sql("DELETE FROM photos");
  for (std::int64_t t : {-210866760001LL, -210866760000LL, -210866716801LL, 253402300799LL, 253402300800LL, -1LL, 0LL,
                         86399LL, -5 * 86400LL, -5 * 86400LL - 1})
    add_photo(lib_, "/lib/" + std::to_string(t), t);
  reopen();
  expect_as_defined("edges, afresh");
}

// The day counts are kept between readings and follow the main connection's changes; only the
// changes that stay may reach them.
TEST_F(WholeLibraryListingsTest, KeptDayCountsFollowOnlyChangesThatStay) {
  for (int i = 0; i < 12; ++i) add_photo(lib_, "/lib/" + std::to_string(i), 86400LL * (i % 4) + i);
  expect_as_defined("filled");
  sql("BEGIN");
  sql("UPDATE photos SET hidden = 1 WHERE id <= 6");
  sql("DELETE FROM photos WHERE id = 7");
  // The reference statements run on the same connection and see the uncommitted rows, so the
  // answers must include them too. Asking here also sets up the next check: anything kept from
  // this reading would be wrong once the transaction is rolled back.
  expect_as_defined("asked inside a transaction");
  sql("ROLLBACK");
  expect_as_defined("rolled back");
  sql("BEGIN");
  sql("UPDATE photos SET taken_at = taken_at + 86400 WHERE id = 8");
  sql("SAVEPOINT inner");
  sql("UPDATE photos SET taken_at = NULL WHERE id IN (9, 10)");
  sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at) VALUES (" + std::to_string(lib_) +
      ", '/lib/x', 1, 1, 99)");
  // This undoes the changes to photos 9 and 10 and the insert, but leaves the transaction open.
  // The new date of photo 8, made before the savepoint, is all that the COMMIT keeps.
  sql("ROLLBACK TO inner");
  sql("COMMIT");
  expect_as_defined("a savepoint rolled back");
  // A fractional time still has a day, here 1970-01-03, while the text in the next statement makes
  // date() return NULL, so that photo belongs with the undated ones.
  sql("UPDATE photos SET taken_at = 86400 * 2 + 0.5 WHERE id = 11");
  sql("UPDATE photos SET taken_at = 'not a date' WHERE id = 12");
  // Only the view without hidden items counts these (the program writes integers or NULL).
  expect_as_defined("dates that are not integers", false);
  // Both photos move to 1970-01-04, and the answers must drop what the earlier odd values added to
  // their groups.
  sql("UPDATE photos SET taken_at = 86400 * 3 WHERE id IN (11, 12)");
  expect_as_defined("integers again");
}

TEST_F(WholeLibraryListingsTest, TooManyChangesToReplayAreCountedAfresh) {
  add_photo(lib_, "/lib/first", 5);
  expect_as_defined("one photo");
  // One statement inserts ten rows more than the pending limit, with no reading in between, so the
  // changes cannot all be held for replay.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(VisibleDayCounts::kMaxPendingChanges + 10) +
      ") INSERT INTO photos(folder_id, path, size, mtime, "
      "taken_at) SELECT " +
      std::to_string(lib_) + ", '/lib/n' || i, 1, 1, (i % 40) * 86400 + i FROM n");
  expect_as_defined("many inserted");
  sql("UPDATE photos SET hidden = 1 WHERE id % 3 = 0");
  expect_as_defined("a third hidden");
}

TEST_F(WholeLibraryListingsTest, ChangesByAnotherConnectionAreSeen) {
  add_photo(lib_, "/lib/a", 100);
  // These two readings leave results behind before the other connection writes; without them the
  // later answers would be first answers and prove nothing about noticing the change.
  EXPECT_EQ(*count_filtered_photos(db(), PhotoQuery{}), 1);
  EXPECT_EQ(list_day_groups_db(db(), PhotoQuery{})->size(), 1u);
  {
    auto other = Connection::open(file().string(), kMainOpenFlags);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at) VALUES (?1, '/lib/b', 1, 1, "
                              "200000)",
                              {lib_})
                    .ok());
  }
  EXPECT_EQ(*count_filtered_photos(db(), PhotoQuery{}), 2);
  // The times 100 and 200000 fall on 1970-01-01 and 1970-01-03, hence two groups.
  EXPECT_EQ(list_day_groups_db(db(), PhotoQuery{})->size(), 2u);
  // Our own change and another connection's between two readings.
  add_photo(lib_, "/lib/c", 400000);
  {
    auto other = Connection::open(file().string(), kMainOpenFlags);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other->execute("UPDATE photos SET hidden = 1 WHERE path = '/lib/a'").ok());
  }
  expect_as_defined("both connections changed it");
}

// Another writer's changes reach the kept day counts through the file's log: each kind of change
// is replayed, never counted afresh, and what another writer rolls back never arrives.
TEST_F(WholeLibraryListingsTest, AnotherConnectionsChangesAreReplayedFromTheLog) {
  for (int i = 0; i < 12; ++i) add_photo(lib_, "/lib/" + std::to_string(i), 86400LL * (i % 4) + i);
  expect_as_defined("filled");
  auto other = Connection::open(file().string(), kMainOpenFlags);
  ASSERT_TRUE(other.ok());
  // Taken after the first full check, so the fresh count that check may need is not held against
  // the changes below.
  const std::int64_t recounts = recount_tally();
  // The entries run in order on the same rows and build on each other: photo 5 is hidden and then
  // shown again. The inserts borrow folder_id from an existing photo because a batch is plain SQL
  // text without bound values.
  const struct {
    const char* what;
    const char* sql;
  } changes[] = {
      {"inserted",
       "INSERT INTO photos(folder_id, path, size, mtime, taken_at) SELECT folder_id, '/lib/x', 1, 1, 86400 * 9 "
       "FROM photos LIMIT 1"},
      {"undated inserted",
       "INSERT INTO photos(folder_id, path, size, mtime) SELECT folder_id, '/lib/y', 1, 1 FROM "
       "photos LIMIT 1"},
      {"date moved", "UPDATE photos SET taken_at = taken_at + 86400 WHERE id IN (2, 3)"},
      {"date taken away", "UPDATE photos SET taken_at = NULL WHERE id = 4"},
      {"hidden", "UPDATE photos SET hidden = 1 WHERE id = 5"},
      {"shown again", "UPDATE photos SET hidden = 0 WHERE id = 5"},
      {"marked a duplicate", "UPDATE photos SET dup = 1 WHERE id = 6"},
      {"missing", "UPDATE photos SET missing = 1 WHERE id = 7"},
      {"deleted", "DELETE FROM photos WHERE id = 8"},
      {"rolled back", "BEGIN; DELETE FROM photos WHERE id <= 3; ROLLBACK"},
      {"a change that moves no date", "UPDATE photos SET size = size + 1"},
  };
  for (const auto& change : changes) {
    // A batch call is needed because the rolled back entry holds three statements.
    ASSERT_TRUE(other->execute_batch(change.sql).ok()) << change.what;
    // Only the view without hidden items is asked, so the tally compared at the end speaks for
    // that view alone.
    expect_as_defined(std::string("another connection: ") + change.what, false);
  }
  EXPECT_EQ(recount_tally(), recounts);
}

// The whole-library count after another writer's change is the kept day counts brought up to date
// from the log, not a count of the table: right after each change, with no count made afresh.
TEST_F(WholeLibraryListingsTest, CountsAfterAnotherWritersChangesComeFromTheLog) {
  for (int i = 0; i < 8; ++i)
    add_photo(lib_, "/lib/" + std::to_string(i), i % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(86400LL * i));
  EXPECT_EQ(*count_filtered_photos(db(), PhotoQuery{}), spec_count());
  auto other = Connection::open(file().string(), kMainOpenFlags);
  ASSERT_TRUE(other.ok());
  const std::int64_t recounts = recount_tally();
  // Starting from 8 photos, the count goes to 9, 8, 7, 5, 4 and then 6. The last statement brings
  // back one duplicate and one missing photo, so rows re-entering the view are covered as well as
  // rows leaving it.
  for (const char* change :
       {"INSERT INTO photos(folder_id, path, size, mtime) SELECT folder_id, '/lib/new', 1, 1 FROM photos LIMIT 1",
        "DELETE FROM photos WHERE id = 2", "UPDATE photos SET hidden = 1 WHERE id = 3",
        "UPDATE photos SET dup = 1 WHERE id IN (4, 5)", "UPDATE photos SET missing = 1 WHERE id = 6",
        "UPDATE photos SET missing = 0, dup = 0 WHERE id IN (4, 6)"}) {
    ASSERT_TRUE(other->execute(change).ok()) << change;
    EXPECT_EQ(*count_filtered_photos(db(), PhotoQuery{}), spec_count()) << change;
  }
  EXPECT_EQ(recount_tally(), recounts);
}

// A reading that the log has left behind (trimmed past it, or emptied by hand) counts afresh and
// is right again; the log itself stays short however many changes it took.
TEST_F(WholeLibraryListingsTest, ALogThatLeftTheCountsBehindIsCountedAfresh) {
  add_photo(lib_, "/lib/first", 5);
  expect_as_defined("one photo");
  // 12288 rows more than the log is meant to keep. A log still holding one row for each insert
  // would pass the bound checked below by 8192, so trimming has to happen during the writing.
  const std::int64_t many = VisibleDayCounts::kKeptLogRows + 3 * 4096;
  {
    auto other = Connection::open(file().string(), kMainOpenFlags);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other
                    ->execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                    std::to_string(many) +
                                    ") INSERT INTO photos(folder_id, path, size, mtime, "
                                    "taken_at) SELECT " +
                                    std::to_string(lib_) +
                                    ", '/lib/n' || i, 1, 1, (i % 40) * "
                                    "86400 + i FROM n")
                    .ok());
  }
  // The bound leaves room for 4096 rows above the kept length, so the log need not be cut back at
  // every single change.
  EXPECT_LE(value("SELECT COUNT(*) FROM visible_day_log"), VisibleDayCounts::kKeptLogRows + 4096);
  const std::int64_t recounts = recount_tally();
  expect_as_defined("many inserted elsewhere", false);
  // At least one fresh count is required, but not an exact number, since how often a reading
  // counts again is not what is tested.
  EXPECT_GT(recount_tally(), recounts);
  // The log is emptied before the delete and nothing is read in between, so the next reading finds
  // a log that holds at most the later change. Replaying that alone could miss what was lost; the
  // insert further down repeats the case with an added row.
  sql("DELETE FROM visible_day_log");
  sql("DELETE FROM photos WHERE id % 5 = 0");
  expect_as_defined("the log emptied, then rows deleted", false);
  sql("DELETE FROM visible_day_log");
  add_photo(lib_, "/lib/last", 86400 * 50);
  expect_as_defined("the log emptied, then a row added", false);
}

TEST_F(WholeLibraryListingsTest, FilteredAnswersFollowTheHitTables) {
  const auto a = add_photo(lib_, "/lib/a", 100);
  const auto b = add_photo(lib_, "/lib/b", 200000);
  PhotoQuery search;
  search.search = true;
  ASSERT_TRUE(set_text_hits(db(), {a}).ok());
  EXPECT_EQ(*count_filtered_photos(db(), search), 1);
  // Only the hit table changes between these readings, not a single photo row, so a result kept
  // until the photos change would still answer 1 here.
  ASSERT_TRUE(set_text_hits(db(), {a, b}).ok());
  EXPECT_EQ(*count_filtered_photos(db(), search), 2);
  EXPECT_EQ(list_day_groups_db(db(), search)->size(), 2u);
  // A new set of hits replaces the old one: with a dropped, only the day of b remains.
  ASSERT_TRUE(set_text_hits(db(), {b}).ok());
  EXPECT_EQ(list_day_groups_db(db(), search)->size(), 1u);
  PhotoQuery folder;
  folder.folder_id = lib_;
  // The folder filter needs no hits, so both photos count although only b is a text hit now.
  // Hiding a must then lower this count as well.
  EXPECT_EQ(*count_filtered_photos(db(), folder), 2);
  sql("UPDATE photos SET hidden = 1 WHERE id = " + std::to_string(a));
  EXPECT_EQ(*count_filtered_photos(db(), folder), 1);
}

}  // namespace
}  // namespace moxel::index
