// A rescan of a folder whose rows are mostly known, with many new files beside them (a first scan
// stopped and started again), hands the new files to the analysis pipeline as the program runs it:
// the pipeline of set-up, with the model services listening to its progress. What the scan's own
// thread asks of the library for its new files must not grow with the rows the folder already
// has: the one read of those rows is the scan's whole-folder work, and it runs beside the walk.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/activity/activity_feed.hpp"
#include "app/models/model_setup.hpp"
#include "app/models/pipeline_setup.hpp"
#include "core/clock.hpp"
#include "core/setting_keys.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_scanner.hpp"
#include "support/library_folders.hpp"
#include "support/statement_costs.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace rescan_cost_test {

namespace fs = std::filesystem;
using test_support::StatementCost;

constexpr int kNewFiles = 400;

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// A file of a few bytes, a hundred to a folder: the scan reads no content.
fs::path write_file(const fs::path& root, int n, const std::string& stem) {
  fs::path path = root / ("d" + std::to_string(n / 100)) / (stem + std::to_string(n) + ".jpg");
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "photo " << n;
  return path;
}

// What the scan's thread ran while it rescanned a folder of `known` known files and kNewFiles new ones.
std::map<std::string, StatementCost> rescan_costs(int known) {
  test_support::TempFolder dir("rescan-cost");
  const fs::path pictures = dir.path() / "pictures";
  fs::create_directories(pictures);
  auto opened = index::open_library_db((dir.path() / "moxel.db").string());
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return {};
  auto library = std::make_shared<index::LibraryDb>(std::move(opened).value());
  auto folder_id = test_support::add_library_folder(*library, pictures);
  EXPECT_TRUE(folder_id.ok());
  if (!folder_id.ok()) return {};
  // The models off, as the program runs without them: their status still counts what is analysed.
  EXPECT_TRUE(index::set_setting(*library, core::kAnalysisTags, "0").ok());
  EXPECT_TRUE(index::set_setting(*library, core::kAnalysisFaces, "0").ok());
  {
    index::ConnectionGuard guard(*library);
    auto tx = index::Transaction::begin(guard.connection());
    EXPECT_TRUE(tx.ok());
    for (int n = 0; n < known; ++n) {
      const fs::path path = write_file(pictures, n, "known");
      struct stat facts {};
      EXPECT_EQ(::stat(path.c_str(), &facts), 0);
      const std::int64_t mtime = std::int64_t{facts.st_mtim.tv_sec} * 1000 + facts.st_mtim.tv_nsec / 1'000'000;
      EXPECT_TRUE(guard.connection()
                      .execute("INSERT INTO photos (folder_id, path, size, mtime) VALUES (?1, ?2, ?3, ?4)",
                               {*folder_id, path.string(), static_cast<std::int64_t>(facts.st_size), mtime})
                      .ok());
    }
    EXPECT_TRUE(tx->commit().ok());
  }
  for (int n = 0; n < kNewFiles; ++n) write_file(pictures, known + n, "new");

  const auto events = std::make_shared<NoEvents>();
  const auto tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 3000);
  const auto scan_running = std::make_shared<std::atomic<bool>>(true);
  auto pipeline = start_pipeline(dir.path() / "thumbs", library, scan_running, events, tracker);
  // The rows of the new files are not this test's: the analysis waits.
  pipeline->pipeline()->set_pipeline_paused(true);
  const ModelServices models =
      start_model_services(ModelSetup{dir.path(), false, library, events, tracker, std::make_shared<StatusSlot>(),
                                      std::make_shared<StatusSlot>(), pipeline->pipeline(), nullptr});

  auto recorder = std::make_unique<test_support::StatementCostRecorder>();
  recorder->only_on_thread(std::this_thread::get_id());
  {
    index::ConnectionGuard guard(*library);
    recorder->watch(guard.connection().raw());
  }
  if (library->has_reader()) {
    index::ConnectionGuard reader(*library, index::ConnectionGuard::Reader{});
    recorder->watch(reader.connection().raw());
  }
  auto folder = index::folder_by_id(*library, *folder_id);
  EXPECT_TRUE(folder.ok() && folder->has_value());
  if (!folder.ok() || !folder->has_value()) return {};
  const std::atomic<bool> cancel{false};
  const core::SystemClock clock;
  auto scan = index::scan_folder_tree(*library, **folder, false, cancel, nullptr, pipeline->pipeline().get(), clock);
  EXPECT_TRUE(scan.ok());
  if (scan.ok()) {
    EXPECT_EQ(scan->counts.unchanged, static_cast<std::uint64_t>(known));
  }
  EXPECT_EQ(pipeline->pipeline()->queue_length(), static_cast<std::size_t>(kNewFiles))
      << "the new files did not all reach the pipeline: the rescan fell short";
  // The listeners are let go of the library before the recorder goes.
  pipeline->stop_analysis_pipeline();
  auto costs = recorder->costs();
  recorder.reset();
  models.people_service->stop_loader();
  models.analysis_service->stop_loader();
  return costs;
}

// The read of the folder's known rows, once a scan whatever it holds.
bool reads_the_whole_folder(const std::string& sql) {
  return sql ==
         "SELECT path, id, size, mtime, missing, reread FROM photos WHERE path >= ?1 AND path < ?2 ORDER BY path";
}

// Grown: more than twice the count beside the few known rows and more than a few lookups' worth.
bool grew(std::int64_t small, std::int64_t large) { return large > 2 * small + 200; }

TEST(RescanCost, TheScanThreadsWorkForItsNewFilesDoesNotGrowWithTheRowsTheFolderKnows) {
  const auto few = rescan_costs(100);
  const auto many = rescan_costs(5000);
  std::ostringstream grown;
  for (const auto& [sql, cost] : many) {
    if (reads_the_whole_folder(sql)) continue;
    const auto found = few.find(sql);
    const StatementCost before = found == few.end() ? StatementCost{} : found->second;
    if (grew(before.vm_steps, cost.vm_steps) || grew(before.full_scan_steps, cost.full_scan_steps))
      grown << "\n"
            << sql << "\n  runs " << before.runs << " -> " << cost.runs << ", steps " << before.vm_steps << " -> "
            << cost.vm_steps << ", full-scan steps " << before.full_scan_steps << " -> " << cost.full_scan_steps
            << "\n";
  }
  EXPECT_TRUE(grown.str().empty()) << "statements of the scan's thread whose cost grows with the known rows:"
                                   << grown.str();
}

}  // namespace rescan_cost_test
}  // namespace moxel::app
