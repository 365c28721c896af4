// Exporting against the tools a user would reach for: 2,000 photos of 2 MB into a folder, every
// copy read back and compared, against `cp -r` of the same files; into one stored zip against
// `zip -0 -q -r`. Each pair runs in this one process on the same files, the cache warm for both.
// MOXEL_BENCH_EXPORT_FILES and MOXEL_BENCH_EXPORT_MB scale the set down for a quick run,
// MOXEL_BENCH_EXPORT_ROUNDS sets the rounds (3).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "app/export/export_job.hpp"
#include "index/exports/export_plan.hpp"

namespace {

using moxel::bench::env_or;
using moxel::bench::report_copy_speed;
using moxel::bench::run;
using moxel::bench::seconds_since;

using namespace moxel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Photo-like bytes: incompressible, as JPEG data is. The facts the plan reads of each.
std::vector<index::ExportPhotoInfo> make_library(const fs::path& library, int count, std::size_t size) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(size / 8);
  std::vector<index::ExportPhotoInfo> infos;
  for (int i = 0; i < count; ++i) {
    const fs::path dir = library / ("Trip " + std::to_string(i / 500));
    fs::create_directories(dir);
    for (auto& word : block) word = random();
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    index::ExportPhotoInfo info;
    info.photo.id = i + 1;
    info.photo.path = (dir / name).string();
    info.photo.size = static_cast<std::int64_t>(block.size() * 8);
    info.photo.taken_at = 1'700'000'000 + i * 3600;
    info.folder_path = library.string();
    infos.push_back(std::move(info));
  }
  return infos;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const int files = env_or("MOXEL_BENCH_EXPORT_FILES", 2000);
  const std::size_t size = static_cast<std::size_t>(env_or("MOXEL_BENCH_EXPORT_MB", 2)) << 20;
  char pattern[] = "/var/tmp/moxel-export-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path library = work / "Photos";
  const auto infos = make_library(library, files, size);
  const double bytes = static_cast<double>(files) * static_cast<double>(size);

  index::ExportPlanOptions options;  // originals, each in its folder below the library folder
  options.list_file = true;
  const index::ExportPlan plan = index::plan_export(infos, options);
  std::atomic<bool> stop{false};
  app::ExportProgressContext context{nullptr, nullptr, Clock::now()};

  // Rounds alternate which side goes first, and the dirty pages of the side before are written out
  // before each timed run: the figures are medians of sides that met the same disk.
  const int rounds = env_or("MOXEL_BENCH_EXPORT_ROUNDS", 3);
  std::vector<double> cp_runs, folder_runs, zip_tool_runs, zip_runs;
  double export_cpu = 0;  // processor time of our folder exports, all threads
  const auto timed = [](const std::function<bool()>& run) {
    ::sync();
    const auto start = Clock::now();
    return run() ? seconds_since(start) : -1.0;
  };
  const auto process_cpu = [] {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return moxel::bench::cpu_seconds_of(usage);
  };
  const auto folder_export = [&] {
    app::ExportReport folder = app::run_export(plan, work / "Export", false, stop, context);
    if (folder.failed || folder.exported != static_cast<std::uint64_t>(files)) {
      std::fprintf(stderr, "the folder export did not write every file: %s\n", folder.failed.value_or("").c_str());
      return false;
    }
    return true;
  };
  const auto zip_export = [&] {
    app::ExportReport zipped = app::run_export(plan, work / "export.zip", true, stop, context);
    if (zipped.failed || zipped.exported != static_cast<std::uint64_t>(files)) {
      std::fprintf(stderr, "the zip export did not write every file: %s\n", zipped.failed.value_or("").c_str());
      return false;
    }
    return true;
  };
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        cp_runs.push_back(timed([&] { return run({"cp", "-r", library.string(), (work / "cp-copy").string()}); }));
        fs::remove_all(work / "cp-copy");
      } else {
        const double cpu_before = process_cpu();
        folder_runs.push_back(timed(folder_export));
        export_cpu += process_cpu() - cpu_before;
        fs::remove_all(work / "Export");
      }
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        zip_tool_runs.push_back(timed([&] {
          return run({"zip", "-0", "-q", "-r", (work / "reference.zip").string(), "."}, library);
        }));
        fs::remove(work / "reference.zip");
      } else {
        zip_runs.push_back(timed(zip_export));
        fs::remove(work / "export.zip");
      }
    }
  }
  for (const auto* runs : {&cp_runs, &folder_runs, &zip_tool_runs, &zip_runs})
    if (std::find(runs->begin(), runs->end(), -1.0) != runs->end()) return 1;
  std::printf("medians of %d rounds, each side after the dirty pages of the one before were written out\n", rounds);
  report_copy_speed("export to a folder", median(folder_runs), median(cp_runs), bytes, "cp -r", 0.9);
  std::printf("  the folder export's processor time: %.2f s a run\n", export_cpu / rounds);
  report_copy_speed("export to a stored zip", median(zip_runs), median(zip_tool_runs), bytes, "zip -0 -q", 0.8);
  fs::remove_all(work);
  return 0;
}
