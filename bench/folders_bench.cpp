// The home-folder search of the first run against `find HOME -maxdepth 3 -type f` on one tree of
// 100,000 files three levels deep, how soon after the last change of a watched folder of 10,000
// files its rescan is started, and how long that rescan takes. Prints each ratio against its goal.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "app/folders/auto_rescans.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "core/clock.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_scanner.hpp"
#include "support/library_folders.hpp"

namespace {

using moxel::bench::seconds_since;

using namespace moxel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path, std::ios::binary); }

double run_find(const std::string& tree) {
  moxel::bench::RunOptions quiet;
  quiet.discard_output = true;
  return moxel::bench::run_timed({"find", tree, "-maxdepth", "3", "-type", "f"}, quiet).seconds;
}

class CountingSink : public index::AnalysisJobSink {
 public:
  void enqueue_analysis_jobs(std::vector<index::AnalysisJob> jobs) override { count += jobs.size(); }
  void cancel_analysis_jobs() override {}
  void wake_analysis_pipeline() override {}
  std::size_t count = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("moxel-folders-bench-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  // The files lie three levels below the home folder, where `find -maxdepth 3` lists them too.
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 10; ++b) {
      const fs::path leaf = home / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
      fs::create_directories(leaf);
      for (int f = 0; f < 1000; ++f) touch(leaf / ("IMG_" + std::to_string(f) + ".jpg"));
    }

  std::vector<double> ours, theirs;
  std::size_t found = 0;
  for (int round = 0; round < moxel::bench::env_or("MOXEL_FOLDERS_ROUNDS", 5); ++round) {
    theirs.push_back(run_find(home.string()));
    const auto start = Clock::now();
    found = 0;
    app::find_photo_folders_on_drive({home.string()}, {}, std::chrono::seconds(10), app::kFolderMinimum,
                                     [&found](const app::FolderSuggestion&) { ++found; });
    ours.push_back(seconds_since(start));
  }
  const double search_ratio = median(theirs) / median(ours);
  std::printf("home search: %zu folders in %.3f s, find %.3f s, ratio %.2f (goal >= 1.0)\n", found, median(ours),
              median(theirs), search_ratio);

  // One watched folder of 10,000 files; the rescan must start within 3.5 s of the last change.
  auto db = index::open_library_db((root / "moxel.db").string());
  auto library = std::make_shared<index::LibraryDb>(std::move(*db));
  const fs::path watched = home / "a0" / "b0";
  (void)test_support::add_library_folder(*library, (home / "a0").string());
  std::mutex started_mutex;
  std::condition_variable started_changed;
  std::optional<Clock::time_point> started_at;
  std::vector<std::int64_t> started_ids;
  app::AutoRescanServices services{library,
                                   [](const std::string&) { return false; },
                                   [](const std::string&) { return false; },
                                   nullptr,
                                   [&](std::vector<std::int64_t> ids) {
                                     std::lock_guard lock(started_mutex);
                                     if (started_at) return;
                                     started_at = Clock::now();
                                     started_ids = std::move(ids);
                                     started_changed.notify_all();
                                   },
                                   std::make_shared<app::RecentWrites>(std::make_shared<core::SystemClock>()),
                                   nullptr};
  auto started = app::AutoRescans::start(std::move(services));
  if (!started) return 1;
  std::unique_ptr<app::AutoRescans> rescans = std::move(started).value();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first reload sets the watches up
  for (int f = 0; f < 100; ++f) touch(watched / ("NEW_" + std::to_string(f) + ".jpg"));
  const auto last_change = Clock::now();
  double delay = -1;
  {
    std::unique_lock lock(started_mutex);
    if (started_changed.wait_for(lock, std::chrono::seconds(10), [&] { return started_at.has_value(); }))
      delay = std::chrono::duration<double>(*started_at - last_change).count();
  }
  std::printf("rescan start: %.2f s after the last change, ratio %.2f (goal <= 3.5 s)\n", delay,
              delay > 0 ? 3.5 / delay : 0.0);
  rescans.reset();
  // The rescan the worker asked for, as the scan thread runs it: the folder is new to the library,
  // so every one of its files is queued, the most a rescan of it can have to do.
  if (delay > 0) {
    const std::atomic<bool> cancel{false};
    core::SystemClock clock;
    CountingSink sink;
    bool scanned = !started_ids.empty();
    const auto scan_start = Clock::now();
    for (std::int64_t id : started_ids)
      scanned = index::scan_folder_tree(*library, id, false, cancel, nullptr, &sink, clock).ok() && scanned;
    const double scan_seconds = seconds_since(scan_start);
    std::printf("rescan end: %zu files queued in %.2f s%s, ratio %.2f (goal < 1 s)\n", sink.count, scan_seconds,
                scanned ? "" : " (FAILED)", 1.0 / scan_seconds);
  }
  fs::remove_all(root);
  return 0;
}
