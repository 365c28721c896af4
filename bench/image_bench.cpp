// Grid thumbnails of camera-size JPEGs: one thread against `vipsthumbnail` on the same files and size,
// side by side in one run, with the peak memory of the one-thread run; then the thumbnail service
// with its workers against workers × the one-thread rate. Decoding and resampling kernels follow.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/perf_presets.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/thumb_service.hpp"
#include "image/thumbs.hpp"
#include "support/thumb_makers.hpp"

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

// What the scheduler counted for one thread so far (/proc/self/task/ID/schedstat): seconds on a
// processor and seconds runnable but waiting for one.
struct SchedTimes {
  double on_cpu = 0;
  double runnable = 0;
};

std::map<pid_t, SchedTimes> thread_sched_times() {
  std::map<pid_t, SchedTimes> times;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu_ns = 0, runnable_ns = 0;
    if (in >> on_cpu_ns >> runnable_ns)
      times[static_cast<pid_t>(std::stol(task.path().filename().string()))] = {on_cpu_ns / 1e9, runnable_ns / 1e9};
  }
  return times;
}

// One run of the service: its wall time, failures, and what its worker threads did meanwhile, in
// seconds summed over the workers: on a processor, runnable but waiting for one (the machine's
// load), and the rest of workers × wall time, asleep (a lock, the disk, or no work left).
struct ServiceRun {
  double seconds = 0;
  int failures = 0;
  double on_cpu = 0;
  double runnable = 0;
  double asleep = 0;
};

// The service's grid thumbnails of every photo, each photo asked once.
ServiceRun service_run(unsigned workers) {
  const fs::path thumbs = fresh_folder("thumbs-service");
  auto service = moxel::testing::start_thumb_service_by_name(thumbs, workers);
  const auto before = thread_sched_times();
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
  ServiceRun run{seconds_since(start), failed};
  const auto after = thread_sched_times();
  const pid_t self = ::gettid();
  for (const auto& [tid, now] : after) {
    const auto was = before.find(tid);
    if (tid == self || was == before.end()) continue;  // the requesting thread, or no worker
    run.on_cpu += now.on_cpu - was->second.on_cpu;
    run.runnable += now.runnable - was->second.runnable;
  }
  run.asleep = std::max(0.0, workers * run.seconds - run.on_cpu - run.runnable);
  return run;
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The same thumbnails made by `threads` plain threads sharing the list, without the service: what
// as many threads can do on this machine at this moment, the side-by-side reference of a service
// run. Seconds; negative on any failure.
double plain_threads_run(unsigned threads) {
  const fs::path thumbs = fresh_folder("thumbs-plain");
  std::atomic<int> next{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (int i = next++; i < kPhotos; i = next++) {
          const auto& photo = photos()[static_cast<std::size_t>(i)];
          if (!moxel::image::ensure_thumbnail(thumbs, moxel::image::ThumbKind::Grid, i + 1, 1, 1, photo).ok()) ++failed;
        }
      });
    }
  }
  return failed ? -1 : seconds_since(start);
}

SchedTimes this_thread_sched_times() {
  std::ifstream in("/proc/thread-self/schedstat");
  double on_cpu_ns = 0, runnable_ns = 0;
  in >> on_cpu_ns >> runnable_ns;
  return {on_cpu_ns / 1e9, runnable_ns / 1e9};
}

// The service against one thread of this process making the same thumbnails, in alternating
// rounds, medians compared: on a machine whose load changes, figures taken minutes apart say little.
// Each round also runs as many plain threads as the service has workers, and takes out of both
// sides the time their threads were runnable but waited for a processor: on a busy machine that
// wait is the other programs' doing, and what is left shows what the service itself costs.
void BM_ThumbnailService(benchmark::State& state) {
  const auto workers = static_cast<unsigned>(moxel::image::thumb_worker_count(moxel::core::processor_count()));
  photos();
  constexpr int kRounds = 5;
  for (auto _ : state) {
    std::vector<double> one_thread, service, plain, unloaded_ratio;
    int failed = 0;
    struct rusage before {};
    double service_cpu = 0, one_cpu = 0, plain_cpu = 0;
    ServiceRun worker_times;
    for (int round = 0; round < kRounds; ++round) {
      ::getrusage(RUSAGE_SELF, &before);
      // The last round's thumbnails go before the clock starts, as the service's do: removing
      // files waits on the disk.
      const fs::path one_folder = fresh_folder("thumbs-one");
      const SchedTimes one_before = this_thread_sched_times();
      const auto start = std::chrono::steady_clock::now();
      if (!make_all_ours(one_folder)) ++failed;
      one_thread.push_back(seconds_since(start));
      const double one_waited = this_thread_sched_times().runnable - one_before.runnable;
      struct rusage between {};
      ::getrusage(RUSAGE_SELF, &between);
      one_cpu += cpu_seconds_of(between) - cpu_seconds_of(before);
      const ServiceRun run = service_run(workers);
      service.push_back(run.seconds);
      failed += run.failures;
      worker_times.on_cpu += run.on_cpu;
      worker_times.runnable += run.runnable;
      worker_times.asleep += run.asleep;
      struct rusage after {};
      ::getrusage(RUSAGE_SELF, &after);
      service_cpu += cpu_seconds_of(after) - cpu_seconds_of(between);
      const double plain_seconds = plain_threads_run(workers);
      if (plain_seconds < 0) ++failed;
      struct rusage plain_after {};
      ::getrusage(RUSAGE_SELF, &plain_after);
      plain_cpu += cpu_seconds_of(plain_after) - cpu_seconds_of(after);
      plain.push_back(plain_seconds);
      // The waits for a processor spread over the workers, taken out of the service's wall time.
      const double service_unloaded = run.seconds - run.runnable / workers;
      unloaded_ratio.push_back((one_thread.back() - one_waited) / (workers * service_unloaded));
    }
    const double rate = kPhotos / median_of(service), one_rate = kPhotos / median_of(one_thread);
    const double plain_rate = kPhotos / median_of(plain);
    state.SetIterationTime(median_of(service));
    state.counters["workers"] = workers;
    state.counters["per_s"] = rate;
    state.counters["ratio_vs_workers_x_one"] = rate / (workers * one_rate);
    std::printf(
        "thumbnail service, %u workers: %.1f/s, one thread %.1f/s, %.2f x (workers x one-thread rate) "
        "(goal >= 0.95; medians of %d alternating rounds)%s\n",
        workers, rate, one_rate, rate / (workers * one_rate), kRounds, failed ? " FAILURES" : "");
    std::printf(
        "  without the waits for a processor: %.2f x (workers x one-thread rate); %u plain threads side by side: "
        "%.1f/s, the service %.2f x their rate\n",
        median_of(unloaded_ratio), workers, plain_rate, rate / plain_rate);
    // On a machine busy with other work the wall-clock ratio says little; CPU time per thumbnail
    // against the one-thread run shows what the service itself costs.
    std::printf(
        "  CPU per thumbnail %.1f ms vs one thread %.1f ms (efficiency %.2f), plain threads %.1f ms; load average "
        "now %.1f on %ld processors\n",
        service_cpu / (kRounds * kPhotos) * 1e3, one_cpu / (kRounds * kPhotos) * 1e3, one_cpu / service_cpu,
        plain_cpu / (kRounds * kPhotos) * 1e3, load_average(), ::sysconf(_SC_NPROCESSORS_ONLN));
    // Where the workers' time went: waiting for a processor is the machine's load; asleep with
    // work queued would be a lock or the disk (the last thumbnails leave some workers idle).
    const double per_thumb = 1e3 / (kRounds * kPhotos);
    std::printf("  the workers per thumbnail: %.1f ms on a processor, %.1f ms waiting for one, %.1f ms asleep\n",
                worker_times.on_cpu * per_thumb, worker_times.runnable * per_thumb, worker_times.asleep * per_thumb);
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
