// A statement that keeps only the rows of a set of ids its caller names (a list of ids, the picks,
// a user tag's photos), or joins such a set to the photos, must look each of them up by its id. Left to itself SQLite
// may walk a list index over the whole table instead, to save a sort or to test a mark from the index: a read of ten
// ids then costs the library. Every statement the program prepares while a test runs is watched; one of that shape
// whose plan does not seek each id in its table fails the test that made it, with its plan.
//
// Include this header in one file of a test binary to watch every statement of that binary.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "index/sqlite.hpp"

namespace moxel::test_support {

// Reads of this shape that walk their table on purpose, each with the text that tells it and why.
struct ListWalkedOnPurpose {
  std::string_view text;
  std::string_view why;
};

inline constexpr std::array<ListWalkedOnPurpose, 1> kListsWalkedOnPurpose = {{
    {" LIMIT :cap",
     "a live slideshow keeps at most its cap of photos: of many picks, walking the list order finds them sooner"},
}};

// The table whose `id` a set of ids restricts in `sql`, by its name or alias; none when it has no
// such restriction.
inline std::optional<std::string> table_restricted_to_ids(const std::string& sql) {
  static const std::regex restriction(
      R"((?:^|[^\w.])(?:(\w+)\.)?id IN \(SELECT (?:value FROM json_each|photo_id FROM (?:picks|user_tags|photo_tags|faces)\b))");
  static const std::regex table(R"((?:FROM|UPDATE|JOIN) (\w+))");
  // The same set as the leading table of a join to the photos.
  static const std::regex joined(
      R"(FROM (?:picks|user_tags|photo_tags) (?:AS )?\w+ (?:CROSS )?JOIN photos (?:AS )?(\w+))");
  std::smatch found;
  if (std::regex_search(sql, found, joined)) return found[1].str();
  if (!std::regex_search(sql, found, restriction)) return std::nullopt;
  if (found[1].matched) return found[1].str();
  // The nearest table named before the restriction is the one its bare `id` belongs to.
  std::optional<std::string> nearest;
  const auto before = sql.cbegin() + found.position(0);
  for (std::sregex_iterator it(sql.cbegin(), before, table), end; it != end; ++it) nearest = (*it)[1].str();
  return nearest;
}

inline std::vector<std::string> query_plan(sqlite3* db, std::string_view sql) {
  std::vector<std::string> plan;
  const std::string explain = "EXPLAIN QUERY PLAN " + std::string(sql);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return plan;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* detail = sqlite3_column_text(stmt, 3);
    plan.emplace_back(detail ? reinterpret_cast<const char*>(detail) : "");
  }
  sqlite3_finalize(stmt);
  return plan;
}

// The plan's fault where `sql` walks the table that a set of ids restricts; none where it seeks
// that table by its key, or does not have that shape.
inline std::optional<std::string> id_set_plan_fault(sqlite3* db, const std::string& sql) {
  const auto table = table_restricted_to_ids(sql);
  if (!table) return std::nullopt;
  for (const auto& walked : kListsWalkedOnPurpose)
    if (sql.find(walked.text) != std::string::npos) return std::nullopt;
  const auto plan = query_plan(db, sql);
  // By the table's key, or by an index that holds it after the columns the statement fixes: either
  // seeks each id.
  const std::string searched = "SEARCH " + *table + " USING ";
  std::string shown;
  for (const auto& line : plan) {
    if (line.starts_with(searched) && line.find("rowid=?)") != std::string::npos) return std::nullopt;
    shown += "\n  " + line;
  }
  return "reads " + *table + " without seeking each id:" + shown;
}

inline thread_local int tests_own_statements = 0;

// While one lives, the statements its thread prepares are the test's own reference reads, written
// the plain way on purpose, and are not watched.
class TestsOwnStatements {
 public:
  TestsOwnStatements() { ++tests_own_statements; }
  ~TestsOwnStatements() { --tests_own_statements; }
  TestsOwnStatements(const TestsOwnStatements&) = delete;
  TestsOwnStatements& operator=(const TestsOwnStatements&) = delete;
};

inline void check_id_set_plan(sqlite3* db, std::string_view sql) {
  if (tests_own_statements > 0) return;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  const std::string text(sql);
  {
    std::lock_guard lock(mutex);
    if (!seen.insert(text).second) return;
  }
  if (const auto fault = id_set_plan_fault(db, text)) ADD_FAILURE() << text << "\n" << *fault;
}

inline const bool kIdSetPlansWatched = (index::observe_prepared_statements(&check_id_set_plan), true);

}  // namespace moxel::test_support
