// What new photos cost the database in the program as it ships: the real binary, started on a
// library of a thousand rows and on one fifty times larger, with every service, listener and the
// command server it runs, is given twenty new photos through its commands, analysed with the
// models off and with the test models, and ended. Every statement that any connection of the
// process ran, from the start to the end (the start itself, the scan, the pipeline's stores, the
// statuses published on them, the duplicate finder, the polls of the screens' commands), is
// compared in SQLite's own counters, which do not depend on the machine, its load or the
// sanitizers. A statement whose cost a run grows with the library, or that runs more often in it,
// reads rows that have nothing to do with the new photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../test_models.hpp"
#include "analysis/face_models.hpp"
#include "analysis/search_model.hpp"
#include "analysis/tags.hpp"
#include "core/setting_keys.hpp"
#include "index/library_db.hpp"
#include "index/settings.hpp"
#include "support/analysed_library.hpp"
#include "support/library_folders.hpp"
#include "support/program_run.hpp"
#include "support/statement_costs.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moxel::test_support::program_run;
using moxel::test_support::StatementCost;

constexpr int kNewPhotos = 20;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

// The table the run writes at its end: runs, steps, full-scan steps, sorts and the text a line.
std::map<std::string, StatementCost> read_costs(const fs::path& path) {
  std::map<std::string, StatementCost> costs;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    StatementCost cost;
    std::istringstream fields(line);
    fields >> cost.runs >> cost.vm_steps >> cost.full_scan_steps >> cost.sorts;
    fields.get();
    std::string text;
    std::getline(fields, text);
    costs[unescaped(text)] = cost;
  }
  return costs;
}

// Waits, at most a generous guard's time, for `done` to hold.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit = std::chrono::seconds(300)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// The library of `rows` rows after its first scan and analysis, under the models' own versions, so
// that the run has nothing left to do for them; its files are on a drive that is not plugged in.
void make_library(const fs::path& data, std::int64_t rows, bool models) {
  auto opened = moxel::index::open_library_db((data / "moxel.db").string());
  ASSERT_TRUE(opened.ok()) << opened.error().detail();
  moxel::index::LibraryDb& db = *opened;
  const fs::path drive = data.parent_path() / "drive";
  fs::create_directories(drive / "pictures");
  fs::create_directories(drive / "elsewhere");
  auto scanned = moxel::test_support::add_library_folder(db, drive / "pictures");
  auto other = moxel::test_support::add_library_folder(db, drive / "elsewhere");
  ASSERT_TRUE(scanned.ok() && other.ok());
  moxel::test_support::fill_analysed_library(db, *scanned, *other, rows,
                                             std::string(moxel::analysis::kSearchModelVersion),
                                             std::string(moxel::analysis::kFaceModelVersion));
  moxel::index::ConnectionGuard guard(db);
  moxel::index::Connection& conn = guard.connection();
  // Every result in: hashes, tags, the faces' artwork checks; and every content marked, as the
  // duplicate finder leaves it.
  for (const std::string& sql : std::vector<std::string>{
           "UPDATE photos SET hash = lower(hex(randomblob(32))) WHERE hash IS NULL",
           "UPDATE embeddings SET tags_version = '" + std::string(moxel::analysis::kTagsVersion) + "'",
           std::string("UPDATE faces SET art = 0"), std::string("DELETE FROM duplicate_remarks")})
    ASSERT_TRUE(conn.execute(sql).ok()) << sql;
  if (!models) {
    ASSERT_TRUE(moxel::index::set_setting(conn, moxel::core::kAnalysisTags, "0").ok());
    ASSERT_TRUE(moxel::index::set_setting(conn, moxel::core::kAnalysisFaces, "0").ok());
  }
}

struct RunCosts {
  std::map<std::string, StatementCost> statements;
  std::string log;
  long seconds = 0;
};

// One run of the program over a library of `rows`, from its start to its end.
RunCosts run_costs(std::int64_t rows, bool models) {
  moxel::test_support::TempFolder root("shipped-cost");
  const fs::path data = root.path() / "data";
  fs::create_directories(data);
  make_library(data, rows, models);
  const fs::path photos = root.path() / "new";
  fs::create_directories(photos);
  for (int i = 0; i < kNewPhotos; ++i)
    EXPECT_TRUE(make_jpeg(photos / ("n" + std::to_string(i) + ".jpg"), 320 + 8 * i, 240));
  std::vector<std::string> env = {"MOXEL_STATEMENT_COSTS=" + (root.path() / "costs.txt").string()};
  if (models) {
    moxel::app::testing::install_test_models(data, root.path() / "table");
    env.push_back("MOXEL_MODEL_TABLE=" + (root.path() / "table").string());
  }
  fs::create_directories(root.path() / "runtime");
  fs::permissions(root.path() / "runtime", fs::perms::owner_all);
  const fs::path errors = root.path() / "errors.txt";
  RunCosts result;
  const auto began = Clock::now();
  {
    ProgramRun run({"--headless", "--data-dir", data.string()}, root.path() / "runtime", env, errors);
    auto ready = parse_ready(run.first_line());
    EXPECT_TRUE(ready) << read_file(errors);
    if (!ready) return result;
    // The photos the library shows: the answer's body is the bare number.
    const auto count = [&]() -> std::optional<long> {
      const std::string reply = ipc(*ready, "count_photos", "{}").second;
      const auto body = reply.find("\r\n\r\n");
      if (body == std::string::npos) return std::nullopt;
      return json_number("{\"n\":" + reply.substr(body + 4) + "}", "n");
    };
    // A text search, once its model is in, and the filter it made cleared: before the new photos
    // it reads every vector; after them, the new ones alone.
    const auto search = [&] {
      const auto answered = [&](const std::string& text) {
        const std::string reply = ipc(*ready, "search_photos", "{\"text\":\"" + text + "\"}").second;
        const auto body = reply.find("\r\n\r\n");
        return body != std::string::npos && json_number("{\"n\":" + reply.substr(body + 4) + "}", "n");
      };
      EXPECT_TRUE(wait_for([&] { return answered("a photo"); })) << read_file(errors);
      EXPECT_TRUE(answered(""));
    };
    if (models) search();
    const auto before = count();
    EXPECT_TRUE(before) << read_file(errors);
    auto scan = ipc(*ready, "scan_folders", "{\"paths\":[\"" + photos.string() + "\"]}");
    EXPECT_EQ(scan.first, 200) << scan.second;
    EXPECT_TRUE(wait_for([&] { return count() == *before + kNewPhotos; })) << read_file(errors);
    const auto seen_through = [&](const std::string& command) {
      const std::string status = ipc(*ready, command, "{}").second;
      const auto done = json_number(status, "done");
      return done && done == json_number(status, "total");
    };
    if (models) {
      EXPECT_TRUE(wait_for([&] { return seen_through("analysis_status") && seen_through("people_status"); }))
          << read_file(errors);
      search();
    }
    // The duplicate finder has keyed and hashed the new photos, and nothing runs any more: a task
    // that failed on the library's unplugged files may stay listed, waiting to be tried again.
    EXPECT_TRUE(wait_for([&] {
      return seen_through("duplicate_status") &&
             ipc(*ready, "activity_snapshot", "{}").second.find("\"state\":\"running\"") == std::string::npos;
    })) << ipc(*ready, "duplicate_status", "{}").second
        << "\n"
        << ipc(*ready, "activity_snapshot", "{}").second << "\n"
        << read_file(errors);
    run.stop(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0);
  }
  result.seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count());
  result.log = read_file(errors);
  result.statements = read_costs(root.path() / "costs.txt");
  return result;
}

// The scan reads the rows below its folder once, whatever it finds: once a scan, not once an item.
// Text search reads every vector once a session, at its first search, and keeps them.
bool runs_once_a_scan(const std::string& sql) {
  return sql ==
             "SELECT path, id, size, mtime, missing, reread FROM photos WHERE path >= ?1 AND path < ?2 ORDER BY "
             "path" ||
         sql ==
             "SELECT e.photo_id, e.vector, e.rowid FROM embeddings e JOIN photos p ON p.id = e.photo_id WHERE "
             "e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0 ORDER BY e.rowid";
}

// Known debt, each still reading the whole library at its step: listed by the start of its text so
// that it stays in sight and no other statement joins it unseen.
constexpr std::pair<std::string_view, std::string_view> kKnownWholeLibraryReads[] = {
    // A regrouping rebuilds every face group from scratch, so it reads every face it may move (never
    // the faces of confirmed people); it runs once some hundreds of new faces are in.
    {"SELECT f.id, f.embedding, f.person_id, f.photo_id, f.art IS 1, f.unsure_rank\n", "the faces a regrouping moves"},
    // The confirmed people's faces are read once they changed, for placing and regrouping alike.
    {"SELECT f.person_id, f.embedding FROM faces f JOIN people p ON p.id = f.person_id", "the confirmed faces"},
};

bool known_whole_library_read(const std::string& sql) {
  return std::any_of(std::begin(kKnownWholeLibraryReads), std::end(kKnownWholeLibraryReads),
                     [&](const auto& known) { return sql.rfind(known.first, 0) == 0; });
}

// A statement's cost a run, on average.
std::int64_t per_run(std::int64_t total, std::int64_t runs) { return runs == 0 ? 0 : total / runs; }

// Grown: a run of it costs more than twice what it cost over the small library and more than a
// few lookups' worth; or, where each run is more than a lookup, it runs ten times as often, as a
// statement run once a row does. A lookup that runs more often in the larger library is a poll
// that went on for longer.
bool grew(const std::string& sql, const StatementCost& small, const StatementCost& large) {
  const auto small_steps = per_run(small.vm_steps, small.runs);
  const auto large_steps = per_run(large.vm_steps, large.runs);
  if (const auto most = moxel::test_support::bounded_read_steps(sql))
    return large_steps > *most || large.runs > 10 * small.runs + 100;
  if (large_steps > 2 * small_steps + 1000) return true;
  if (per_run(large.full_scan_steps, large.runs) > 2 * per_run(small.full_scan_steps, small.runs) + 500) return true;
  return large_steps > 100 && large.runs > 10 * small.runs + 100;
}

std::string grown_statements(const RunCosts& small, const RunCosts& large) {
  std::ostringstream grown;
  for (const auto& [sql, cost] : large.statements) {
    if (runs_once_a_scan(sql) || known_whole_library_read(sql)) continue;
    const auto found = small.statements.find(sql);
    const StatementCost before = found == small.statements.end() ? StatementCost{} : found->second;
    if (grew(sql, before, cost))
      grown << "\n"
            << sql << "\n  runs " << before.runs << " -> " << cost.runs << ", steps " << before.vm_steps << " -> "
            << cost.vm_steps << ", full-scan steps " << before.full_scan_steps << " -> " << cost.full_scan_steps
            << "\n";
  }
  return grown.str();
}

class ShippedItemCost : public ::testing::TestWithParam<bool> {};

TEST_P(ShippedItemCost, NoStatementOfTheRunningProgramCostsMoreInALargerLibrary) {
  const bool models = GetParam();
  const RunCosts small = run_costs(1000, models);
  const RunCosts large = run_costs(50000, models);
  ASSERT_FALSE(small.statements.empty()) << small.log;
  ASSERT_FALSE(large.statements.empty()) << large.log;
  std::cout << "the run over the larger library took " << large.seconds << " s, the other " << small.seconds << " s\n";
  for (const auto& [sql, cost] : large.statements) {
    if (moxel::test_support::bounded_read_steps(sql))
      std::cout << "a bounded read costs " << per_run(cost.vm_steps, cost.runs) << " steps a run over " << cost.runs
                << " runs: " << sql << "\n";
  }
  const std::string grown = grown_statements(small, large);
  EXPECT_TRUE(grown.empty()) << "statements whose cost grows with the library:" << grown;
}

INSTANTIATE_TEST_SUITE_P(Models, ShippedItemCost, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("WithTheTestModels") : std::string("ModelsOff");
                         });

}  // namespace
