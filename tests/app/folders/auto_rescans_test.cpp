// The automatic rescans over real folders and inotify, with short timings: a burst of new photos
// gives one rescan once quiet, what a library does not care about gives none, the program's own
// writes give none, and network folders follow the chosen interval.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/folders/auto_rescans.hpp"
#include "core/clock.hpp"
#include "index/library_folders.hpp"
#include "support/eventually.hpp"
#include "support/hanging_mount.hpp"
#include "support/temp_folder.hpp"
#include "support/library_folders.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "not really a picture"; }

class StartedScans {
 public:
  void add(std::vector<std::int64_t> ids) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(ids));
    changed_.notify_all();
  }
  std::vector<std::vector<std::int64_t>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::int64_t>> calls_;
};

// What the worker's watches were made for and what they passed on, each event recorded once the
// worker has taken it in: a test waits on these in place of guessing how long the worker takes.
class SeenByWatches {
 public:
  void watched(const fs::path& root) {
    std::lock_guard lock(mutex_);
    roots_.push_back(root);
  }
  void passed_on(const platform::FolderEvent& event) {
    std::lock_guard lock(mutex_);
    for (const auto& path : event.paths) events_.emplace_back(event.kind, path);
  }
  bool watching(const fs::path& root) {
    std::lock_guard lock(mutex_);
    return std::find(roots_.begin(), roots_.end(), root) != roots_.end();
  }
  bool passed_on(platform::FolderEvent::Kind kind, const fs::path& path) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), std::pair{kind, path}) != events_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<fs::path> roots_;
  std::vector<std::pair<platform::FolderEvent::Kind, fs::path>> events_;
};

struct Fixture {
  test_support::TempFolder temp;
  fs::path root = temp.path();
  std::shared_ptr<index::LibraryDb> library;
  std::int64_t local_id = 0;
  fs::path local;
  std::shared_ptr<StartedScans> scans = std::make_shared<StartedScans>();
  std::shared_ptr<RecentWrites> writes = std::make_shared<RecentWrites>(std::make_shared<core::SystemClock>());
  std::shared_ptr<NetworkRescanSetting> interval = std::make_shared<NetworkRescanSetting>();
  std::shared_ptr<SeenByWatches> seen = std::make_shared<SeenByWatches>();
  // A second watched folder: a change there, once rescanned, shows that the worker has looked
  // at its pending changes since whatever the test did before it.
  std::int64_t other_id = 0;
  fs::path other;

  explicit Fixture(const std::string& name) : temp(name) {
    auto db = index::open_library_db((root / "moxel.db").string());
    library = std::make_shared<index::LibraryDb>(std::move(*db));
    local = root / "Pictures";
    fs::create_directories(local / "2024");
    local_id = *test_support::add_library_folder(*library, local.string());
    other = root / "Scans";
    fs::create_directories(other);
    other_id = *test_support::add_library_folder(*library, other.string());
    // The watches are made on the paths as the library keeps them.
    const auto rows = index::library_folder_paths(*library);
    for (const index::FolderRow& row : *rows) {
      if (row.id == local_id) local = row.path;
      if (row.id == other_id) other = row.path;
    }
  }

  AutoRescanServices services(PathCheck is_network = [](const std::string&) { return false; }) {
    AutoRescanServices made{library,
                            std::move(is_network),
                            [](const std::string&) { return false; },
                            nullptr,
                            [scans = scans](std::vector<std::int64_t> ids) { scans->add(std::move(ids)); },
                            writes,
                            interval};
    made.watch = [seen = seen](const fs::path& folder, const platform::FolderWatch::OnChange& on_change) {
      auto watch = platform::watch_folder_tree(folder, [seen, on_change](const platform::FolderEvent& event) {
        on_change(event);
        seen->passed_on(event);
      });
      if (watch) seen->watched(folder);
      return watch;
    };
    return made;
  }

  // Both folders are watched: the worker's first reload is done.
  bool watching() {
    return test_support::eventually([&] { return seen->watching(local) && seen->watching(other); });
  }

  // A new photo in the second folder, waited for until its rescan starts: every change the worker
  // had taken in before it has been rescanned by then, since it had been quiet for longer.
  bool other_rescanned() {
    const std::size_t before = scans->calls().size();
    const fs::path photo = other / ("mark-" + std::to_string(before) + ".jpg");
    write_file(photo);
    return scans->wait_for_calls(before + 1, 60s) && test_support::eventually([&] {
             const auto calls = scans->calls();
             return std::find(calls.begin() + before, calls.end(), std::vector<std::int64_t>{other_id}) != calls.end();
           });
  }
};

constexpr RescanTimings kFast{300ms, 50ms, 100ms, 3600s};

TEST(AutoRescansTest, ABurstOfNewPhotosInASubfolderGivesOneRescanOnceQuiet) {
  Fixture f("rescans-burst");
  auto rescans = AutoRescans::start(f.services(), kFast);
  ASSERT_TRUE(rescans.ok());
  ASSERT_TRUE(f.watching());
  for (int i = 0; i < 20; ++i) write_file(f.local / "2024" / ("IMG_" + std::to_string(i) + ".jpg"));
  // The last file's last event taken in: every event of the burst is in.
  ASSERT_TRUE(test_support::eventually(
      [&] { return f.seen->passed_on(platform::FolderEvent::Kind::ModifyData, f.local / "2024" / "IMG_19.jpg"); }));
  ASSERT_TRUE(f.scans->wait_for_calls(1, 60s));
  ASSERT_TRUE(f.other_rescanned());
  EXPECT_EQ(f.scans->calls(), (std::vector<std::vector<std::int64_t>>{{f.local_id}, {f.other_id}}));
}

TEST(AutoRescansTest, OtherFilesMetadataAndOwnWritesStartNothingButANewFolderDoes) {
  Fixture f("rescans-ignored");
  auto rescans = AutoRescans::start(f.services(), kFast);
  ASSERT_TRUE(rescans.ok());
  ASSERT_TRUE(f.watching());
  write_file(f.local / "notes.txt");
  fs::permissions(f.local / "2024", fs::perms::owner_all);  // metadata only
  const fs::path saved = f.local / "2024" / "edited.jpg";
  f.writes->remember(saved);
  write_file(saved);
  using Kind = platform::FolderEvent::Kind;
  ASSERT_TRUE(test_support::eventually([&] {
    return f.seen->passed_on(Kind::ModifyData, f.local / "notes.txt") &&
           f.seen->passed_on(Kind::ModifyMetadata, f.local / "2024") && f.seen->passed_on(Kind::ModifyData, saved);
  }));
  // Taken in before the other folder's change, they would have been rescanned before it.
  ASSERT_TRUE(f.other_rescanned());
  EXPECT_EQ(f.scans->calls(), (std::vector<std::vector<std::int64_t>>{{f.other_id}}));
  fs::create_directory(f.local / "Holiday");
  ASSERT_TRUE(f.scans->wait_for_calls(2, 60s));
  EXPECT_EQ(f.scans->calls().back(), std::vector<std::int64_t>{f.local_id});
  // The new folder is watched too (its watch is made before its arrival is passed on): a photo
  // inside it starts another rescan.
  ASSERT_TRUE(f.seen->passed_on(Kind::Create, f.local / "Holiday"));
  write_file(f.local / "Holiday" / "beach.jpg");
  ASSERT_TRUE(
      test_support::eventually([&] { return f.seen->passed_on(Kind::ModifyData, f.local / "Holiday" / "beach.jpg"); }));
  ASSERT_TRUE(f.scans->wait_for_calls(3, 60s));
  EXPECT_EQ(f.scans->calls().back(), std::vector<std::int64_t>{f.local_id});
}

TEST(AutoRescansTest, NetworkFoldersAreNotWatchedAndFollowTheChosenInterval) {
  Fixture f("rescans-network");
  const fs::path share = f.root / "share";
  fs::create_directories(share);
  const std::int64_t share_id = *test_support::add_library_folder(*f.library, share.string());
  const std::string share_path = index::library_folder_paths(*f.library)->back().path;
  auto rescans =
      AutoRescans::start(f.services([share_path](const std::string& path) { return path == share_path; }), kFast);
  ASSERT_TRUE(rescans.ok());
  ASSERT_TRUE(f.watching());
  EXPECT_FALSE(f.seen->watching(share));
  // Each step is followed by a rescan of a watched folder: the worker has looked since, and any
  // rescan of the share would have come first.
  const std::vector<std::int64_t> only_other{f.other_id};
  write_file(share / "a.jpg");
  ASSERT_TRUE(f.other_rescanned());
  EXPECT_EQ(f.scans->calls(),
            (std::vector<std::vector<std::int64_t>>{only_other}));  // no interval chosen yet, and no watch
  f.interval->set_minutes(1);
  ASSERT_TRUE(f.other_rescanned());
  // The first rescan comes one whole interval later.
  EXPECT_EQ(f.scans->calls(), (std::vector<std::vector<std::int64_t>>{only_other, only_other}));
  f.interval->set_minutes(0);
  ASSERT_TRUE(f.other_rescanned());
  EXPECT_EQ(f.scans->calls(), (std::vector<std::vector<std::int64_t>>{only_other, only_other, only_other}));
  (void)share_id;
}

TEST(AutoRescansTest, FoldersOnACloudMountAreNeverWatchedButRescannedOnThePeriod) {
  Fixture f("rescans-cloud");
  auto services = f.services();
  const std::string cloud_path = index::library_folder_paths(*f.library)->front().path;
  services.is_cloud_mount = [cloud_path](const std::string& path) { return path == cloud_path; };
  // A watch on such a mount would hang; one asked for is a fault.
  services.watch = [cloud_path, real = services.watch](const fs::path& root, platform::FolderWatch::OnChange on_change)
      -> core::Result<std::unique_ptr<platform::FolderWatch>> {
    if (root.string() != cloud_path) return real(root, std::move(on_change));
    ADD_FAILURE() << "watched " << root;
    return core::CoreError::io("no watch");
  };
  auto rescans = AutoRescans::start(std::move(services), RescanTimings{300ms, 50ms, 100ms, 700ms});
  ASSERT_TRUE(rescans.ok());
  ASSERT_TRUE(f.scans->wait_for_calls(1, 60s));
  EXPECT_EQ(f.scans->calls().front(), std::vector<std::int64_t>{f.local_id});
}

TEST(AutoRescansTest, CloudSyncedFoldersAreToldByTheirClientsFolderNames) {
  struct Case {
    const char* path;
    bool synced;
  } cases[] = {{"/home/me/OneDrive - Work/Pictures", true},
               {"/home/me/iCloudDrive/Photos", true},
               {"/home/me/Google Drive/Camera", true},
               {"/home/me/Pictures", false},
               {"/home/me/my onedrive", false}};
  for (const Case& c : cases) EXPECT_EQ(is_cloud_synced_folder(c.path), c.synced) << c.path;
}

// A library folder on a mount whose server never answers, as an asleep share does: the worker
// waits for it once, never watches it, and the other folder's changes are still rescanned.
TEST(AutoRescansTest, AFolderThatDoesNotAnswerHoldsUpNeitherTheWorkerNorTheOtherFolders) {
  Fixture f("rescans-asleep");
  const fs::path asleep_path = f.root / "Asleep";  // before Pictures in path order
  fs::create_directories(asleep_path);
  const std::int64_t asleep_id = *test_support::add_library_folder(*f.library, asleep_path.string());
  test_support::HangingMount asleep(asleep_path);
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  auto looks = std::make_shared<std::atomic<int>>(0);
  index::FolderProbes probes([looks, hung = asleep_path.string()](const std::string& path) {
    if (path == hung) ++*looks;
    return test_support::looked_at_state(path);
  });
  auto services = f.services();
  services.probes = &probes;
  services.watch = [real = services.watch, hung = asleep_path](const fs::path& root,
                                                               platform::FolderWatch::OnChange on_change) {
    EXPECT_NE(root.string(), hung.string()) << "a folder that does not answer is never watched";
    return real(root, std::move(on_change));
  };
  {
    auto rescans = AutoRescans::start(services, kFast);
    ASSERT_TRUE(rescans.ok());
    ASSERT_TRUE(f.watching());  // the first reload waits for the hung folder once, then watches the others
    write_file(f.local / "2024" / "IMG_1.jpg");
    // Reloads come every 100 ms; none of them waits for the hung folder again, so the change is
    // rescanned while the first look still hangs.
    ASSERT_TRUE(f.scans->wait_for_calls(1, 60s));
    EXPECT_EQ(f.scans->calls().front(), std::vector<std::int64_t>{f.local_id});
    EXPECT_EQ(looks->load(), 1);
    EXPECT_EQ(probes.running(), 1u);
  }
  asleep.end();
  EXPECT_TRUE(test_support::eventually([&] { return probes.running() == 0; }));
  (void)asleep_id;
}

}  // namespace
}  // namespace moxel::app
