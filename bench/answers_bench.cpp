// The answers a screen waits for, on a library of a million items filled through the program's own
// stores (the scan's rows, the analysis's tags, the duplicate keys and marks): a grid page near the
// start, in the middle and at the end, by offset and by the key of the page before; the count and
// the day groups; the facet counts with and without filters; each browse filter; the duplicate
// status; picking the whole view; tagging 100,000 photos with its undo and redo; and text search
// over a million vectors. Each median is printed against the goal of 100 ms.
//
// The filled library is kept in the build folder (bench-cache/answers-N.db) and made only when it is
// missing; every run works on a copy of it, so that the changes it makes start from the same file.
//
// moxel_answers_bench [--rows N] [--runs N]; other arguments are ignored.
#include <time.h>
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

#include "analysis/tags.hpp"
#include "analysis/text_search.hpp"
#include "bench_support.hpp"
#include "core/clock.hpp"
#include "index/analysis_results.hpp"
#include "index/duplicates/duplicate_keys.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/facet_counts.hpp"
#include "index/filter_hits.hpp"
#include "index/library_db.hpp"
#include "index/photo_listings.hpp"
#include "index/picks.hpp"
#include "index/scan/scan_records.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "index/undo/user_tags.hpp"

namespace {

using namespace moxel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kGoalMs = 100;

struct Options {
  std::int64_t rows = 1'000'000;
  int runs = 5;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) options.rows = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--runs") == 0) options.runs = std::max(1, std::atoi(argv[++i]));
  }
  return options;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "answers bench: %s\n", what.c_str());
  std::exit(1);
}

void must(const core::Status& status, const char* what) {
  if (!status.ok()) fail(std::string(what) + ": " + status.error().detail());
}

template <class T>
T must(core::Result<T> result, const char* what) {
  if (!result.ok()) fail(std::string(what) + ": " + result.error().detail());
  return std::move(result).value();
}

void run_sql(const index::LibraryDb& db, const std::string& sql) {
  index::ConnectionGuard guard(db);
  must(guard->execute_batch(sql), sql.c_str());
}

constexpr int kFolders = 10;
constexpr std::int64_t kStart = 1262304000;  // 2010-01-01
constexpr std::int64_t kSpan = 20LL * 365 * 86400;
const char* const kCameras[] = {
    "Canon EOS 5D Mark IV", "NIKON D750", "iPhone 12", "SM-G991B", "Pixel 7", "ILCE-7M3", "X-T4", "E-M10", "DMC-GX80",
    "GoPro HERO9"};

// Photos through the scan's row store, in transactions of many rows; automatic tags through the
// analysis's store; pairs of copies through the duplicate keys and the marking of their sets.
void fill_library(const std::string& file, std::int64_t rows) {
  auto db = must(index::open_library_db(file), "create the library");
  // How fast the file reaches the disk is not what is measured.
  run_sql(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -1048576");
  for (int f = 1; f <= kFolders; ++f)
    run_sql(db, "INSERT INTO folders(id, path, kind) VALUES (" + std::to_string(f) + ", '/photos/folder" +
                    std::to_string(f) + "', 'library')");
  std::mt19937_64 random(42);
  constexpr std::int64_t kBatch = 50'000;
  for (std::int64_t first = 1; first <= rows; first += kBatch) {
    run_sql(db, "BEGIN");
    for (std::int64_t id = first; id < std::min(rows + 1, first + kBatch); ++id) {
      index::MediaFacts facts;
      facts.kind = random() % 20 == 0 ? 1 : 0;
      facts.width = 4032;
      facts.height = 3024;
      if (random() % 50 != 0) facts.taken_at = kStart + static_cast<std::int64_t>(random() % kSpan);
      facts.camera = kCameras[random() % std::size(kCameras)];
      if (random() % 3 != 0) {
        facts.gps_lat = static_cast<double>(random() % 18000) / 100.0 - 90.0;
        facts.gps_lon = static_cast<double>(random() % 36000) / 100.0 - 180.0;
      }
      if (facts.kind == 1) facts.duration_ms = 15000;
      const int folder = 1 + static_cast<int>(id % kFolders);
      const std::string path = "/photos/folder" + std::to_string(folder) + "/IMG_" + std::to_string(id) + ".jpg";
      const std::int64_t mtime = (facts.taken_at ? *facts.taken_at : 946684800) * 1000 + 500;
      must(index::upsert_photo(db, folder, path, 2'000'000 + static_cast<std::int64_t>(random() % 6'000'000), mtime,
                               facts, facts.taken_at),
           "store a photo");
    }
    run_sql(db, "COMMIT");
  }
  const auto labels = analysis::taxonomy_labels();
  for (std::int64_t id = 1; id <= rows; ++id) {
    const std::pair<std::string, float> tags[] = {{labels[random() % labels.size()], 0.3f},
                                                  {labels[random() % labels.size()], 0.25f},
                                                  {labels[random() % labels.size()], 0.22f}};
    const std::span<const std::pair<std::string, float>> distinct(tags, tags[0].first == tags[1].first ? 1 : 2);
    must(index::replace_photo_tags(db, id, "clip", "tags", distinct), "store tags");
  }
  // One item in a hundred has a copy.
  for (std::int64_t id = 1; id + 1 <= rows; id += 200) {
    const std::string hash = "hash" + std::to_string(id);
    must(index::set_photo_keys(db, id, "quick" + std::to_string(id), hash), "store keys");
    must(index::set_photo_keys(db, id + 1, "quick" + std::to_string(id), hash), "store keys");
    must(index::mark_hash_group(db, hash), "mark copies");
  }
  run_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<double> over;  // the answers above the goal

// The calling thread's processor time, which a machine busy with other work inflates less.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void report(const std::string& what, const std::vector<double>& samples, const std::string& note = {},
            const std::vector<double>& cpu = {}) {
  const double m = median(samples);
  std::printf("  %-58s %9.2f ms", what.c_str(), m);
  if (!cpu.empty()) std::printf(" (%8.2f ms CPU)", median(cpu));
  std::printf("  %s%s%s\n", m <= kGoalMs ? "ok" : "OVER 100 ms", note.empty() ? "" : "  ", note.c_str());
  if (m > kGoalMs) over.push_back(m);
}

// A change every kept answer must notice, which leaves the answers as they were.
void touch(const index::LibraryDb& db) {
  run_sql(db,
          "UPDATE photos SET taken_at = taken_at + CASE taken_at % 2 WHEN 0 THEN 1 ELSE -1 END WHERE id = (SELECT "
          "MIN(id) FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at IS NOT NULL)");
}

// Runs `answer` `runs` times, each after `before` (untimed), and reports the median.
void measure(const std::string& what, int runs, const std::function<void()>& answer,
             const std::function<void()>& before = {}, const std::string& note = {}) {
  std::vector<double> samples, cpu;
  for (int run = 0; run < runs; ++run) {
    if (before) before();
    const double cpu_start = thread_cpu_ms();
    const auto start = Clock::now();
    answer();
    samples.push_back(ms_since(start));
    cpu.push_back(thread_cpu_ms() - cpu_start);
  }
  report(what, samples, note, cpu);
}

index::FacetFilters facet_filters() {
  index::FacetFilters filters;
  filters.tag_groups = analysis::taxonomy_group_labels();
  filters.recent_since = kStart + kSpan - 30 * 86400;
  return filters;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path cache_dir = MOXEL_BENCH_CACHE;
  const fs::path cached = cache_dir / ("answers-" + std::to_string(options.rows) + ".db");
  fs::create_directories(cache_dir);
  if (!fs::exists(cached)) {
    const fs::path partial = cached.string() + ".partial";
    fs::remove(partial);
    const auto start = Clock::now();
    fill_library(partial.string(), options.rows);
    for (const char* tail : {"-wal", "-shm"}) fs::remove(partial.string() + tail);
    fs::rename(partial, cached);
    std::printf("filled %lld rows through the stores in %.0f s, kept in %s\n", static_cast<long long>(options.rows),
                ms_since(start) / 1000, cached.c_str());
  }
  const fs::path work = cache_dir / ("answers-run-" + std::to_string(::getpid()) + ".db");
  fs::copy_file(cached, work, fs::copy_options::overwrite_existing);
  auto db = must(index::open_library_db(work.string()), "open the library");
  // A library kept from an older build has just been brought up to date: its log is written back
  // now, not by whichever change below passes the log's limit first.
  run_sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::int64_t rows = options.rows;
  const int runs = options.runs;
  std::printf("answers on %lld rows, median of %d runs, goal %.0f ms each\n", static_cast<long long>(rows), runs,
              kGoalMs);

  const index::PhotoQuery newest;
  // The listing leaves the marked copies out: its last page starts 200 items before its end.
  const std::int64_t listed = must(index::count_filtered_photos(db, newest), "count");
  std::printf("grid pages of 200, newest first, of %lld items listed, each asked after a change:\n",
              static_cast<long long>(listed));
  for (const std::int64_t offset : {std::int64_t{0}, listed / 2, listed - 200}) {
    measure(
        "list_photos_page at offset " + std::to_string(offset), runs,
        [&] { must(index::list_photos_page(db, newest, offset, 200), "page"); }, [&] { touch(db); });
  }

  std::printf("grid pages of 200 read from the key of the item before, newest first, each asked after a change:\n");
  for (const std::int64_t offset : {listed / 2, listed - 200}) {
    const auto before = must(index::list_photos_page(db, newest, offset - 1, 1), "the item before");
    if (before.empty()) fail("no item before the page");
    const index::ListingKey key{before.front().taken_at, before.front().id};
    const auto by_offset = must(index::list_photos_page(db, newest, offset, 200), "page");
    const auto by_key = must(index::list_photos_after(db, newest, key, 200), "page");
    if (by_offset.size() != by_key.size() ||
        !std::equal(by_offset.begin(), by_offset.end(), by_key.begin(),
                    [](const index::PhotoRow& a, const index::PhotoRow& b) { return a.id == b.id; }))
      fail("the page read by key differs from the page read by offset");
    measure(
        "list_photos_after the item at " + std::to_string(offset - 1), runs,
        [&] { must(index::list_photos_after(db, newest, key, 200), "page"); }, [&] { touch(db); });
  }

  std::printf("count and day groups (asked after a change):\n");
  index::PhotoQuery videos;
  videos.kind = core::MediaKind::Video;
  index::PhotoQuery folder;
  folder.folder_id = 3;
  measure(
      "count_filtered_photos, whole library", runs, [&] { must(index::count_filtered_photos(db, newest), "count"); },
      [&] { touch(db); });
  measure(
      "list_day_groups_db, whole library", runs, [&] { must(index::list_day_groups_db(db, newest), "days"); },
      [&] { touch(db); });
  // The grid asks with the snapshot of the largest id, which limits nothing.
  index::PhotoQuery snapshot;
  snapshot.max_id = must(index::select_max_photo_id(db), "max id");
  measure(
      "count_filtered_photos, as the grid asks (maxId)", runs,
      [&] { must(index::count_filtered_photos(db, snapshot), "count"); }, [&] { touch(db); });
  measure(
      "list_day_groups_db, as the grid asks (maxId)", runs,
      [&] { must(index::list_day_groups_db(db, snapshot), "days"); }, [&] { touch(db); });
  measure(
      "list_day_groups_db, videos", runs, [&] { must(index::list_day_groups_db(db, videos), "days"); },
      [&] { touch(db); });
  measure(
      "list_day_groups_db, one folder", runs, [&] { must(index::list_day_groups_db(db, folder), "days"); },
      [&] { touch(db); });

  std::printf("facet counts:\n");
  const index::ScopeView whole{};
  auto filters = facet_filters();
  measure("selection_summary, no filter", runs, [&] { must(index::selection_summary(db, whole, filters), "facets"); });
  measure(
      "tag_counts with the taxonomy's groups (list_tags)", runs,
      [&] { must(index::tag_counts(db, filters.tag_groups), "tags"); }, [&] { touch(db); });
  {
    auto tagged = filters;
    tagged.tag = "dog";
    measure("selection_summary, tag dog", runs, [&] { must(index::selection_summary(db, whole, tagged), "facets"); });
    auto camera = filters;
    camera.camera = "vendor:Canon";
    measure("selection_summary, camera Canon", runs,
            [&] { must(index::selection_summary(db, whole, camera), "facets"); });
    auto no_place = filters;
    no_place.missing = "location";
    measure("selection_summary, no location", runs,
            [&] { must(index::selection_summary(db, whole, no_place), "facets"); });
    index::ScopeView one_folder{};
    one_folder.folder_id = 3;
    measure("selection_summary, one folder", runs,
            [&] { must(index::selection_summary(db, one_folder, filters), "facets"); });
  }

  std::printf(
      "filters (set, then the first page, the count and the day groups of the view, each asked after a "
      "change):\n");
  index::PhotoQuery searched;
  searched.search = true;
  // What the grid asks once a filter is set; each answer after a change, as the first one is asked.
  const auto filtered_view = [&] {
    measure(
        "  its first page", runs, [&] { must(index::list_photos_page(db, searched, 0, 200), "page"); },
        [&] { touch(db); });
    measure(
        "  its count", runs, [&] { must(index::count_filtered_photos(db, searched), "count"); }, [&] { touch(db); });
    measure(
        "  its day groups", runs, [&] { must(index::list_day_groups_db(db, searched), "days"); }, [&] { touch(db); });
  };
  measure("set_tag_filter_db dog", runs, [&] { must(index::set_tag_filter_db(db, std::string("dog")), "filter"); });
  filtered_view();
  must(index::set_tag_filter_db(db, std::nullopt), "filter");
  measure("set_camera_filter_db Canon", runs,
          [&] { must(index::set_camera_filter_db(db, std::string("vendor:Canon")), "filter"); });
  filtered_view();
  must(index::set_camera_filter_db(db, std::nullopt), "filter");
  measure("set_missing_filter_db location", runs,
          [&] { must(index::set_missing_filter_db(db, std::string("location")), "filter"); });
  filtered_view();
  must(index::set_missing_filter_db(db, std::nullopt), "filter");
  {
    // A find of a few photos: its view costs its hits, not the library.
    std::vector<std::int64_t> found;
    for (std::int64_t id = rows / 101; id <= rows && found.size() < 100; id += rows / 101) found.push_back(id);
    measure("set_text_hits, 100 found photos", runs, [&] { must(index::set_text_hits(db, found), "filter"); });
    filtered_view();
    must(index::clear_text_filter(db), "filter");
  }

  std::printf("duplicates:\n");
  measure("duplicate_counts (duplicate_status)", runs, [&] { must(index::duplicate_counts(db), "duplicates"); });

  std::printf("picks and tags over many photos:\n");
  static const core::SystemClock clock;
  measure(
      "pick_all_matching, whole library", runs,
      [&] {
        // As the command does it.
        const auto n = must(index::count_filtered_photos(db, newest), "count");
        const auto picked = must(index::count_picked_in_view(db, newest), "picked");
        must(index::with_undo_sized(db, index::label_pick_many(n), false, n - picked,
                                    [&] { return index::pick_matching_photos(db, newest, clock); }),
             "pick");
      },
      [&] { must(index::clear_all_picks(db), "clear"); });
  measure(
      "list_pick_ids after picking the whole library", runs, [&] { must(index::list_pick_ids(db), "picks"); },
      [&] {
        must(index::clear_all_picks(db), "clear");
        must(index::pick_matching_photos(db, newest, clock), "pick");
      });
  must(index::clear_all_picks(db), "clear");
  {
    std::vector<std::int64_t> few;
    for (std::int64_t id = 7; id <= rows; id += rows / 10) few.push_back(id);
    must(index::pick_photos(db, few, clock), "pick");
    measure(
        "list_pick_ids of 10 picks", runs, [&] { must(index::list_pick_ids(db), "picks"); }, [&] { touch(db); });
    measure(
        "count_picked_videos of 10 picks", runs, [&] { must(index::count_picked_videos(db), "picks"); },
        [&] { touch(db); });
    must(index::clear_all_picks(db), "clear");
  }
  // A tag over `count` photos spread over the library, as one undo step, its undo and its redo.
  const auto tag_undo_redo = [&](std::int64_t count) {
    std::vector<std::int64_t> ids;
    const std::int64_t stride = std::max<std::int64_t>(1, rows / count);
    for (std::int64_t id = stride; id <= rows && static_cast<std::int64_t>(ids.size()) < count; id += stride)
      ids.push_back(id);
    const std::string photos = std::to_string(ids.size()) + " photos";
    const auto label = index::label_tag_photos(static_cast<std::int64_t>(ids.size()), "trip");
    std::vector<double> tag_times, undo_times, redo_times;
    bool undone = true;
    for (int run = 0; run < runs; ++run) {
      auto start = Clock::now();
      must(index::with_undo(db, label, false,
                            [&]() -> core::Status {
                              MOXEL_RETURN_IF_ERROR(index::add_user_tag(db, ids, "trip"));
                              return {};
                            }),
           "tag");
      tag_times.push_back(ms_since(start));
      start = Clock::now();
      auto undo = must(index::undo_last_action(db), "undo");
      undo_times.push_back(ms_since(start));
      undone = undone && undo.has_value();
      start = Clock::now();
      must(index::redo_last_action(db), "redo");
      redo_times.push_back(ms_since(start));
      must(index::remove_user_tag(db, ids, "trip"), "untag");
    }
    report("add_user_tag on " + photos + " (one undo step)", tag_times);
    report("undo of that tag", undo_times, undone ? "" : "(nothing to undo: a step of over 10,000 rows is not kept)");
    report("redo of that tag", redo_times, undone ? "" : "(nothing to redo)");
  };
  tag_undo_redo(std::min<std::int64_t>(rows, 100'000));
  tag_undo_redo(std::min<std::int64_t>(rows, 10'000));

  std::printf("text search:\n");
  {
    constexpr std::size_t kDimensions = 512;
    analysis::EmbeddingList list(kDimensions);
    list.reserve(static_cast<std::size_t>(rows));
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> row(kDimensions), query;
    for (std::int64_t r = 0; r < rows; ++r) {
      for (auto& v : row) v = normal(random);
      analysis::scale_to_unit_length(row);
      list.add(r, row);
      if (r == 0) query = row;
    }
    const analysis::ClipEmbedding clip = query;
    analysis::rank_text_hits(list, clip, analysis::kTextSearchThreshold, analysis::kTextSearchLimit);
    measure("rank_text_hits over " + std::to_string(rows) + " vectors of 512", runs,
            [&] { analysis::rank_text_hits(list, clip, analysis::kTextSearchThreshold, analysis::kTextSearchLimit); });
  }

  std::error_code ignored;
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(work.string() + tail, ignored);
  std::printf("%zu answers over %.0f ms\n", over.size(), kGoalMs);
  return 0;
}
