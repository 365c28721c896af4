// From `start_scan` over a folder of camera-sized JPEGs to the last stored row and grid thumbnail,
// against the thumbnail service alone making the same grid thumbnails with as many workers as the
// pipeline runs at the default effort. Usage: moxel_pipeline_bench [photo count, 1000 by default].
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "core/perf_presets.hpp"
#include "core/perf_report.hpp"
#include "image/jpeg_copies.hpp"
#include "image/thumb_service.hpp"
#include "image/thumbs.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_run.hpp"
#include "quiet_scan.hpp"
#include "index/sqlite.hpp"
#include "support/library_folders.hpp"

namespace {

using moxel::bench::files_in;
using moxel::bench::seconds_since;

using namespace moxel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

// Smooth shapes with sensor-like noise, so that the file is as large as a camera's.
std::vector<std::uint8_t> camera_like_jpeg() {
  image::DecodedPicture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.samples.resize(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      auto* p = &picture.samples[(std::size_t{y} * kWidth + x) * 3];
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28) - 8;
      p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x / 16) % 256) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((y / 12) % 256) + grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(((x + y) / 28) % 256) + grain, 0, 255));
    }
  auto encoded = image::encode_jpeg(picture);
  if (!encoded.ok()) {
    std::fprintf(stderr, "cannot encode the test picture\n");
    std::exit(1);
  }
  return std::move(encoded).value();
}

// Every copy gets its own comment segment, of its own length: no two files share their content or
// their size, as with a camera's files (copies of one size are hashed together as possible duplicates).
void write_copies(const std::filesystem::path& folder, const std::vector<std::uint8_t>& jpeg, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string note = "copy " + std::to_string(i) + std::string(static_cast<std::size_t>(i), '.');
    const std::uint16_t length = static_cast<std::uint16_t>(note.size() + 2);
    std::ofstream out(folder / ("IMG_" + std::to_string(10000 + i) + ".jpg"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), 2);
    const char marker[] = {static_cast<char>(0xFF), static_cast<char>(0xFE), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)};
    out.write(marker, 4);
    out.write(note.data(), static_cast<std::streamsize>(note.size()));
    out.write(reinterpret_cast<const char*>(jpeg.data()) + 2, static_cast<std::streamsize>(jpeg.size() - 2));
  }
}

double thumbnail_service_seconds(const std::filesystem::path& pictures, const std::filesystem::path& thumbs,
                                 unsigned workers) {
  // The workers run at the thread priority of the current effort, as the pipeline's do, so that a
  // busy machine slows both alike.
  image::ThumbServiceParts parts;
  parts.maker = [](const std::filesystem::path& folder, image::ThumbKind kind, std::int64_t id, std::int64_t mtime,
                   std::int64_t size, const std::filesystem::path& photo, const image::CheckedPhotoFile&) {
    core::apply_preset_thread_priority();
    return image::ensure_thumbnail(folder, kind, id, mtime, size, photo);
  };
  parts.now = [] { return std::chrono::steady_clock::now(); };
  parts.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  image::ThumbService service = image::start_thumb_service(thumbs, workers, std::move(parts));
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(pictures)) paths.push_back(entry.path());
  std::mutex done_mutex;
  std::condition_variable done_signal;
  std::size_t done = 0;
  const auto start = Clock::now();
  std::int64_t id = 0;
  for (const auto& path : paths) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    image::request_thumbnail(service, {++id, 1, image::ThumbKind::Grid, size}, path, [&](auto) {
      std::lock_guard lock(done_mutex);
      ++done;
      done_signal.notify_all();
    });
  }
  std::unique_lock lock(done_mutex);
  done_signal.wait(lock, [&] { return done == paths.size(); });
  return seconds_since(start);
}

std::int64_t finished_rows(const index::LibraryDb& db) {
  index::ConnectionGuard guard(db);
  return index::query_i64(guard.connection(), "SELECT count(*) FROM photos WHERE hash IS NOT NULL").value_or(-1);
}

struct PipelineRun {
  double seconds = 0;
  std::string summary;
  unsigned workers = 0;
};

// From `start_scan` on a fresh database until every photo has its stored row and grid thumbnail.
std::optional<PipelineRun> pipeline_seconds(const std::filesystem::path& work, const std::filesystem::path& pictures,
                                            int count) {
  std::filesystem::create_directories(work);
  auto opened = index::open_library_db((work / "moxel.db").string());
  if (!opened.ok()) return std::nullopt;
  auto library = std::make_shared<index::LibraryDb>(std::move(opened).value());
  auto folder = test_support::add_library_folder(*library, pictures.string());
  if (!folder.ok()) return std::nullopt;
  auto scan_state = std::make_shared<index::ScanState>();
  const std::filesystem::path thumbs = work / "thumbs";
  auto handle = analysis::start_analysis_pipeline(analysis::pipeline_config_perf_threads(
      analysis::pipeline_config_new(thumbs, library, [scan_state] { return scan_state->scan_running.load(); })));
  core::reset_perf_counters();

  const auto start = Clock::now();
  index::ScanServices services{*library, std::make_shared<bench::QuietScan>(), handle->pipeline()};
  if (!index::start_scan(services, scan_state, *folder, false).ok()) return std::nullopt;
  while (finished_rows(*library) < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while (files_in(thumbs / "grid") < static_cast<std::size_t>(count))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  PipelineRun run{seconds_since(start), core::format_perf_run_summary(core::build_perf_report()),
                  handle->pipeline()->workers()};
  handle->stop_analysis_pipeline();
  index::wait_for_scan_end(*scan_state);
  std::filesystem::remove_all(work);
  return run;
}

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

}  // namespace

int main(int argc, char** argv) {
  // The one argument is the photo count; anything else is refused rather than read as 0 photos.
  int count = 1000;
  if (argc > 2 ||
      (argc == 2 && (std::sscanf(argv[1], "%d", &count) != 1 || count <= 0 || std::to_string(count) != argv[1]))) {
    std::fprintf(stderr, "usage: %s [photo count above 0]\n", argv[0]);
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "moxel-pipeline-bench-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  const std::filesystem::path pictures = root / "pictures";
  std::filesystem::create_directories(pictures);

  std::printf("making %d JPEGs of %ux%u ...\n", count, kWidth, kHeight);
  const auto jpeg = camera_like_jpeg();
  write_copies(pictures, jpeg, count);
  std::printf("each file %.1f MB\n", static_cast<double>(jpeg.size()) / 1e6);

  const unsigned workers = static_cast<unsigned>(core::workers_for_preset());
  // Alternating rounds, medians compared: on a machine whose load changes, one run of each side
  // minutes apart says little.
  const int rounds = moxel::bench::env_or("MOXEL_PIPELINE_ROUNDS", 3);
  std::vector<double> references, pipelines, reference_cpu, pipeline_cpu;
  std::string summary;
  unsigned pipeline_workers = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const double cpu_before = process_cpu_seconds();
      if ((side == 0) == (round % 2 == 0)) {
        references.push_back(thumbnail_service_seconds(pictures, root / "reference-thumbs", workers));
        reference_cpu.push_back(process_cpu_seconds() - cpu_before);
        std::filesystem::remove_all(root / "reference-thumbs");
        continue;
      }
      auto run = pipeline_seconds(root / ("run-" + std::to_string(round)), pictures, count);
      if (!run) {
        std::fprintf(stderr, "cannot run the pipeline\n");
        return 1;
      }
      pipelines.push_back(run->seconds);
      pipeline_cpu.push_back(process_cpu_seconds() - cpu_before);
      summary = run->summary;
      pipeline_workers = run->workers;
    }
    std::printf("round %d: thumbnail service %.2f s, pipeline %.2f s\n", round + 1, references.back(),
                pipelines.back());
    std::fflush(stdout);
  }
  const double reference = median(references), pipeline = median(pipelines);
  std::printf("%s\n", summary.c_str());
  std::printf("thumbnail service alone: %d photos in %.2f s, %.1f photos/s (%u workers)\n", count, reference,
              count / reference, workers);
  std::printf("pipeline from start_scan: %d photos in %.2f s, %.1f photos/s (%u of %u workers)\n", count, pipeline,
              count / pipeline, workers, pipeline_workers);
  std::printf("ratio %.2f (goal at least 0.95; medians of %d alternating rounds)\n", reference / pipeline, rounds);
  // Under other load the wall-clock ratio follows how many threads each side runs; the processor
  // time each photo costs does not.
  const double reference_ms = median(reference_cpu) / count * 1e3, pipeline_ms = median(pipeline_cpu) / count * 1e3;
  std::printf("processor time per photo: thumbnail service %.1f ms, pipeline %.1f ms, service / pipeline %.2f\n",
              reference_ms, pipeline_ms, reference_ms / pipeline_ms);
  std::filesystem::remove_all(root);
  return 0;
}
