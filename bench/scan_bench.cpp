// The walk and restat of a library folder against `find -printf '%s %T@'` on the same tree, and a
// rescan with nothing changed. Builds a tree of 100,000 small files in a fresh folder.
// MOXEL_SCAN_BENCH_RESCANS sets the rescan rounds (15).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_scanner.hpp"
#include "index/scan/scan_records.hpp"
#include "support/library_folders.hpp"

namespace {

using namespace moxel;
using Clock = std::chrono::steady_clock;
using moxel::bench::seconds_since;

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 250;

class CountingSink : public index::AnalysisJobSink {
 public:
  void enqueue_analysis_jobs(std::vector<index::AnalysisJob> jobs) override { count += jobs.size(); }
  void cancel_analysis_jobs() override {}
  void wake_analysis_pipeline() override {}
  std::size_t count = 0;
};

double run_find(const std::string& tree) {
  moxel::bench::RunOptions quiet;
  quiet.discard_output = true;
  return moxel::bench::run_timed({"find", tree, "-type", "f", "-printf", "%s %T@\\n"}, quiet).seconds;
}

// User and system time of every thread of this process so far.
double process_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return moxel::bench::cpu_seconds_of(usage);
}

double load_average() {
  double loads[1] = {0};
  return ::getloadavg(loads, 1) == 1 ? loads[0] : 0.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "moxel-scan-bench-XXXXXX").string();
  std::filesystem::path base = mkdtemp(pattern.data());
  std::filesystem::path tree = base / "tree";
  for (int f = 0; f < kFolders; ++f) {
    auto dir = tree / ("d" + std::to_string(f));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      int fd = ::open((dir / ("img" + std::to_string(i) + ".jpg")).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) {
        const bool written = ::write(fd, "jpeg", 4) == 4;
        ::close(fd);
        if (!written) return 1;
      }
    }
  }
  auto db = index::open_library_db((base / "moxel.db").string());
  if (!db.ok()) return 1;
  auto folder_id = test_support::add_library_folder(*db, tree.string());
  if (!folder_id.ok()) return 1;
  core::SystemClock clock;
  std::atomic<bool> cancel{false};
  run_find(tree.string());  // warms the caches for both sides

  std::vector<double> scans, finds;
  index::FolderScan last;
  for (int round = 0; round < 3; ++round) {
    finds.push_back(run_find(tree.string()));
    CountingSink sink;
    auto start = Clock::now();
    auto scan = index::scan_folder_tree(*db, *folder_id, false, cancel, nullptr, &sink, clock);
    scans.push_back(seconds_since(start));
    if (!scan.ok() || sink.count != static_cast<std::size_t>(kFolders) * kFilesPerFolder) return 2;
  }
  double walk = median(scans), find = median(finds);
  std::printf("first scan (every file queued): %.3f s median, find: %.3f s median, speed ratio %.2fx\n", walk, find,
              find / walk);

  // Rows for every file, as the pipeline would store them, then a rescan that finds nothing to do.
  {
    auto scan = index::scan_folder_tree(*db, *folder_id, false, cancel, nullptr, nullptr, clock);
    if (!scan.ok()) return 3;
    index::ConnectionGuard guard(*db);
    auto tx = index::Transaction::begin(*guard);
    if (!tx.ok()) return 3;
    for (const auto& job : scan->jobs) {
      auto stored = guard->execute("INSERT INTO photos(folder_id, path, size, mtime) VALUES (?1, ?2, ?3, ?4)",
                                   {*folder_id, job.path, static_cast<std::int64_t>(job.size), job.mtime});
      if (!stored.ok()) return 3;
    }
    if (!tx->commit().ok()) return 3;
  }
  // Each rescan beside a find of its own, so that both meet the same load of the machine; the
  // medians of many rounds, since a busy machine makes single runs scatter widely.
  std::vector<double> rescans, rescan_finds, rescan_cpu;
  for (int round = 0; round < moxel::bench::env_or("MOXEL_SCAN_BENCH_RESCANS", 15); ++round) {
    rescan_finds.push_back(run_find(tree.string()));
    CountingSink sink;
    const double cpu_before = process_cpu_seconds();
    auto start = Clock::now();
    auto scan = index::scan_folder_tree(*db, *folder_id, false, cancel, nullptr, &sink, clock);
    rescans.push_back(seconds_since(start));
    rescan_cpu.push_back(process_cpu_seconds() - cpu_before);
    if (!scan.ok() || sink.count != 0) return 3;
  }
  double rescan = median(rescans), rescan_find = median(rescan_finds);
  std::printf(
      "rescan, nothing changed: %.3f s median (goal < 0.15 s), %.3f s of processor time; find: %.3f s median, "
      "ratio %.2fx (goal >= 2); load average now %.1f on %ld processors\n",
      rescan, median(rescan_cpu), rescan_find, rescan_find / rescan, load_average(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
