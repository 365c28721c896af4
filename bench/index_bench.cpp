// Browse listings on a library of a million items: a page of 200 newest first, compared with the
// same SELECT run straight through sqlite3 in the same run, and the whole-library count and day
// groups, asked again with nothing changed, after a change through the library and after one
// committed by another connection, beside the statements that define them run straight through
// sqlite3. Prints each median (wall clock, and
// the thread's CPU time, which a busy machine inflates less) and the ratios.
//
// moxel_index_bench [--rows N] [--runs N]; other arguments (such as --benchmark_min_time) are
// ignored so that bench/run can pass its own.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "index/library_db.hpp"
#include "index/photo_listings.hpp"

namespace {

using namespace moxel::index;
using Clock = std::chrono::steady_clock;

struct Options {
  std::int64_t rows = 1'000'000;
  int runs = 31;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) options.rows = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::atoi(argv[++i]);
  }
  return options;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "index_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(moxel::core::Result<T> result, const char* what) {
  if (!result.ok()) fail(std::string(what) + ": " + result.error().detail());
  return std::move(result).value();
}

// A library shaped like a real one: ten folders, twenty years of dates, a few undated items,
// videos, hidden photos and duplicates.
void build_library(const std::string& file, std::int64_t rows) {
  {
    { must(open_library_db(file), "create"); }
    // The build is not what is measured: a large cache keeps its index writes in memory.
    auto conn = must(Connection::open(file, kMainOpenFlags), "build connection");
    if (auto done = conn.execute_batch("PRAGMA cache_size = -1048576; PRAGMA temp_store = MEMORY"); !done.ok())
      fail(done.error().detail());
    // The photo indexes and the trigger go for the bulk insert and come back exactly as they were.
    std::vector<std::pair<std::string, std::string>> saved;  // (name, sql)
    {
      auto stmt = must(conn.prepare("SELECT name, sql FROM sqlite_master WHERE tbl_name = 'photos' AND type IN "
                                    "('index', 'trigger') AND sql IS NOT NULL"),
                       "schema");
      while (*stmt.step()) saved.emplace_back(*stmt.read_text(0), *stmt.read_text(1));
    }
    auto tx = must(Transaction::begin(conn), "begin");
    for (const auto& [name, sql] : saved)
      if (auto done =
              conn.execute_batch((sql.rfind("CREATE TRIGGER", 0) == 0 ? "DROP TRIGGER " : "DROP INDEX ") + name);
          !done.ok())
        fail(done.error().detail());
    for (int f = 1; f <= 10; ++f)
      must(conn.execute("INSERT INTO folders(id, path) VALUES (?1, ?2)", {f, "/photos/folder" + std::to_string(f)}),
           "folder");
    auto insert =
        must(conn.prepare("INSERT INTO photos(id, folder_id, path, size, mtime, width, height, taken_at, "
                          "camera, gps_lat, gps_lon, kind, duration_ms, exif_at, hidden, dup) VALUES (?1, ?2, "
                          "?3, ?4, ?5, 4032, 3024, ?6, 'Canon EOS 5D', ?7, ?8, ?9, ?10, ?6, ?11, ?12)"),
             "prepare");
    std::mt19937_64 random(42);
    constexpr std::int64_t kStart = 1262304000;  // 2010-01-01
    constexpr std::int64_t kSpan = 20LL * 365 * 86400;
    constexpr std::int64_t kOddFileTime = 946684800LL * 1000;  // 2000-01-01: keeps undated items undated
    for (std::int64_t id = 1; id <= rows; ++id) {
      const bool undated = random() % 50 == 0;
      const bool video = random() % 20 == 0;
      const std::optional<std::int64_t> taken =
          undated ? std::nullopt : std::optional<std::int64_t>(kStart + static_cast<std::int64_t>(random() % kSpan));
      const std::int64_t mtime = undated ? kOddFileTime : *taken * 1000 + 500;
      const bool located = random() % 3 != 0;
      const double lat = static_cast<double>(random() % 18000) / 100.0 - 90.0;
      const double lon = static_cast<double>(random() % 36000) / 100.0 - 180.0;
      insert.reset();
      const SqlValue values[] = {id,
                                 static_cast<long long>(1 + id % 10),
                                 "/photos/folder" + std::to_string(1 + id % 10) + "/IMG_" + std::to_string(id) + ".jpg",
                                 static_cast<long long>(2'000'000 + random() % 6'000'000),
                                 mtime,
                                 taken,
                                 located ? SqlValue(lat) : SqlValue(),
                                 located ? SqlValue(lon) : SqlValue(),
                                 video ? 1 : 0,
                                 video ? SqlValue(15000) : SqlValue(),
                                 random() % 100 == 0 ? 1 : 0,
                                 random() % 200 == 0 ? 1 : 0};
      if (auto bound = insert.bind_values(values); !bound.ok()) fail(bound.error().detail());
      if (auto ran = insert.run(); !ran.ok()) fail(ran.error().detail());
    }
    for (const auto& entry : saved)
      if (auto done = conn.execute_batch(entry.second); !done.ok()) fail(done.error().detail());
    if (auto committed = tx.commit(); !committed.ok()) fail(committed.error().detail());
    if (auto done = conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !done.ok()) fail(done.error().detail());
  }
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

struct Measured {
  std::vector<double> ours;
  std::vector<double> direct;
};

double time_ms(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall-clock and CPU samples of one operation.
struct Samples {
  std::vector<double> wall;
  std::vector<double> cpu;
  void add(const std::function<void()>& run) {
    const double cpu_start = thread_cpu_ms();
    wall.push_back(time_ms(run));
    cpu.push_back(thread_cpu_ms() - cpu_start);
  }
};

// A change that leaves every listing as it was but is a change all the same (the row is written).
// Moves one visible photo by a second within its day: a change every kept answer must notice,
// which leaves the answers themselves as they were.
constexpr const char* kTouch =
    "UPDATE photos SET taken_at = taken_at + CASE taken_at % 2 WHEN 0 THEN 1 ELSE -1 END WHERE id = (SELECT MIN(id) "
    "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at IS NOT NULL)";

void touch_library(const LibraryDb& db) {
  moxel::index::ConnectionGuard guard(db);
  if (auto done = guard->execute(kTouch); !done.ok()) fail(done.error().detail());
}

// The same change committed by another connection, as another process would.
void touch_library_elsewhere(Connection& other) {
  if (auto done = other.execute(kTouch); !done.ok()) fail(done.error().detail());
}

// One statement through the C API: prepare, step every row, finalize; returns the rows.
std::size_t direct_rows(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  std::size_t rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
  sqlite3_finalize(stmt);
  return rows;
}

// The page's SELECT through the C API alone: prepare, bind, step, read every column, finalize.
std::size_t direct_page(sqlite3* db) {
  static const std::string sql =
      "SELECT " + std::string(kPhotoColumns) +
      " FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 ORDER BY taken_at IS NULL, taken_at DESC, id DESC "
      "LIMIT :limit OFFSET :offset";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    fail(sqlite3_errmsg(db));
  sqlite3_bind_int64(stmt, sqlite3_bind_parameter_index(stmt, ":limit"), 200);
  sqlite3_bind_int64(stmt, sqlite3_bind_parameter_index(stmt, ":offset"), 0);
  std::vector<PhotoRow> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    PhotoRow row;
    row.id = sqlite3_column_int64(stmt, 0);
    row.folder_id = sqlite3_column_int64(stmt, 1);
    row.path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    row.size = sqlite3_column_int64(stmt, 3);
    row.mtime = sqlite3_column_int64(stmt, 4);
    row.width = static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 5));
    row.height = static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 6));
    if (sqlite3_column_type(stmt, 7) != SQLITE_NULL) row.taken_at = sqlite3_column_int64(stmt, 7);
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL)
      row.camera = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 8));
    if (sqlite3_column_type(stmt, 9) != SQLITE_NULL) row.gps_lat = sqlite3_column_double(stmt, 9);
    if (sqlite3_column_type(stmt, 10) != SQLITE_NULL) row.gps_lon = sqlite3_column_double(stmt, 10);
    row.missing = sqlite3_column_int64(stmt, 11) != 0;
    if (sqlite3_column_int64(stmt, 12) == 1) row.kind = moxel::core::MediaKind::Video;
    if (sqlite3_column_type(stmt, 13) != SQLITE_NULL) row.duration_ms = sqlite3_column_int64(stmt, 13);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows.size();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "moxel-index-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) fail("no scratch folder");
  const std::filesystem::path dir = pattern;
  const std::string file = (dir / "moxel.db").string();

  const double build_ms = time_ms([&] { build_library(file, options.rows); });
  double open_ms = 0;
  std::optional<LibraryDb> library;
  open_ms = time_ms([&] { library.emplace(must(open_library_db(file), "reopen")); });
  LibraryDb& db = *library;

  // Both page runs use the main connection, so that they meet the same page cache.
  Measured page;
  for (int run = 0; run < options.runs; ++run) {
    std::size_t ours_rows = 0, direct_rows = 0;
    page.ours.push_back(time_ms([&] { ours_rows = must(list_photos_page(db, PhotoQuery{}, 0, 200), "page").size(); }));
    page.direct.push_back(time_ms([&] {
      moxel::index::ConnectionGuard guard(db);
      direct_rows = direct_page(guard->raw());
    }));
    if (ours_rows != direct_rows) fail("the two pages differ");
  }
  // Asked after a change and asked again with nothing changed. A max id above every id keeps the
  // same items but takes the day groups off their whole-library path: they are then counted from
  // every row's date. The runs alternate so that a busy machine weighs on each alike.
  Samples count_again, count_changed, count_elsewhere, days_again, days_changed, days_elsewhere, days_by_rows,
      count_sql, days_sql;
  auto other = must(Connection::open(file, kMainOpenFlags), "second connection");
  std::int64_t counted = 0;
  std::size_t groups = 0;
  PhotoQuery all_ids;
  all_ids.max_id = std::numeric_limits<std::int64_t>::max();
  for (int run = 0; run < options.runs; ++run) {
    touch_library(db);
    count_changed.add([&] { counted = must(count_filtered_photos(db, PhotoQuery{}), "count"); });
    count_again.add([&] { counted = must(count_filtered_photos(db, PhotoQuery{}), "count"); });
    touch_library(db);
    days_changed.add([&] { groups = must(list_day_groups_db(db, PhotoQuery{}), "day groups").size(); });
    days_again.add([&] { groups = must(list_day_groups_db(db, PhotoQuery{}), "day groups").size(); });
    touch_library(db);
    days_by_rows.add([&] {
      if (must(list_day_groups_db(db, all_ids), "day groups").size() != groups) fail("the day groups differ");
    });
  }
  // A commit by another connection also empties the main connection's page cache, so these runs
  // come apart from those above.
  for (int run = 0; run < options.runs; ++run) {
    touch_library_elsewhere(other);
    count_elsewhere.add([&] { counted = must(count_filtered_photos(db, PhotoQuery{}), "count"); });
    touch_library_elsewhere(other);
    days_elsewhere.add([&] { groups = must(list_day_groups_db(db, PhotoQuery{}), "day groups").size(); });
  }
  // The statements the two listings stand for, straight through sqlite3 on the same connection.
  const int reference_runs = std::max(1, std::min(options.runs, 5));
  for (int run = 0; run < reference_runs; ++run) {
    moxel::index::ConnectionGuard guard(db);
    count_sql.add(
        [&] { direct_rows(guard->raw(), "SELECT COUNT(*) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0"); });
    days_sql.add([&] {
      const std::size_t rows = direct_rows(
          guard->raw(),
          "SELECT CASE WHEN taken_at IS NULL THEN NULL ELSE date(taken_at, 'unixepoch') END AS day, COUNT(*) FROM "
          "photos WHERE missing = 0 AND dup = 0 AND hidden = 0 GROUP BY day ORDER BY day IS NULL, day DESC");
      if (rows != groups) fail("the day groups differ from GROUP BY date()");
    });
  }

  const double ours_ms = median_ms(page.ours);
  const double direct_ms = median_ms(page.direct);
  std::printf("library: %lld rows built in %.0f ms, reopened in %.0f ms; %d runs each\n",
              static_cast<long long>(options.rows), build_ms, open_ms, options.runs);
  std::printf("list_photos_page newest, 200 rows: median %.3f ms (limit 5 ms)\n", ours_ms);
  std::printf("same SELECT through sqlite3:       median %.3f ms; ratio %.2f (limit 1.5)\n", direct_ms,
              ours_ms / direct_ms);
  const auto report = [](const char* what, const Samples& samples, const Samples* reference,
                         const char* goal = nullptr) {
    std::printf("  %-34s median %8.2f ms wall, %8.2f ms CPU", what, median_ms(samples.wall), median_ms(samples.cpu));
    if (reference) std::printf("; ratio %.3f to the statement", median_ms(samples.wall) / median_ms(reference->wall));
    if (goal) std::printf(" (goal: %s)", goal);
    std::printf("\n");
  };
  std::printf("count_filtered_photos (%lld), limit 50 ms:\n", static_cast<long long>(counted));
  report("asked again, nothing changed", count_again, &count_sql);
  report("asked after a change", count_changed, &count_sql);
  report("after another connection's change", count_elsewhere, &count_sql);
  report("its COUNT(*) through sqlite3", count_sql, nullptr);
  std::printf("list_day_groups_db (%zu groups), limit 50 ms:\n", groups);
  report("asked again, nothing changed", days_again, &days_sql);
  report("asked after a change", days_changed, &days_sql);
  report("after another connection's change", days_elsewhere, &days_sql, "at most 30 ms");
  report("read row by row, after a change", days_by_rows, &days_sql);
  report("its GROUP BY date() through sqlite3", days_sql, nullptr);

  other = Connection();
  library.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
