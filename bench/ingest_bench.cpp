// The whole road of a new library at the Fastest preset: from `start_scan` over a library of
// real-size JPEGs to the last stored row, duplicate keys and grid thumbnail, against the floor no
// ingest can pass: the bare scaled decode of the same files by as many threads as the road has
// analysis workers. Rounds alternate and the medians are compared; every file is dropped from the
// page cache before each run, so both read from the disk alike.
//
// The library is made once from the real camera and phone photos of the project's sample media
// (fetched into the build folder) and kept there between runs: copies of each source, each with a
// comment of its own so that no two files share their content or their size.
//
// Usage: moxel_ingest_bench [photo count, 5000 by default]; MOXEL_ROAD_ROUNDS sets the rounds (3).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "core/files.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "image/byte_source.hpp"
#include "image/image_codecs.hpp"
#include "image/thumbs.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_run.hpp"
#include "quiet_scan.hpp"
#include "index/sqlite.hpp"
#include "support/library_folders.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moxel;
using Clock = std::chrono::steady_clock;
using moxel::bench::files_in;
using moxel::bench::seconds_since;

// Phone and compact-camera sizes, as most of a library's photos are; the decoder-bomb test files of
// the sample media are far larger, its small pictures far smaller.
constexpr std::uint64_t kLeastPixels = 8'000'000;
constexpr std::uint64_t kMostPixels = 16'000'000;
constexpr std::uintmax_t kLeastSourceBytes = 1'000'000;
constexpr std::uintmax_t kRoomLeftAfter = 10ull << 30;
constexpr int kPhotosPerFolder = 1000;

struct Source {
  fs::path path;
  std::vector<std::uint8_t> bytes;
  std::size_t insert_at = 0;  // after the last APPn segment, so that EXIF stays where readers look
};

// User and system time of every thread of this process so far.
double process_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return moxel::bench::cpu_seconds_of(usage);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the first non-APPn marker after SOI starts; 0 when the segments cannot be walked.
std::size_t after_app_segments(const std::vector<std::uint8_t>& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker < 0xE0 || marker > 0xEF) return at;
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  return 0;
}

bool is_jpeg_name(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".jpg" || ext == ".jpeg";
}

std::vector<Source> real_size_sources(const fs::path& media) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(media, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && is_jpeg_name(it->path()) && it->file_size() >= kLeastSourceBytes)
      found.push_back(it->path());
  std::sort(found.begin(), found.end());
  std::vector<Source> sources;
  for (const auto& path : found) {
    Source source{path, read_all(path), 0};
    const auto size = image::jpeg_header_size(image::JpegInput{nullptr, source.bytes});
    if (!size) continue;
    const std::uint64_t pixels = std::uint64_t{size->first} * size->second;
    if (pixels < kLeastPixels || pixels > kMostPixels) continue;
    if (!image::decode_jpeg_reduced(image::JpegInput{nullptr, source.bytes}, 256)) continue;
    source.insert_at = after_app_segments(source.bytes);
    if (source.insert_at == 0) continue;
    sources.push_back(std::move(source));
  }
  return sources;
}

// The copy `index` of its source: a comment segment of its own length after the APPn segments.
std::vector<std::uint8_t> copy_of(const Source& source, int index) {
  const std::string note =
      "library copy " + std::to_string(index) + std::string(static_cast<std::size_t>(index % 4096), '.');
  const std::size_t length = note.size() + 2;
  std::vector<std::uint8_t> out;
  out.reserve(source.bytes.size() + length + 2);
  out.insert(out.end(), source.bytes.begin(), source.bytes.begin() + static_cast<std::ptrdiff_t>(source.insert_at));
  out.insert(out.end(), {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)});
  out.insert(out.end(), note.begin(), note.end());
  out.insert(out.end(), source.bytes.begin() + static_cast<std::ptrdiff_t>(source.insert_at), source.bytes.end());
  return out;
}

fs::path copy_path(const fs::path& library, int index) {
  return library / (std::to_string(100 + index / kPhotosPerFolder) + "PHOTO") /
         ("IMG_" + std::to_string(10000 + index) + ".JPG");
}

// Writes each file through to the disk, so that dropping it from the page cache later works.
bool write_synced(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const bool ok = done == bytes.size() && ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The library of `count` copies, made unless a complete one of the same sources is there.
std::vector<fs::path> library_of(const fs::path& folder, const std::vector<Source>& sources, int count) {
  std::string recipe = std::to_string(count) + " copies of";
  for (const auto& source : sources)
    recipe += " " + source.path.filename().string() + ":" + std::to_string(source.bytes.size());
  const fs::path marker = folder / "complete";
  std::vector<fs::path> paths;
  paths.reserve(count);
  for (int i = 0; i < count; ++i) paths.push_back(copy_path(folder / "photos", i));
  {
    std::ifstream in(marker);
    std::string stored;
    if (std::getline(in, stored) && stored == recipe) return paths;
  }
  std::uintmax_t planned = 0;
  for (int i = 0; i < count; ++i) planned += sources[static_cast<std::size_t>(i) % sources.size()].bytes.size();
  fs::remove_all(folder);
  fs::create_directories(folder);
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) == 0 &&
      std::uintmax_t{room.f_bavail} * room.f_frsize < planned + kRoomLeftAfter) {
    std::printf("skipped: the library needs %.1f GB and the disk would keep less than 10 GB free\n", planned / 1e9);
    return {};
  }
  std::printf("making %d real-size JPEGs (%.1f GB) from %zu sources in %s ...\n", count, planned / 1e9, sources.size(),
              folder.c_str());
  std::fflush(stdout);
  for (int i = 0; i < count; i += kPhotosPerFolder)
    fs::create_directories(paths[static_cast<std::size_t>(i)].parent_path());
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> makers;
  for (unsigned t = 0; t < 4; ++t)
    makers.emplace_back([&] {
      for (int i = next++; i < count && !failed; i = next++)
        if (!write_synced(paths[static_cast<std::size_t>(i)],
                          copy_of(sources[static_cast<std::size_t>(i) % sources.size()], i)))
          failed = true;
    });
  for (auto& maker : makers) maker.join();
  if (failed) {
    std::printf("skipped: the library could not be written\n");
    fs::remove_all(folder);
    return {};
  }
  std::ofstream(marker) << recipe << "\n";
  return paths;
}

void drop_from_page_cache(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The floor: each thread opens the next file and decodes it at the grid thumbnail's JPEG scale.
double floor_seconds(const std::vector<fs::path>& paths, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> decoders;
  for (unsigned t = 0; t < threads; ++t)
    decoders.emplace_back([&] {
      for (std::size_t i = next++; i < paths.size(); i = next++) {
        auto opened = core::open_library_file(paths[i]);
        if (!opened.ok()) {
          ++failures;
          continue;
        }
        auto file = image::file_stream(*opened, 1 << 16);
        if (!file.ok() ||
            !image::decode_jpeg_reduced(image::JpegInput{*file, {}}, image::thumb_side(image::ThumbKind::Grid)))
          ++failures;
        if (file.ok()) std::fclose(*file);
      }
    });
  for (auto& decoder : decoders) decoder.join();
  const double seconds = seconds_since(start);
  if (failures) std::printf("floor: %zu files failed to decode\n", failures.load());
  return seconds;
}

std::int64_t keyed_rows(const index::LibraryDb& db) {
  index::ConnectionGuard guard(db);
  return index::query_i64(guard.connection(), "SELECT count(*) FROM photos WHERE hash IS NOT NULL").value_or(-1);
}

struct RoadRun {
  double seconds = 0;
  std::string stages;
};

// From `start_scan` on a fresh database until every photo has its row, its keys and its thumbnail.
std::optional<RoadRun> road_seconds(const fs::path& work, const fs::path& library, std::size_t count) {
  fs::remove_all(work);
  fs::create_directories(work);
  auto opened = index::open_library_db((work / "moxel.db").string());
  if (!opened.ok()) return std::nullopt;
  auto db = std::make_shared<index::LibraryDb>(std::move(opened).value());
  auto folder = test_support::add_library_folder(*db, library.string());
  if (!folder.ok()) return std::nullopt;
  auto scan_state = std::make_shared<index::ScanState>();
  const fs::path thumbs = work / "thumbs";
  auto handle = analysis::start_analysis_pipeline(analysis::pipeline_config_perf_threads(
      analysis::pipeline_config_new(thumbs, db, [scan_state] { return scan_state->scan_running.load(); })));
  core::reset_perf_counters();
  const auto start = Clock::now();
  index::ScanServices services{*db, std::make_shared<bench::QuietScan>(), handle->pipeline()};
  if (!index::start_scan(services, scan_state, *folder, false).ok()) return std::nullopt;
  const auto target = static_cast<std::int64_t>(count);
  while (keyed_rows(*db) < target) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (files_in(thumbs / "grid") < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RoadRun run{seconds_since(start), core::format_perf_run_summary(core::build_perf_report())};
  handle->stop_analysis_pipeline();
  index::wait_for_scan_end(*scan_state);
  fs::remove_all(work);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 5000;
  if (argc > 2 ||
      (argc == 2 && (std::sscanf(argv[1], "%d", &count) != 1 || count <= 0 || std::to_string(count) != argv[1]))) {
    std::fprintf(stderr, "usage: %s [photo count above 0]\n", argv[0]);
    return 2;
  }
  const int rounds = moxel::bench::env_or("MOXEL_ROAD_ROUNDS", 3);
  const fs::path cache = MOXEL_BENCH_CACHE;
  const fs::path media = cache.parent_path() / "sample-media";
  // The large wallpaper and source packages hold no photo of these sizes.
  moxel::bench::RunOptions fetch;
  fetch.environment = {"SKIP=plasma-workspace-wallpapers mate-backgrounds golang-1.19-src"};
  if (!moxel::bench::run_timed({MOXEL_FETCH_SAMPLE_MEDIA, MOXEL_SAMPLE_MEDIA_SCRIPT, media.string()}, fetch).ok) {
    std::printf("skipped: the sample media could not be fetched\n");
    return 0;
  }
  const std::vector<Source> sources = real_size_sources(media);
  if (sources.empty()) {
    std::printf("skipped: no real-size JPEG in %s\n", media.c_str());
    return 0;
  }
  // One folder per size, so that a smaller trial run leaves the full library in place.
  const fs::path library = cache / ("road-library-" + std::to_string(count));
  const std::vector<fs::path> paths = library_of(library, sources, count);
  if (paths.empty()) return 0;

  core::set_perf_preset(static_cast<std::uint8_t>(core::PerfPreset::Fastest));
  const auto workers = static_cast<unsigned>(core::max_workers());
  std::vector<double> floors, roads, floor_cpu, road_cpu;
  std::string stages;
  for (int round = 0; round < rounds; ++round) {
    // ABBA: neither side always runs first on a machine whose load changes.
    for (int side = 0; side < 2; ++side) {
      drop_from_page_cache(paths);
      const double cpu_before = process_cpu_seconds();
      if ((side == 0) == (round % 2 == 0)) {
        floors.push_back(floor_seconds(paths, workers));
        floor_cpu.push_back(process_cpu_seconds() - cpu_before);
        std::printf("round %d: floor %.1f photos/s\n", round + 1, count / floors.back());
      } else {
        auto run = road_seconds(cache / "road-run", library / "photos", paths.size());
        if (!run) {
          std::printf("the road could not be run\n");
          return 1;
        }
        roads.push_back(run->seconds);
        road_cpu.push_back(process_cpu_seconds() - cpu_before);
        stages = run->stages;
        std::printf("round %d: road %.1f photos/s\n", round + 1, count / roads.back());
      }
      std::fflush(stdout);
    }
  }
  const double floor = count / median(floors), road = count / median(roads);
  std::printf("%s\n", stages.c_str());
  std::printf("scaled-decode floor: %.1f photos/s on %u threads (%.1f per thread)\n", floor, workers, floor / workers);
  std::printf(
      "whole road (scan, keys, thumbnails, rows) at Fastest: %d photos, %.1f photos/s (%u workers; goal at least 185 "
      "on 8 cores)\n",
      count, road, workers);
  std::printf("road / floor %.2f (goal at least %.2f, within 1.3x of the floor); medians of %d rounds\n", road / floor,
              1 / 1.3, rounds);
  // Under other load the wall-clock rates follow how many threads each side runs; the processor
  // time each photo costs does not.
  const double floor_ms = median(floor_cpu) / count * 1e3, road_ms = median(road_cpu) / count * 1e3;
  std::printf("processor time per photo: floor %.1f ms, road %.1f ms, floor / road %.2f; load average now %.1f\n",
              floor_ms, road_ms, floor_ms / road_ms, [] {
                double load[1] = {0};
                return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
              }());
  return 0;
}
