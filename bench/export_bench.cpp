// Exporting against the tools a user would reach for: 2,000 photos of 2 MB into a folder, every
// copy read back and compared, against `cp -r` of the same files; into one stored zip against
// `zip -0 -q -r`. Each pair runs in this one process on the same files, the cache warm for both.
// MOXEL_BENCH_EXPORT_FILES and MOXEL_BENCH_EXPORT_MB scale the set down for a quick run.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "app/export/export_job.hpp"
#include "index/exports/export_plan.hpp"

namespace {

using moxel::bench::seconds_since;
using moxel::bench::env_or;
using moxel::bench::report_copy_speed;
using moxel::bench::run;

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

  auto start = Clock::now();
  if (!run({"cp", "-r", library.string(), (work / "cp-copy").string()})) return 1;
  const double cp_seconds = seconds_since(start);
  fs::remove_all(work / "cp-copy");
  start = Clock::now();
  app::ExportReport folder = app::run_export(plan, work / "Export", false, stop, context);
  const double folder_seconds = seconds_since(start);
  if (folder.failed || folder.exported != static_cast<std::uint64_t>(files)) {
    std::fprintf(stderr, "the folder export did not write every file: %s\n", folder.failed.value_or("").c_str());
    return 1;
  }
  report_copy_speed("export to a folder", folder_seconds, cp_seconds, bytes, "cp -r");
  fs::remove_all(work / "Export");

  start = Clock::now();
  if (!run({"zip", "-0", "-q", "-r", (work / "reference.zip").string(), "."}, library)) return 1;
  const double zip_seconds = seconds_since(start);
  fs::remove(work / "reference.zip");
  start = Clock::now();
  app::ExportReport zipped = app::run_export(plan, work / "export.zip", true, stop, context);
  const double export_zip_seconds = seconds_since(start);
  if (zipped.failed || zipped.exported != static_cast<std::uint64_t>(files)) {
    std::fprintf(stderr, "the zip export did not write every file: %s\n", zipped.failed.value_or("").c_str());
    return 1;
  }
  report_copy_speed("export to a stored zip", export_zip_seconds, zip_seconds, bytes, "zip -0 -q");
  fs::remove_all(work);
  return 0;
}
