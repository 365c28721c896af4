// Temporary library files for the index tests: a fresh data folder per test, files built at any
// schema version, and a few row writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "index/library_db.hpp"
#include "index/schema.hpp"
#include "index/sqlite.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index::testing {

using TempDir = test_support::TempFolder;

// A raw connection to a file brought to `version` by the library's own steps.
inline Connection raw_file_at(const std::filesystem::path& file, int version) {
  // The returned connection has had the schema steps run on it but has not been through
  // open_library_db.
  auto conn = Connection::open(file.string(), kMainOpenFlags);
  EXPECT_TRUE(conn.ok());
  auto steps = library_schema_steps();
  for (int step = 1; step <= version; ++step) {
    // Steps count from 1 and the array from 0: version 3 runs steps[0], steps[1] and steps[2], and
    // version 0 runs none.
    auto done = conn->execute_batch(steps[static_cast<std::size_t>(step - 1)]);
    EXPECT_TRUE(done.ok()) << "step " << step << ": " << (done.ok() ? "" : done.error().detail());
  }
  EXPECT_TRUE(conn->execute_batch("PRAGMA user_version = " + std::to_string(version)).ok());
  return std::move(conn).value();
}

// A failing query marks the test failed without stopping it, and gives -1. A later mismatch
// against -1 may therefore come from the SQL and not from the data.
inline std::int64_t scalar(Connection& conn, const std::string& sql) {
  auto value = query_i64(conn, sql);
  EXPECT_TRUE(value.ok()) << sql << ": " << (value.ok() ? "" : value.error().detail());
  return value.ok() ? *value : -1;
}

// Reads the first column of the first row; no row at all is a failure. SQL NULL and empty text
// both come back as "".
inline std::string text_scalar(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  auto value = stmt->read_opt_text(0);
  EXPECT_TRUE(value.ok()) << sql;
  return value->value_or("");
}

// nullopt stands for an SQL NULL in a row that exists; a query that finds no row is a failure
// instead.
inline std::optional<std::int64_t> optional_scalar(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.ok() && *row) << sql;
  auto value = stmt->read_opt_i64(0);
  EXPECT_TRUE(value.ok()) << sql;
  return *value;
}

// ASSERT_TRUE returns from this function alone, so after a failed batch the calling test still
// goes on.
inline void exec(Connection& conn, const std::string& sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().detail();
}

// An open library in a fresh folder.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so db() is not reached while
    // db_ is empty.
    auto opened = open_library_db(file().string());
    ASSERT_TRUE(opened.ok()) << opened.error().detail();
    db_.emplace(std::move(opened).value());
  }
  std::filesystem::path file() const { return dir_.path() / "moxel.db"; }
  LibraryDb& db() { return *db_; }

  // This and the helpers below take the main connection's guard for one call. Tests that hold a
  // guard of their own let it go before calling one.
  void sql(const std::string& text) {
    index::ConnectionGuard guard(db());
    exec(guard.connection(), text);
  }
  std::int64_t value(const std::string& text) {
    index::ConnectionGuard guard(db());
    return scalar(guard.connection(), text);
  }
  std::optional<std::int64_t> maybe_value(const std::string& text) {
    index::ConnectionGuard guard(db());
    return optional_scalar(guard.connection(), text);
  }
  // The ids come in the order the query gives, so a comparison with a list needs an ORDER BY once
  // several rows can match.
  std::vector<std::int64_t> ids(const std::string& text) {
    index::ConnectionGuard guard(db());
    auto rows = query_i64_column(guard.connection(), text);
    EXPECT_TRUE(rows.ok()) << text;
    return rows.ok() ? *rows : std::vector<std::int64_t>{};
  }
  // The path is stored as given, neither resolved nor looked up on disk, so it may be made up or
  // lead through a link.
  std::int64_t add_folder_row(const std::string& path, const std::string& kind = "library") {
    index::ConnectionGuard guard(db());
    auto done = guard->execute("INSERT INTO folders(path, kind) VALUES (?1, ?2)", {path, kind});
    EXPECT_TRUE(done.ok());
    return guard->last_insert_rowid();
  }
  // A present photo row; the trigger hides rows of import sources.
  std::int64_t add_photo(std::int64_t folder, const std::string& path, std::optional<std::int64_t> taken_at,
                         int kind = 0) {
    // ?3 fills both taken_at and exif_at, so nullopt makes an item with neither date.
    index::ConnectionGuard guard(db());
    auto done = guard->execute(
        "INSERT INTO photos(folder_id, path, size, mtime, taken_at, exif_at, kind) VALUES (?1, ?2, 100, 1000, ?3, ?3, "
        "?4)",
        {folder, path, taken_at, kind});
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().detail());
    return guard->last_insert_rowid();
  }

  // Declared before db_ because members are destroyed in reverse: the library closes before its
  // folder goes.
  TempDir dir_;
  std::optional<LibraryDb> db_;
};

}  // namespace moxel::index::testing
