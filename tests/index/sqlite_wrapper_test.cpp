#include <gtest/gtest.h>

#include "index/sqlite.hpp"
#include "library_fixture.hpp"

namespace moxel::index {
namespace {

using testing::exec;
using testing::scalar;

constexpr int kMemoryFlags = 0x8046;

Connection memory_db() {
  auto conn = Connection::open(":memory:", kMemoryFlags);
  EXPECT_TRUE(conn.ok());
  exec(*conn, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL)");
  return std::move(conn).value();
}

TEST(SqliteWrapper, WrongPositionalCountFailsBeforeTheStatementRuns) {
  Connection conn = memory_db();
  for (auto values : {std::vector<SqlValue>{1}, std::vector<SqlValue>{1, "a", 2.0}}) {
    auto stmt = conn.prepare("INSERT INTO t(id, name) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt.ok());
    auto bound = stmt->bind_values(values);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().kind(), core::ErrorKind::Db);
  }
  auto done = conn.execute("INSERT INTO t(id, name) VALUES (?1, ?2)", {1});
  EXPECT_FALSE(done.ok());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 0);
}

TEST(SqliteWrapper, NamedValuesMustNameAParameter) {
  Connection conn = memory_db();
  auto stmt = conn.prepare("SELECT :a + :b");
  ASSERT_TRUE(stmt.ok());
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
  auto stmt = conn.prepare(std::string_view(buffer).substr(0, 8));
  ASSERT_TRUE(stmt.ok()) << stmt.error().detail();
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->read_i64(0), 7);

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
  EXPECT_FALSE(stmt->read_i64(0).ok());
  EXPECT_FALSE(stmt->read_text(0).ok());
  EXPECT_EQ(*stmt->read_opt_i64(0), std::nullopt);
  EXPECT_FALSE(stmt->read_i64(1).ok());
  EXPECT_FALSE(stmt->read_opt_f64(1).ok());
  EXPECT_EQ(*stmt->read_f64(2), 3.0);  // integers read as floats
  EXPECT_FALSE(stmt->read_i64(3).ok());
  EXPECT_EQ(stmt->read_blob(4)->size(), 2u);
  EXPECT_FALSE(stmt->read_i64(9).ok());
  EXPECT_EQ(stmt->read_i64(1).error().detail(), "Invalid column type Text at index: 1, name: 'text'");
}

TEST(SqliteWrapper, StatementCacheKeepsSixteenMostRecent) {
  Connection conn = memory_db();
  for (int i = 0; i < 20; ++i) {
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
  EXPECT_EQ(*(*again)->read_opt_i64(0), std::nullopt);
}

TEST(SqliteWrapper, DroppedTransactionRollsBack) {
  Connection conn = memory_db();
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (1)").ok());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 0);
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 1);
}

TEST(SqliteWrapper, FailedCommitIsRolledBackAndTheConnectionGoesOn) {
  auto opened = Connection::open(":memory:", kMemoryFlags);
  Connection& conn = *opened;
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
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM child"), 0);
  EXPECT_TRUE(conn.execute("INSERT INTO parent(id) VALUES (1)").ok());
}

TEST(SqliteWrapper, GuardLeavesAnAlreadyEndedTransactionAlone) {
  Connection conn = memory_db();
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (1)").ok());
    exec(conn, "COMMIT");  // ended behind the guard's back
    ASSERT_TRUE(conn.execute("INSERT INTO t(id) VALUES (2)").ok());  // autocommit, outside any transaction
  }
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM t"), 2);
}

TEST(SqliteWrapper, ScalarFunctionResultsAndErrors) {
  Connection conn = memory_db();
  ASSERT_TRUE(conn.create_scalar_function("twice", 1, true, [](std::span<const SqlValue> args) -> core::Result<SqlValue> {
                    const auto* number = std::get_if<std::int64_t>(&args[0].storage());
                    if (!number) return core::db_error("twice wants an integer");
                    return SqlValue(static_cast<long long>(*number * 2));
                  }).ok());
  EXPECT_EQ(scalar(conn, "SELECT twice(21)"), 42);
  auto failed = conn.execute("SELECT twice('x')");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().detail(), "twice wants an integer");
}

TEST(SqliteWrapper, OpenRefusesAPathWithANul) {
  auto conn = Connection::open(std::string_view("a\0b", 3), kMemoryFlags);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().kind(), core::ErrorKind::Db);
}

}  // namespace
}  // namespace moxel::index
