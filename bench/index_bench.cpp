// Browse listings on a library of a million items: a page of 200 newest first, compared with the
// same SELECT run straight through sqlite3 in the same run, and the whole-library count and day
// groups. Prints each median and the ratio to the direct run.
//
// moxel_index_bench [--rows N] [--runs N]; other arguments (such as --benchmark_min_time) are
// ignored so that bench/run can pass its own.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
      if (auto done = conn.execute_batch((sql.rfind("CREATE TRIGGER", 0) == 0 ? "DROP TRIGGER " : "DROP INDEX ") + name);
          !done.ok())
        fail(done.error().detail());
    for (int f = 1; f <= 10; ++f)
      must(conn.execute("INSERT INTO folders(id, path) VALUES (?1, ?2)", {f, "/photos/folder" + std::to_string(f)}),
           "folder");
    auto insert = must(conn.prepare("INSERT INTO photos(id, folder_id, path, size, mtime, width, height, taken_at, "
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

// The page's SELECT through the C API alone: prepare, bind, step, read every column, finalize.
std::size_t direct_page(sqlite3* db) {
  static const std::string sql =
      "SELECT " + std::string(PHOTO_COLUMNS) +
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
      auto guard = db.lock();
      direct_rows = direct_page(guard->raw());
    }));
    if (ours_rows != direct_rows) fail("the two pages differ");
  }
  std::vector<double> count, days;
  std::int64_t counted = 0;
  std::size_t groups = 0;
  for (int run = 0; run < options.runs; ++run) {
    count.push_back(time_ms([&] { counted = must(count_filtered_photos(db, PhotoQuery{}), "count"); }));
    days.push_back(time_ms([&] { groups = must(list_day_groups_db(db, PhotoQuery{}), "day groups").size(); }));
  }

  const double ours_ms = median_ms(page.ours);
  const double direct_ms = median_ms(page.direct);
  std::printf("library: %lld rows built in %.0f ms, reopened in %.0f ms; %d runs each\n",
              static_cast<long long>(options.rows), build_ms, open_ms, options.runs);
  std::printf("list_photos_page newest, 200 rows: median %.3f ms (limit 5 ms)\n", ours_ms);
  std::printf("same SELECT through sqlite3:       median %.3f ms; ratio %.2f (limit 1.5)\n", direct_ms,
              ours_ms / direct_ms);
  std::printf("count_filtered_photos (%lld):     median %.2f ms (limit 50 ms)\n", static_cast<long long>(counted),
              median_ms(count));
  std::printf("list_day_groups_db (%zu groups):   median %.2f ms (limit 50 ms)\n", groups, median_ms(days));

  library.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
