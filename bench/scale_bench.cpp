// The first scan of a new library as the user runs it: the `moxel` binary started `--headless` on
// a fresh data folder, a folder of N distinct small JPEGs (in folders of a hundred) given to it
// with `scan_folders`, as the first run's page does, and the program asked how far it got until
// every photo has its keys and thumbnails (models off) or is also embedded and face-scanned (the
// test models). For each size it prints the cost per photo of the first 5,000 photos and of the
// last 5,000 with the growth between them (goal: within 1.2x at 100,000), the whole run's cost
// beside the floor of the same work on the same files and cores (`exiftool -fast` for the metadata,
// `vipsthumbnail` for the grid thumbnails, each spread over the cores), and the peak memory of the
// program's process (VmHWM; goal under 300 MB at 100,000 with the test models).
//
// Then 1,000 new photos, models off: into an empty library, and into a library of 100,000 analysed
// rows (goal: within 1.3x of the empty one), each with the program's time to its ready line.
//
// The photos are written by the bench into a folder under /tmp and deleted after: each a crop of
// its own of a made-up picture, tinted, with its own EXIF date, camera and GPS position. The
// program and the floor are pinned to MOXEL_SCALE_CORES processors (2 unless told), from
// MOXEL_SCALE_FIRST_CORE on (0 unless told), so that two runs can share a machine.
//
// Usage: moxel_scale_bench [--large] [photo counts…]; 5000 and 20000 by default, 100000 too with
// --large (or MOXEL_SCALE_LARGE=1). MOXEL_SCALE_MODELS=0 leaves out the runs with the test models,
// MOXEL_SCALE_MODELS_OFF=0 those with the models off, MOXEL_SCALE_FLOOR=0 the floor and
// MOXEL_SCALE_NEW=0 the 1,000 new photos. MOXEL_SCALE_BINARY runs another program in place of the
// built `moxel` with the same arguments: a script that starts it under a heap profiler.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "image/decoded_picture.hpp"
#include "image/jpeg_copies.hpp"
#include "image/thumbs.hpp"
#include "library_fill.hpp"
#include "made_photos.hpp"
#include "moxel_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moxel;
using Clock = std::chrono::steady_clock;
using bench::base_picture;
using bench::Json;
using bench::link_photos;
using bench::MoxelProgram;
using bench::photo_paths;
using bench::seconds_since;
using bench::write_photos;

constexpr int kStretch = 5000;  // the photos of the first and of the last stretch

// Wall time and the processor time of every process, which the load of a shared machine moves less.
struct Spent {
  double seconds = 0;
  double cpu_seconds = 0;
};

// Runs `args` plus one chunk of `files` at a time on `lanes` lanes at once, `per_run` files a run.
Spent spread_over_lanes(const std::vector<std::string>& args, const std::vector<fs::path>& files, unsigned lanes,
                        std::size_t per_run) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<long> cpu_ms{0};
  const auto start = Clock::now();
  std::vector<std::thread> runners;
  for (unsigned lane = 0; lane < lanes; ++lane)
    runners.emplace_back([&] {
      for (std::size_t first = next.fetch_add(per_run); first < files.size(); first = next.fetch_add(per_run)) {
        std::vector<std::string> run = args;
        for (std::size_t i = first; i < std::min(files.size(), first + per_run); ++i) run.push_back(files[i].string());
        moxel::bench::RunOptions options;
        options.discard_output = true;
        const auto ran = moxel::bench::run_timed(run, options);
        if (!ran.ok) failed = true;
        cpu_ms += static_cast<long>(ran.cpu_seconds * 1e3);
      }
    });
  for (auto& runner : runners) runner.join();
  if (failed) std::printf("  (a floor tool failed on some files)\n");
  return {seconds_since(start), static_cast<double>(cpu_ms.load()) / 1e3};
}

// exiftool's fast read of what the scan reads, then vipsthumbnail's grid thumbnails.
Spent floor_spent(const std::vector<fs::path>& files, const fs::path& out, unsigned lanes) {
  fs::remove_all(out);
  fs::create_directories(out);
  const Spent exif = spread_over_lanes({"exiftool", "-fast", "-q", "-q", "-T", "-DateTimeOriginal", "-Make", "-Model",
                                        "-GPSLatitude", "-GPSLongitude", "-FileSize#"},
                                       files, lanes, 500);
  const std::string side = std::to_string(image::thumb_side(image::ThumbKind::Grid));
  const Spent thumbs = spread_over_lanes(
      {"vipsthumbnail", "--size", side + "x" + side, "-o", (out / "%s.jpg").string()}, files, lanes, 200);
  fs::remove_all(out);
  const Spent both{exif.seconds + thumbs.seconds, exif.cpu_seconds + thumbs.cpu_seconds};
  std::printf(
      "  floor: exiftool -fast %.1f s + vipsthumbnail %.1f s = %.1f s, %.2f ms/photo; processor time %.2f ms/photo\n",
      exif.seconds, thumbs.seconds, both.seconds, both.seconds / files.size() * 1e3,
      both.cpu_seconds / files.size() * 1e3);
  return both;
}

// How the runs are set up: the binary, the test models and the work folder.
struct Setup {
  fs::path binary = MOXEL_BINARY;
  fs::path test_models = MOXEL_BENCH_TEST_MODELS;
  fs::path work;
};

// A fresh data folder, private as the program makes its own, and the environment of a run in it:
// a model table that leads nowhere, with the test models in place or none at all.
std::optional<std::vector<std::string>> data_folder(const Setup& setup, const fs::path& data, bool with_models) {
  fs::remove_all(data);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  const fs::path table = data.parent_path() / (data.filename().string() + "-models.txt");
  if (!bench::write_model_table(table, setup.test_models, with_models ? &data : nullptr)) return std::nullopt;
  return std::vector<std::string>{"MOXEL_MODEL_TABLE=" + table.string()};
}

// What a run of the program measured.
struct ScanRun {
  bool ok = false;
  double seconds = 0;        // from the scan's command to the last photo done
  double first_stretch = 0;  // seconds of the first kStretch photos
  double last_stretch = 0;   // seconds of the last kStretch photos
  long peak_kb = 0;
  double cpu_seconds = 0;  // the program's, over its whole run
  double stop_seconds = 0;
  double ready_seconds = 0;
};

// The photos of `folders` done: with the models off, each keyed (its thumbnails are made in the
// same step); with the models, each also embedded and face-scanned, `expected` of each.
bool all_done(MoxelProgram& program, const Json& folder_ids, std::int64_t expected, bool with_models) {
  if (with_models) {
    for (const char* status : {"analysis_status", "people_status"}) {
      const auto answer = program.call(status);
      if (!answer.ok() || answer.body.value("models", "") != "ready" || answer.body.value("done", -1) < expected ||
          answer.body.value("done", -1) != answer.body.value("total", -2))
        return false;
    }
    return true;
  }
  const auto progress = program.call("load_progress", {{"folderIds", folder_ids}});
  return progress.ok() && progress.body.value("photos", -1) == expected &&
         progress.body.value("hashed", -1) == expected && progress.body.value("pending", -1) == 0;
}

// Scans `photos` (`count` of them) into the program on `data`, timing the first and the last
// stretch by the program's own count of the photos it has analysed (perf_report).
ScanRun scan_with_program(const Setup& setup, const fs::path& data, const std::vector<std::string>& environment,
                          const fs::path& photos, int count, bool with_models) {
  ScanRun run;
  const fs::path log = data.parent_path() / (data.filename().string() + ".log");
  MoxelProgram program(setup.binary, data, environment, log);
  if (!program.ready()) {
    std::printf("  the program gave no ready line; its log is %s\n", log.c_str());
    return run;
  }
  run.ready_seconds = program.seconds_to_ready();
  // The analysis as fast as the machine allows, as a user waiting for the first scan sets it.
  if (!program.call("set_effort", {{"level", 4}}).ok()) return run;
  if (with_models && !program.wait_until(
                         "analysis_status", Json::object(),
                         [](const Json& s) { return s.value("models", "") == "ready"; }, std::chrono::seconds(120))) {
    std::printf("  the test models did not become ready; the program's log is %s\n", log.c_str());
    return run;
  }
  const auto start = Clock::now();
  const auto scan = program.call("scan_folders", {{"paths", {photos.string()}}});
  if (!scan.ok()) {
    std::printf("  scan_folders answered %d: %s\n", scan.status, scan.body.dump().c_str());
    return run;
  }
  const Json folder_ids = scan.body["folder_ids"];
  double at_first = 0, at_last_start = 0;
  const auto limit = std::chrono::hours(3);
  for (;;) {
    const auto report = program.call("perf_report");
    if (!report.ok()) {
      std::printf("  the program stopped answering; its log is %s\n", log.c_str());
      return run;
    }
    const std::int64_t done = report.body.value("photos_done", std::int64_t{0});
    const double now = seconds_since(start);
    if (at_first == 0 && done >= std::min(kStretch, count)) at_first = now;
    if (at_last_start == 0 && done >= std::max(0, count - kStretch)) at_last_start = now;
    if (done >= count && all_done(program, folder_ids, count, with_models)) break;
    if (Clock::now() - start > limit) {
      std::printf("  not done after %.0f s; the program's log is %s\n", now, log.c_str());
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  run.seconds = seconds_since(start);
  run.first_stretch = at_first;
  run.last_stretch = run.seconds - at_last_start;
  run.peak_kb = program.peak_kb();
  run.cpu_seconds = program.cpu_seconds();
  run.stop_seconds = program.stop();
  run.ok = true;
  return run;
}

void print_scan(const char* label, const ScanRun& run, int count, const Spent& floor) {
  const int stretch = std::min(kStretch, count);
  const double first_ms = run.first_stretch / stretch * 1e3, last_ms = run.last_stretch / stretch * 1e3;
  std::printf(
      "  %-12s %7.1f s, %6.2f ms/photo; first %d %6.2f ms/photo, last %d %6.2f ms/photo: growth %.2fx (goal "
      "at most 1.2x)\n",
      label, run.seconds, run.seconds / count * 1e3, stretch, first_ms, stretch, last_ms, last_ms / first_ms);
  std::printf("  %-12s peak memory %.0f MB (goal under 300 MB at 100,000 with the test models)", "",
              static_cast<double>(run.peak_kb) / 1024.0);
  std::printf(", processor time %.2f ms/photo", run.cpu_seconds / count * 1e3);
  if (floor.seconds > 0)
    std::printf(", %.2fx of the floor (in processor time %.2fx)", run.seconds / floor.seconds,
                run.cpu_seconds / floor.cpu_seconds);
  std::printf(", ready in %.2f s, stopped in %.2f s%s\n", run.ready_seconds, std::abs(run.stop_seconds),
              run.stop_seconds < 0 ? " (not cleanly)" : "");
}

// On unless the variable says 0.
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr || std::string_view(value) != "0";
}

// The work folder and everything in it goes, however the bench ends.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// 1,000 new photos, models off: into an empty library, then beside `rows` analysed rows.
void new_photos_beside(const Setup& setup, const image::DecodedPicture& base, std::int64_t rows) {
  constexpr int kNew = 1000;
  const fs::path photos = setup.work / "new-photos";
  // Their indexes follow every scale run's, so that they are new to the library.
  if (!write_photos(base, photos, 10'000'000, kNew)) {
    std::printf("  the new photos could not be written\n");
    return;
  }
  std::printf("%d new photos, models off:\n", kNew);
  double empty_seconds = 0;
  for (const std::int64_t beside : {std::int64_t{0}, rows}) {
    const fs::path data = setup.work / ("data-new-" + std::to_string(beside));
    const auto environment = data_folder(setup, data, false);
    if (!environment) return;
    if (beside > 0) {
      const auto filled = Clock::now();
      if (!bench::fill_analysed_library((data / "moxel.db").string(), beside)) return;
      std::printf("  (%lld analysed rows filled in %.0f s)\n", static_cast<long long>(beside), seconds_since(filled));
    }
    const ScanRun run = scan_with_program(setup, data, *environment, photos, kNew, false);
    if (!run.ok) return;
    char label[64];
    std::snprintf(label, sizeof label, beside == 0 ? "into an empty library" : "beside %lld rows",
                  static_cast<long long>(beside));
    std::printf("  %-28s %6.2f s, %6.2f ms/photo, ready in %.2f s, peak %.0f MB", label, run.seconds,
                run.seconds / kNew * 1e3, run.ready_seconds, static_cast<double>(run.peak_kb) / 1024.0);
    if (beside == 0) empty_seconds = run.seconds;
    else std::printf(": %.2fx of the empty library (goal at most 1.3x)", run.seconds / empty_seconds);
    std::printf("\n");
    fs::remove_all(data);
  }
  fs::remove_all(photos);
}

}  // namespace

int main(int argc, char** argv) {
  // A run logged to a file shows each figure as it comes: a large one takes most of an hour.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts;
  bool large = moxel::bench::env_or("MOXEL_SCALE_LARGE", 0) == 1;
  for (int i = 1; i < argc; ++i) {
    int count = 0;
    if (std::string_view(argv[i]) == "--large") {
      large = true;
    } else if (std::sscanf(argv[i], "%d", &count) == 1 && count >= 1000 && std::to_string(count) == argv[i]) {
      counts.push_back(count);
    } else {
      std::fprintf(stderr, "usage: %s [--large] [photo counts of 1000 or more]\n", argv[0]);
      return 2;
    }
  }
  if (counts.empty()) counts = {5000, 20000};
  if (large && std::find(counts.begin(), counts.end(), 100000) == counts.end()) counts.push_back(100000);
  std::sort(counts.begin(), counts.end());

  Setup setup;
  if (const char* binary = std::getenv("MOXEL_SCALE_BINARY")) setup.binary = binary;
  char folder_template[] = "/tmp/moxel-scale-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) {
    std::printf("skipped: no work folder under /tmp\n");
    return 1;
  }
  setup.work = folder_template;
  const RemovedAtEnd removed{setup.work};

  // The photos of the largest run once; each smaller run's folder holds links to its first ones.
  const image::DecodedPicture base = base_picture();
  const fs::path all_photos = setup.work / "photos";
  {
    const auto made = Clock::now();
    if (!write_photos(base, all_photos, 0, counts.back())) {
      std::printf("the photos could not be written in %s\n", all_photos.c_str());
      return 1;
    }
    std::printf("wrote %d photos in %.0f s\n", counts.back(), seconds_since(made));
  }

  // The same processors for the program and for the tools of the floor.
  const int cores = moxel::bench::env_or("MOXEL_SCALE_CORES", 2);
  const int first_core = moxel::bench::env_or("MOXEL_SCALE_FIRST_CORE", 0);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int core = first_core; core < first_core + cores && core < CPU_SETSIZE; ++core) CPU_SET(core, &pinned);
  ::sched_setaffinity(0, sizeof pinned, &pinned);
  std::printf("the program and the floor on %d cores (from %d)\n", cores, first_core);

  const bool with_models = switched_on("MOXEL_SCALE_MODELS") && fs::exists(setup.test_models / "digests.txt");
  const bool with_models_off = switched_on("MOXEL_SCALE_MODELS_OFF");
  bool failed = false;
  for (const int count : counts) {
    const fs::path photos = setup.work / ("photos-" + std::to_string(count));
    if (!link_photos(all_photos, photos, count)) return 1;
    std::printf("%d photos:\n", count);
    const Spent floor = switched_on("MOXEL_SCALE_FLOOR") ? floor_spent(photo_paths(photos, count), setup.work / "floor",
                                                                       static_cast<unsigned>(cores))
                                                         : Spent{};
    for (const bool models : {false, true}) {
      if (models ? !with_models : !with_models_off) continue;
      const fs::path data = setup.work / "data";
      const auto environment = data_folder(setup, data, models);
      if (!environment) return 1;
      const ScanRun run = scan_with_program(setup, data, *environment, photos, count, models);
      if (!run.ok) {
        failed = true;
        continue;
      }
      print_scan(models ? "test models:" : "models off:", run, count, floor);
      fs::remove_all(data);
    }
    fs::remove_all(photos);
  }
  if (switched_on("MOXEL_SCALE_NEW")) new_photos_beside(setup, base, 100'000);
  return failed ? 1 : 0;
}
