/*
 * Pins down how the SQLite wrapper binds values, reads columns, reuses statements and ends
 * transactions, each test on its own in-memory database. Values go in by position or by name, and
 * typed reads hand back a result that holds either the value or an error with an exact text.
 * Prepared statements are lent out by the cache and go back when their handle leaves scope, which
 * is why several tests use inner blocks. Transaction guards are tested the same way: what matters
 * is the state after the block closes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/disk_full.hpp"
#include "index/sqlite.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::exec;
using testing::scalar;

constexpr int kMemoryFlags = 0x8046;

// SQLite gives each ":memory:" connection a private database, so no rows pass from one test to
// another and nothing is left on disk.
Connection memory_db() {
  auto conn = Connection::open(":memory:", kMemoryFlags);
  EXPECT_TRUE(conn.ok());
  exec(*conn, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL)");
  return std::move(conn).value();
}

TEST(SqliteWrapper, WrongPositionalCountFailsBeforeTheStatementRuns) {
  Connection conn = memory_db();
  // Two parameters are expected; the lists hold one too few and one too many.
  for (auto values : {std::vector<SqlValue>{1}, std::vector<SqlValue>{1, "a", 2.0}}) {
    auto stmt = conn.prepare("INSERT INTO t(id, name) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt.ok());
    auto bound = stmt->bind_values(values);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().kind(), core::ErrorKind::Db);
  }
  auto done = conn.execute("INSERT INTO t(id, name) VALUES (?1, ?2)", {1});
  EXPECT_FALSE(done.ok());
  // SQLite itself takes an unbound parameter as NULL, so without the count check the short list
  // would have inserted a row with no name.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 0);
}

TEST(SqliteWrapper, NamedValuesMustNameAParameter) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT :a + :b");
  ASSERT_TRUE(stmt.ok());
  // The leading colon is part of the name, and each value is placed by name: 2 + 3 reads back as
  // 5.
  const NamedValue good[] = {{":a", 2}, {":b", 3}};
  ASSERT_TRUE(stmt->bind_named(good).ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 5);

  auto other = conn.prepare("SELECT :a");
  const NamedValue bad[] = {{":zzz", 1}};
  auto bound = other->bind_named(bad);
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().detail(), "Invalid parameter name: :zzz");
}

TEST(SqliteWrapper, PreparesExactlyTheGivenLength) {
  Connection conn = memory_db();
  const std::string buffer = "SELECT 7 garbage that is not SQL";
  // The view covers just "SELECT 7" and has no terminator at its end. Reading on to the end of the
  // buffer would meet the garbage and fail to parse.
  auto stmt = conn.prepare(std::string_view(buffer).substr(0, 8));
  ASSERT_TRUE(stmt.ok()) << stmt.error().detail();
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 7);

  // A second statement after the first is refused instead of being dropped silently, while a
  // trailing comment is accepted.
  EXPECT_FALSE(conn.prepare("SELECT 1; SELECT 2").ok());
  EXPECT_TRUE(conn.prepare("SELECT 1; -- trailing comment").ok());
  auto broken = conn.prepare("SELEC 1");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().detail().find("syntax error"), std::string::npos);
}

TEST(SqliteWrapper, TypedReadsRefuseOtherStorageClasses) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT NULL, 'text', 3, 2.5, x'0102'");
  ASSERT_TRUE(*stmt->step());
  // Plain reads refuse NULL; the optional reads turn it into an empty value. That is all they
  // forgive: text read as an optional float still fails.
  EXPECT_FALSE(stmt->read_i64(0).ok());
  EXPECT_FALSE(stmt->read_text(0).ok());
  EXPECT_EQ(*stmt->read_opt_i64(0), std::nullopt);
  EXPECT_FALSE(stmt->read_i64(1).ok());
  EXPECT_FALSE(stmt->read_opt_f64(1).ok());
  EXPECT_EQ(*stmt->read_f64(2), 3.0);  // integers read as floats
  // A float is refused as an integer even though it could be cut to 2, so no digits are lost
  // unnoticed.
  EXPECT_FALSE(stmt->read_i64(3).ok());
  EXPECT_EQ(stmt->read_blob(4)->size(), 2u);
  // An index past the last column is an error result too.
  EXPECT_FALSE(stmt->read_i64(9).ok());
  // SQLite names a column without an alias after its expression, so the quotes here belong to the
  // column name.
  EXPECT_EQ(stmt->read_i64(1).error().detail(), "Invalid column type Text at index: 1, name: 'text'");
}

TEST(SqliteWrapper, StatementCacheKeepsTheMostRecent) {
  Connection conn = memory_db();
  // Four more texts than the cache can hold. Each handle is given back at the end of its turn, so
  // the oldest statements have to make way.
  for (std::size_t i = 0; i < Connection::kStatementCacheCapacity + 4; ++i) {
    auto cached = conn.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(cached.ok());
    ASSERT_TRUE(*(*cached)->step());
  }
  EXPECT_EQ(conn.cached_statement_count(), Connection::kStatementCacheCapacity);
  {
    // A statement taken from the cache comes back reset, with its bindings cleared.
    auto cached = conn.prepare_cached("SELECT ?1");
    ASSERT_TRUE((*cached)->bind_values({5}).ok());
    ASSERT_TRUE(*(*cached)->step());
  }
  auto again = conn.prepare_cached("SELECT ?1");
  ASSERT_TRUE(*(*again)->step());
  // An unbound parameter reads as NULL; a binding left over from the block above would give 5.
  EXPECT_EQ(*(*again)->read_opt_i64(0), std::nullopt);
}

TEST(SqliteWrapper, TypedRowReadsEachColumnAsItsType) {
  Connection conn = memory_db();
  // The NULLs fall in different columns, and the score 2 is read as the float 2.0.
  exec(conn, "INSERT INTO t(id, name, score) VALUES (1, 'one', 1.5), (2, NULL, 2), (3, 'three', NULL)");
  using Row = std::tuple<std::int64_t, std::optional<std::string>, std::optional<double>>;
  auto rows = query_rows<std::int64_t, std::optional<std::string>, std::optional<double>>(
      conn, "SELECT id, name, score FROM t WHERE id >= ?1 ORDER BY id", {1});
  ASSERT_TRUE(rows.ok()) << rows.error().detail();
  const std::vector<Row> expected = {{1, "one", 1.5}, {2, std::nullopt, 2.0}, {3, "three", std::nullopt}};
  EXPECT_EQ(*rows, expected);

  struct Named {
    std::int64_t id;
    std::string name;
    bool positive;
  };
  // The struct is filled from the columns in order, and the comparison's integer result is read as
  // a bool.
  auto named = query_row_as<Named, std::int64_t, std::string, bool>(
      conn, "SELECT id, name, score > 0 FROM t WHERE id = ?1", {1});
  ASSERT_TRUE(named.ok() && named->has_value());
  EXPECT_EQ((*named)->id, 1);
  EXPECT_EQ((*named)->name, "one");
  EXPECT_TRUE((*named)->positive);
  // No matching row is a success with an empty optional, so callers can tell it from a query that
  // failed.
  auto none = query_row<std::int64_t>(conn, "SELECT id FROM t WHERE id = 99");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The first column that does not read gives the error, with the single read's text.
  auto wrong = query_rows<std::int64_t, std::string>(conn, "SELECT id, name FROM t ORDER BY id");
  // Row 2 has no name. The whole query fails, even though row 1 could be read, and no partial list
  // comes back.
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().detail(), "Invalid column type Null at index: 1, name: name");
  // The integer id is not turned into text. Column 0 is reported although the name in column 1 is
  // readable.
  auto first = query_row<std::string, std::string>(conn, "SELECT id, name FROM t");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().detail(), "Invalid column type Integer at index: 0, name: id");
}

TEST(SqliteWrapper, QueryHelpersPrepareEachTextOnce) {
  Connection conn = memory_db();
  // Counted after set-up, so that statements already cached by then do not enter the sums below.
  const std::size_t before = conn.cached_statement_count();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(conn.execute("INSERT INTO t(id, name) VALUES (?1, 'x')", {i}).ok());
    ASSERT_TRUE(run_sql(conn, "UPDATE t SET score = ?2 WHERE id = ?1", {i, 0.5}).ok());
    // Ids start at 0, so after turn i there are i + 1 rows: with i = 2 the ids 0, 1 and 2 are
    // found.
    ASSERT_EQ(*query_i64(conn, "SELECT COUNT(*) FROM t WHERE id <= ?1", {i}), i + 1);
  }
  EXPECT_EQ(conn.cached_statement_count(), before + 3);
  // A statement whose run failed goes back to the cache ready for the next values.
  EXPECT_FALSE(conn.execute("INSERT INTO t(id, name) VALUES (?1, 'x')", {0}).ok());
  EXPECT_TRUE(conn.execute("INSERT INTO t(id, name) VALUES (?1, 'x')", {9}).ok());
  // Ids 0 to 4 and then 9 make six rows; the second insert of id 0 broke the primary key and added
  // nothing.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 6);
  // The two late inserts reuse the text from the loop. The fourth new entry is the row count just
  // above.
  EXPECT_EQ(conn.cached_statement_count(), before + 4);
}

TEST(SqliteWrapper, NestedUseOfACachedTextGetsItsOwnStatement) {
  Connection conn = memory_db();
  exec(conn, "INSERT INTO t(id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  const std::string sql = "SELECT id FROM t WHERE id >= ?1 ORDER BY id";
  std::vector<std::int64_t> pairs;
  const std::size_t before = conn.cached_statement_count();
  {
    // Opened inside a block so that the handle is given back before the cache is counted at the
    // end.
    auto outer = prepare_bound(conn, sql, std::vector<SqlValue>{1});
    ASSERT_TRUE(outer.ok());
    for (;;) {
      auto more = (*outer)->step();
      ASSERT_TRUE(more.ok());
      if (!*more) break;
      const std::int64_t id = *(*outer)->read_i64(0);
      // The same text while the outer statement is half read.
      auto inner = query_column<std::int64_t>(conn, sql, {id});
      ASSERT_TRUE(inner.ok()) << inner.error().detail();
      pairs.push_back(id * 10 + static_cast<std::int64_t>(inner->size()));
    }
  }
  // Each number is the outer id times ten plus the rows the inner query found: id 1 sees three
  // rows and gives 13, id 2 sees two and gives 22. With one shared statement the inner run would
  // have reset the outer one and lost its place.
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{13, 22, 31}));
  // Both statements came back; the cache holds the text once.
  EXPECT_EQ(conn.cached_statement_count(), before + 1);
}

TEST(SqliteWrapper, DroppedTransactionRollsBack) {
  Connection conn = memory_db();
  {
    // The guard is left without a commit, so closing the block has to undo the insert.
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (1)").ok());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (2)").ok());
    // After a commit the guard has nothing to undo, and row 2 must outlive it.
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 1);
}

TEST(SqliteWrapper, FailedCommitIsRolledBackAndTheConnectionGoesOn) {
  auto opened = Connection::open(":memory:", kMemoryFlags);
  Connection& conn = *opened;
  // A deferred foreign key is checked at COMMIT and not at the insert. That gives a commit which
  // fails although the statements before it succeeded.
  exec(conn,
       "PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
       "CREATE TABLE child (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
       "DEFERRED)");
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO child(id, parent) VALUES (1, 99)").ok());
    auto committed = tx->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().detail(), "FOREIGN KEY constraint failed");
    // SQLite keeps the transaction open after such a failure, so the guard still has to roll it
    // back. Otherwise the connection would stay inside it and later writes would join it.
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM child"), 0);
  EXPECT_TRUE(conn.execute("INSERT INTO parent(id) VALUES (1)").ok());
}

// A full database is known by the code SQLite answered, never by the words of a message: one
// that quotes them is told as the failure it is, and only the full one passes once there is room.
TEST(SqliteWrapper, AFullDatabaseIsKnownByItsCodeNotItsWords) {
  // This path appears in the expected sentence. It is held outside the connection, so it is set
  // again at the end of the test.
  core::set_data_folder_for_disk("/data");
  Connection conn = memory_db();
  exec(conn, "CREATE TABLE big (bytes BLOB)");
  // The limit is set to the pages already in use, after the table exists, because creating the
  // table needs a page of its own. The 100000-byte blob then has nowhere to go.
  exec(conn, "PRAGMA max_page_count = " + std::to_string(scalar(conn, "PRAGMA page_count")));
  struct Case {
    const char* sql;
    std::string sentence;
    bool passing;
  };
  // The second statement passes a malformed JSON path. SQLite quotes that path in its message, so
  // the words of a full disk arrive under a different error code.
  const Case cases[] = {
      {"INSERT INTO big VALUES (zeroblob(100000))",
       "There is no room left on the disk that holds Moxel's data (/data). Free some space on that disk, then try "
       "again.",
       true},
      {"SELECT json_extract('{}', 'database or disk is full')", "Moxel had a problem with its photo library data.",
       false},
  };
  for (const Case& c : cases) {
    auto ran = conn.execute(c.sql);
    ASSERT_FALSE(ran.ok()) << c.sql;
    EXPECT_EQ(core::user_message(ran.error()), c.sentence) << ran.error().detail();
    EXPECT_EQ(ran.error().passing(), c.passing) << ran.error().detail();
  }
  core::data_folder_disk().note_success();
  core::set_data_folder_for_disk("");
}

TEST(SqliteWrapper, GuardLeavesAnAlreadyEndedTransactionAlone) {
  Connection conn = memory_db();
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (1)").ok());
    exec(conn, "COMMIT");                                            // ended behind the guard's back
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (2)").ok());  // autocommit, outside any transaction
  }
  // Row 1 was committed by hand and row 2 committed itself, so the guard must notice that no
  // transaction is open and leave both.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 2);
}

TEST(SqliteWrapper, ScalarFunctionResultsAndErrors) {
  Connection conn = memory_db();
  ASSERT_TRUE(conn.create_scalar_function("twice", 1, true,
                                          [](std::span<const SqlValue> args) -> core::Result<SqlValue> {
                                            // get_if gives null for another type, so text ends in
                                            // the error below and not in an exception thrown
                                            // through SQLite.
                                            const auto* number = std::get_if<std::int64_t>(&args[0].storage());
                                            if (!number) return core::db_error("twice wants an integer");
                                            return SqlValue(static_cast<long long>(*number * 2));
                                          })
                  .ok());
  EXPECT_EQ(scalar(conn, "SELECT twice(21)"), 42);
  auto failed = conn.execute("SELECT twice('x')");
  ASSERT_FALSE(failed.ok());
  // The callback's own error text comes through as the detail of the failed statement.
  EXPECT_EQ(failed.error().detail(), "twice wants an integer");
}

TEST(IdList, DecimalIdsJoinedByCommas) {
  struct Case {
    std::vector<std::int64_t> ids;
    const char* expected;
  };
  // Order and repeats are kept, an empty list gives an empty text, and both ends of the 64-bit
  // range are written in full.
  const std::vector<Case> cases = {
      {{}, ""},
      {{7}, "7"},
      {{3, -2, 3, 0}, "3,-2,3,0"},
      {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
       "-9223372036854775808,9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_id_list(c.ids), c.expected);
}

TEST(SqliteWrapper, IdListsReachSqlAsOneBoundArray) {
  Connection conn = memory_db();
  exec(conn, "INSERT INTO t(id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (-4, 'd')");
  struct Case {
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> expected;
  };
  // The list is only a set to match against: 3, 1, 3, 99 finds 1 and 3 once each, the unknown 99
  // is passed over, and an empty list finds nothing without being a syntax error.
  const std::vector<Case> cases = {{{}, {}}, {{2}, {2}}, {{3, 1, 3, 99}, {1, 3}}, {{-4, 2}, {-4, 2}}};
  for (const Case& c : cases) {
    auto found = query_column<std::int64_t>(
        conn, "SELECT id FROM t WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id", {id_list_value(c.ids)});
    ASSERT_TRUE(found.ok()) << found.error().detail();
    EXPECT_EQ(*found, c.expected);
  }
  // One statement text for every length of list.
  const std::size_t cached = conn.cached_statement_count();
  // Three ids is a length not used above, yet the text is the same and no new statement is cached.
  auto again =
      query_column<std::int64_t>(conn, "SELECT id FROM t WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id",
                                 {id_list_value(std::vector<std::int64_t>{1, 2, 3})});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(conn.cached_statement_count(), cached);
}

TEST(SqliteWrapper, OpenRefusesAPathWithANul) {
  // The length is given because a plain literal would end at the NUL. Passed on as a C string, the
  // path would be cut to "a" and name a different file.
  auto conn = Connection::open(std::string_view("a\0b", 3), kMemoryFlags);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().kind(), core::ErrorKind::Db);
}

}  // namespace
}  // namespace moxel::index
