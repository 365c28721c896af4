// The Bursts tool's list over a large library, as the command makes it: the bursts found from the
// library, then the best shot of each from the grid thumbnails. The library is filled through the
// scan's row store in sessions of shots taken some seconds apart, one session in 25 opening with a
// burst of 8 shots 300 ms apart (names with milliseconds), one photo in 100 saved twice (a JPEG and
// a HEIC of one shot); every burst shot has its grid thumbnail. Beside it, the same answer worked
// out the way it was before the library kept its near shots and their sharpness: every candidate
// photo read and every burst shot's thumbnail decoded on each call.
//
// The filled library is kept in the build folder (bench-cache/bursts-N.db) and made only when it is
// missing; every run works on a copy of it, with no sharpness kept yet.
//
// moxel_bursts_bench [--rows N] [--runs N] [--now-only]; other arguments are ignored.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/bursts/best_shot.hpp"
#include "app/media/item_files.hpp"
#include "core/date_rules.hpp"
#include "image/decoded_picture.hpp"
#include "image/jpeg_copies.hpp"
#include "image/sharpness.hpp"
#include "image/thumbs.hpp"
#include "index/bursts/burst_candidates.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"
#include "index/scan/scan_records.hpp"
#include "index/taken_at_dates.hpp"

namespace {

using namespace moxel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoalMs = 100;
constexpr int kFolders = 10;
constexpr int kSessionPhotos = 20;
constexpr int kBurstEvery = 25;  // sessions
constexpr int kBurstShots = 8;
constexpr std::int64_t kStart = 1262304000;  // 2010-01-01
constexpr std::int64_t kSpan = 14LL * 365 * 86400;
constexpr std::int64_t kMtime = 1000;

struct Options {
  std::int64_t rows = 100'000;
  int runs = 5;
  bool before = true;  // --now-only leaves out the way before, which takes minutes at a million rows
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) options.rows = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::max(1, std::atoi(argv[++i]));
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--now-only") == 0) options.before = false;
  return options;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bursts bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(core::Result<T> result, const char* what) {
  if (!result.ok()) fail(std::string(what) + ": " + result.error().detail());
  return std::move(result).value();
}

void must(const core::Status& status, const char* what) {
  if (!status.ok()) fail(std::string(what) + ": " + status.error().detail());
}

void run_sql(const index::LibraryDb& db, const std::string& sql) {
  index::ConnectionGuard guard(db);
  must(guard->execute_batch(sql), sql.c_str());
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The photo's size in the row, which with the fixed mtime names its thumbnail.
std::int64_t size_of(std::int64_t id) { return 2'000'000 + id; }

// A 256-pixel picture with some detail, for the burst shots' thumbnails to be decoded and scored.
std::vector<std::uint8_t> thumbnail_bytes() {
  image::DecodedPicture picture;
  picture.width = 256;
  picture.height = 192;
  picture.samples.resize(picture.row_bytes() * picture.height);
  std::mt19937 random(3);
  for (auto& sample : picture.samples) sample = static_cast<std::uint8_t>(random());
  return must(image::encode_jpeg(picture, 85), "encode a thumbnail");
}

// Photos through the scan's row store, sessions of shots a few seconds apart spread over the
// years, with the bursts and the second saves described above; each burst shot gets its thumbnail.
void fill_library(const std::string& file, const fs::path& thumbs, std::int64_t rows) {
  auto db = must(index::open_library_db(file), "create the library");
  run_sql(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576");
  for (int f = 1; f <= kFolders; ++f)
    run_sql(db, "INSERT INTO folders(id, path, kind) VALUES (" + std::to_string(f) + ", '/photos/folder" +
                    std::to_string(f) + "', 'library')");
  const std::vector<std::uint8_t> thumb = thumbnail_bytes();
  const fs::path first_thumb = thumbs / "first.jpg";
  fs::create_directories(thumbs);
  {
    std::FILE* out = std::fopen(first_thumb.c_str(), "wb");
    if (out == nullptr || std::fwrite(thumb.data(), 1, thumb.size(), out) != thumb.size()) fail("write a thumbnail");
    std::fclose(out);
  }
  std::mt19937_64 random(42);
  const std::int64_t sessions = std::max<std::int64_t>(1, rows / kSessionPhotos);
  std::int64_t id = 0;
  run_sql(db, "BEGIN");
  const auto store = [&](int folder, const std::string& path, std::int64_t taken_at, bool burst) {
    ++id;
    const std::int64_t size = size_of(id);
    index::MediaFacts facts;
    facts.width = 4032;
    facts.height = 3024;
    facts.taken_at = taken_at;
    facts.camera = "Pixel 7";
    const std::int64_t stored =
        must(index::upsert_photo(db, folder, path, size, kMtime, facts, facts.taken_at), "store a photo");
    if (burst) {
      const fs::path made = image::thumb_path(thumbs, image::ThumbKind::Grid, stored, kMtime, size);
      fs::create_directories(made.parent_path());
      std::error_code error;
      fs::create_hard_link(first_thumb, made, error);
      if (error) fail("link a thumbnail: " + error.message());
    }
    if (id % 50'000 == 0) {
      run_sql(db, "COMMIT");
      run_sql(db, "BEGIN");
    }
  };
  for (std::int64_t session = 0; session < sessions && id < rows; ++session) {
    const int folder = 1 + static_cast<int>(session % kFolders);
    const std::int64_t start = kStart + session * (kSpan / sessions);
    const std::string dir = "/photos/folder" + std::to_string(folder) + "/" +
                            std::to_string(2010 + (start - kStart) / (365 * 86400)) + "/s" +
                            std::to_string(session / 100);
    std::int64_t at = start;
    int photo = 0;
    if (session % kBurstEvery == 0) {
      for (; photo < kBurstShots && id < rows; ++photo) {
        const std::int64_t ms = start * 1000 + 300LL * photo;
        char name[40];
        std::snprintf(name, sizeof name, "%08lld_%06lld%03lld.jpg", static_cast<long long>(20100101 + session % 1000),
                      static_cast<long long>((ms / 1000) % 1000000), static_cast<long long>(ms % 1000));
        store(folder, dir + "/" + name, ms / 1000, true);
      }
      at = start + 10;
    }
    for (; photo < kSessionPhotos && id < rows; ++photo) {
      const std::string stem = dir + "/IMG_" + std::to_string(10000 + id % 90000);
      store(folder, stem + ".jpg", at, false);
      if (random() % 100 == 0 && id < rows) store(folder, stem + ".HEIC", at, false);
      at += 7 + static_cast<std::int64_t>(random() % 50);
    }
  }
  run_sql(db, "COMMIT");
  run_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The list as it was made before: every candidate photo read, then each burst shot's thumbnail
// decoded and scored.
std::vector<std::int64_t> bursts_the_way_before(const index::LibraryDb& db, const fs::path& thumbs, std::int64_t now) {
  std::vector<index::PhotoRow> candidates;
  {
    index::ConnectionGuard guard(db);
    candidates = must(index::query_photo_rows(guard.connection(),
                                              "SELECT " + std::string(index::kPhotoColumns) +
                                                  " FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND "
                                                  "kind = 0 AND taken_at >= ?1 AND taken_at < ?2 ORDER BY "
                                                  "folder_id, taken_at, path",
                                              {631152000, now + 86400}),
                      "read every candidate");
  }
  const core::DateRules rules = index::load_date_rules(db);
  std::erase_if(candidates, [&](const index::PhotoRow& row) { return core::is_odd_date(rules, *row.taken_at); });
  auto groups = index::group_bursts(index::drop_derived_copies(std::move(candidates)));
  std::stable_sort(groups.begin(), groups.end(), index::burst_order);
  std::vector<std::int64_t> best;
  best.reserve(groups.size());
  for (const auto& group : groups)
    best.push_back(app::best_scored_shot(group, [&](const index::PhotoRow& shot) {
      auto thumb =
          app::ensure_item_thumbnail(db, thumbs, image::ThumbKind::Grid, shot.id, shot.mtime, shot.size, shot.path);
      return thumb.ok() ? image::sharpness_of_file(*thumb) : 0.0;
    }));
  return best;
}

// The list as the command makes it now.
std::vector<std::int64_t> bursts_now(const index::LibraryDb& db, const fs::path& thumbs, std::int64_t now) {
  const auto groups = must(index::list_burst_groups(db, now), "list the bursts");
  return app::pick_best_shots(db, thumbs, groups);
}

int over = 0;

void report(const std::string& what, const std::vector<double>& samples) {
  const double m = median(samples);
  std::printf("  %-64s %9.2f ms  %s\n", what.c_str(), m, m <= kGoalMs ? "ok" : "OVER 100 ms");
  if (m > kGoalMs) ++over;
}

void measure(const std::string& what, int runs, const std::function<void()>& answer,
             const std::function<void()>& before = {}) {
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    if (before) before();
    const auto start = Clock::now();
    answer();
    samples.push_back(ms_since(start));
  }
  report(what, samples);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path cache_dir = MOXEL_BENCH_CACHE;
  const std::string tag = std::to_string(options.rows);
  const fs::path cached = cache_dir / ("bursts-" + tag + ".db");
  const fs::path thumbs = cache_dir / ("bursts-" + tag + "-thumbs");
  fs::create_directories(cache_dir);
  if (!fs::exists(cached)) {
    const fs::path partial = cached.string() + ".partial";
    fs::remove(partial);
    fs::remove_all(thumbs);
    const auto start = Clock::now();
    fill_library(partial.string(), thumbs, options.rows);
    for (const char* tail : {"-wal", "-shm"}) fs::remove(partial.string() + tail);
    fs::rename(partial, cached);
    std::printf("filled %lld rows through the scan's store in %.0f s, kept in %s\n",
                static_cast<long long>(options.rows), ms_since(start) / 1000, cached.c_str());
  }
  const fs::path work = cache_dir / ("bursts-run-" + std::to_string(::getpid()) + ".db");
  fs::copy_file(cached, work, fs::copy_options::overwrite_existing);
  auto db = must(index::open_library_db(work.string()), "open the library");
  run_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  run_sql(db, "DELETE FROM shot_sharpness");
  const std::int64_t now = kStart + kSpan + 86400;
  const int runs = options.runs;

  const auto groups = must(index::list_burst_groups(db, now), "list the bursts");
  std::size_t shots = 0;
  for (const auto& group : groups) shots += group.size();
  std::int64_t near = 0;
  {
    index::ConnectionGuard guard(db);
    near = must(index::query_i64(guard.connection(), "SELECT COUNT(*) FROM burst_near"), "count the near shots");
  }
  std::printf("list_bursts on %lld rows: %zu bursts of %zu shots, %lld shots kept as near; median of %d runs\n",
              static_cast<long long>(options.rows), groups.size(), shots, static_cast<long long>(near), runs);
  if (options.before && bursts_the_way_before(db, thumbs, now) != bursts_now(db, thumbs, now))
    fail("the best shots differ from those of the way before");
  run_sql(db, "DELETE FROM shot_sharpness");

  // A change to one photo, which a kept answer would have to notice.
  const auto touch = [&] {
    run_sql(db,
            "UPDATE photos SET taken_at = taken_at + CASE taken_at % 2 WHEN 0 THEN 1 ELSE -1 END WHERE id = "
            "(SELECT MIN(id) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0) + 50");
  };
  if (options.before)
    measure("the way before: every candidate read, every shot decoded", std::min(runs, 3),
            [&] { bursts_the_way_before(db, thumbs, now); });
  measure("the way before, the reading alone (no best shots)", runs, [&] {
    index::ConnectionGuard guard(db);
    must(index::query_photo_rows(guard.connection(),
                                 "SELECT " + std::string(index::kPhotoColumns) +
                                     " FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND "
                                     "taken_at >= ?1 AND taken_at < ?2 ORDER BY folder_id, taken_at, path",
                                 {631152000, now + 86400}),
         "read every candidate");
  });
  {
    const auto start = Clock::now();
    bursts_now(db, thumbs, now);
    report("list_bursts, first call (every shot's sharpness measured and kept)", {ms_since(start)});
  }
  measure(
      "list_burst_groups (the bursts alone), after a change", runs,
      [&] { must(index::list_burst_groups(db, now), "list"); }, touch);
  measure(
      "list_bursts (bursts and best shots, sharpness kept), after a change", runs, [&] { bursts_now(db, thumbs, now); },
      touch);

  std::error_code ignored;
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(work.string() + tail, ignored);
  std::printf("%d answers over %.0f ms\n", over, kGoalMs);
  return 0;
}
