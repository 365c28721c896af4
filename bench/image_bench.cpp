// Grid thumbnails of camera-size JPEGs: one thread against `vipsthumbnail` on the same files and size,
// side by side in one run, with the peak memory of the one-thread run; then the thumbnail service
// with its workers against workers × the one-thread rate. Decoding and resampling kernels follow.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/perf_presets.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/thumb_service.hpp"
#include "image/thumbs.hpp"

namespace {

namespace fs = std::filesystem;
using moxel::bench::ChildRun;
using moxel::bench::cpu_seconds_of;
using moxel::bench::seconds_since;
using moxel::image::DecodedPicture;
using moxel::image::PixelLayout;

constexpr int kPhotos = 100;
constexpr std::uint32_t kWidth = 4032, kHeight = 3024;  // 12.2 megapixels

fs::path bench_folder() {
  const char* env = std::getenv("MOXEL_BENCH_DIR");
  // Kept between runs, outside the source tree, so a bench run never leaves files for git to find.
  fs::path folder =
      env && *env ? fs::path(env) : fs::path("/var/tmp") / ("moxel-bench-data-" + std::to_string(::getuid()));
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  return folder;
}

// Smooth shading with sensor-like noise, so the files compress like photos rather than like flat colour.
DecodedPicture camera_like(int seed) {
  DecodedPicture p{kWidth, kHeight, PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 3)};
  std::mt19937 noise(static_cast<unsigned>(seed));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = &p.samples[std::size_t{y} * kWidth * 3];
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const int n = static_cast<int>(noise() % 13) - 6;
      const int band = ((x / (40 + seed % 17)) + (y / (30 + seed % 11))) % 2 ? 24 : 0;
      row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(int(x * 200 / kWidth) + band + n + seed % 40, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(int(y * 180 / kHeight) + n + 30, 0, 255));
      row[x * 3 + 2] =
          static_cast<std::uint8_t>(std::clamp(int((x + y) * 120 / (kWidth + kHeight)) - band + n + 60, 0, 255));
    }
  }
  return p;
}

const std::vector<fs::path>& photos() {
  static const std::vector<fs::path> files = [] {
    const fs::path folder = bench_folder() / "jpeg12mp";
    fs::create_directories(folder);
    std::vector<fs::path> out;
    for (int i = 0; i < kPhotos; ++i) {
      fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
      if (!fs::exists(file)) {
        auto bytes = moxel::image::encode_jpeg(camera_like(i), 90);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      }
      out.push_back(file);
    }
    // Warm the page cache so both sides read from memory.
    for (const auto& file : out) {
      std::ifstream in(file, std::ios::binary);
      std::vector<char> sink(1 << 20);
      while (in.read(sink.data(), static_cast<std::streamsize>(sink.size()))) {
      }
    }
    return out;
  }();
  return files;
}

fs::path fresh_folder(const std::string& name) {
  fs::path folder = bench_folder() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

double load_average() {
  double loads[1] = {0};
  return ::getloadavg(loads, 1) == 1 ? loads[0] : 0.0;
}

// Our thumbnails of every photo on this thread; false on any failure.
bool make_all_ours(const fs::path& thumbs) {
  std::int64_t id = 0;
  for (const auto& photo : photos()) {
    if (!moxel::image::ensure_thumbnail(thumbs, moxel::image::ThumbKind::Grid, ++id, 1, 1, photo).ok()) return false;
  }
  return true;
}

// The one-thread run in a child process, so that its peak resident size is its own.
ChildRun ours_in_child(const fs::path& thumbs) {
  return moxel::bench::run_in_child([&] { return make_all_ours(thumbs); });
}

ChildRun vips_run(const fs::path& out_folder) {
  std::vector<std::string> argv{"vipsthumbnail", "-s", "256", "-o", (out_folder / "%s.jpg[Q=75]").string()};
  for (const auto& photo : photos()) argv.push_back(photo.string());
  moxel::bench::RunOptions options;
  options.environment = {"VIPS_CONCURRENCY=1"};
  return moxel::bench::run_timed(std::move(argv), options);
}

void BM_GridThumbnails_OneThread_vs_vips(benchmark::State& state) {
  photos();
  for (auto _ : state) {
    // Two rounds each, alternating, best kept: the figures of one run side by side.
    double ours = 1e9, vips = 1e9;
    long peak = 0;
    for (int round = 0; round < 2; ++round) {
      ChildRun a = ours_in_child(fresh_folder("thumbs-ours"));
      ChildRun b = vips_run(fresh_folder("thumbs-vips"));
      if (!a.ok || !b.ok) {
        state.SkipWithError(a.ok ? "vipsthumbnail failed (is libvips-tools installed?)" : "our thumbnails failed");
        return;
      }
      ours = std::min(ours, a.seconds);
      vips = std::min(vips, b.seconds);
      peak = std::max(peak, a.peak_kb);
    }
    state.SetIterationTime(ours);
    state.counters["ours_per_s"] = kPhotos / ours;
    state.counters["vips_per_s"] = kPhotos / vips;
    state.counters["ratio_vs_vips"] = vips / ours;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    std::printf(
        "grid thumbnails, one thread: ours %.1f/s, vipsthumbnail %.1f/s, ratio %.2f (goal >= 1.0); "
        "peak memory %.1f MB (goal < 40)\n",
        kPhotos / ours, kPhotos / vips, vips / ours, static_cast<double>(peak) / 1024.0);
  }
}
BENCHMARK(BM_GridThumbnails_OneThread_vs_vips)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The service's grid thumbnails of every photo, each photo asked once; (seconds, failures).
std::pair<double, int> service_run(unsigned workers) {
  const fs::path thumbs = fresh_folder("thumbs-service");
  auto service = moxel::image::start_thumb_service(thumbs, workers);
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  std::int64_t id = 0;
  for (const auto& photo : photos()) {
    moxel::image::request_thumbnail(service, {++id, 1, moxel::image::ThumbKind::Grid, 1}, photo,
                                    [&](const moxel::core::Result<fs::path>& result) {
                                      std::lock_guard lock(mutex);
                                      ++answered;
                                      failed += result.ok() ? 0 : 1;
                                      done.notify_all();
                                    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return answered == kPhotos; });
  return {seconds_since(start), failed};
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The service against one thread of this process making the same thumbnails, in alternating
// rounds, medians compared: on a machine whose load changes, figures taken minutes apart say little.
void BM_ThumbnailService(benchmark::State& state) {
  const auto workers = static_cast<unsigned>(moxel::image::thumb_worker_count(moxel::core::processor_count()));
  photos();
  for (auto _ : state) {
    std::vector<double> one_thread, service;
    int failed = 0;
    struct rusage before {};
    double service_cpu = 0, one_cpu = 0;
    for (int round = 0; round < 3; ++round) {
      ::getrusage(RUSAGE_SELF, &before);
      // The last round's thumbnails go before the clock starts, as the service's do: removing
      // files waits on the disk.
      const fs::path one_folder = fresh_folder("thumbs-one");
      const auto start = std::chrono::steady_clock::now();
      if (!make_all_ours(one_folder)) ++failed;
      one_thread.push_back(seconds_since(start));
      struct rusage between {};
      ::getrusage(RUSAGE_SELF, &between);
      one_cpu += cpu_seconds_of(between) - cpu_seconds_of(before);
      const auto [seconds, failures] = service_run(workers);
      service.push_back(seconds);
      failed += failures;
      struct rusage after {};
      ::getrusage(RUSAGE_SELF, &after);
      service_cpu += cpu_seconds_of(after) - cpu_seconds_of(between);
    }
    const double rate = kPhotos / median_of(service), one_rate = kPhotos / median_of(one_thread);
    state.SetIterationTime(median_of(service));
    state.counters["workers"] = workers;
    state.counters["per_s"] = rate;
    state.counters["ratio_vs_workers_x_one"] = rate / (workers * one_rate);
    std::printf(
        "thumbnail service, %u workers: %.1f/s, one thread %.1f/s, %.2f x (workers x one-thread rate) "
        "(goal >= 0.95; medians of 3 alternating rounds)%s\n",
        workers, rate, one_rate, rate / (workers * one_rate), failed ? " FAILURES" : "");
    // On a machine busy with other work the wall-clock ratio says little; CPU time per thumbnail
    // against the one-thread run shows what the service itself costs.
    std::printf(
        "thumbnail service CPU per thumbnail %.1f ms vs one thread %.1f ms (efficiency %.2f); "
        "load average now %.1f on %ld processors\n",
        service_cpu / (3 * kPhotos) * 1e3, one_cpu / (3 * kPhotos) * 1e3, one_cpu / service_cpu, load_average(),
        ::sysconf(_SC_NPROCESSORS_ONLN));
  }
}
BENCHMARK(BM_ThumbnailService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeScaledGrid(benchmark::State& state) {
  const fs::path photo = photos().front();
  for (auto _ : state) benchmark::DoNotOptimize(moxel::image::decode_photo_scaled(photo, 256));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeScaledGrid)->Unit(benchmark::kMillisecond);

void BM_AreaAverage_504x378_to_256(benchmark::State& state) {
  DecodedPicture p = *moxel::image::decode_photo_scaled(photos().front(), 256);
  for (auto _ : state) benchmark::DoNotOptimize(moxel::image::resize_area_average(p, 256, 192));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AreaAverage_504x378_to_256);

void BM_Lanczos3_2016x1512_to_1024(benchmark::State& state) {
  DecodedPicture p = *moxel::image::decode_photo_scaled(photos().front(), 1600);
  for (auto _ : state) {
    benchmark::DoNotOptimize(moxel::image::resize_filtered(p, 1024, 768, moxel::image::ResizeFilter::Lanczos3));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lanczos3_2016x1512_to_1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
