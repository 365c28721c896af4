#include "index/scan/cloud_folder_scan.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "index/scan/scan_run.hpp"
#include "scan_fixture.hpp"

namespace moxel::index {
namespace {

// A drive that lists the items it was given; it can fail after some of them.
class ListedDrive : public core::CloudDrive {
 public:
  explicit ListedDrive(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }
  core::Status fetch(const std::string&, bool, const std::filesystem::path&) override {
    return core::CoreError::io("not fetched here");
  }
  core::Status walk(const std::function<bool(const core::CloudItem&)>& each) override {
    ++walks;
    for (const auto& item : items)
      if (!each(item)) return {};
    if (fail) return core::CoreError::io("the drive stopped answering");
    return {};
  }
  std::vector<core::CloudItem> items;
  bool fail = false;
  int walks = 0;

 private:
  std::string id_;
};

core::CloudItem item(std::string id, std::string name, std::int64_t modified_ms) {
  core::CloudItem i;
  i.id = std::move(id);
  i.name = std::move(name);
  i.size = 1000;
  i.modified_ms = modified_ms;
  return i;
}

class CloudFolderScanTest : public testing::LibraryTest {
 protected:
  std::optional<PhotoRow> row(const std::string& path) {
    auto state = photo_scan_state(db(), path);
    if (!state.ok() || !*state) return std::nullopt;
    auto found = photo_by_id(db(), (*state)->id);
    return found.ok() ? *found : std::nullopt;
  }
  testing::RecordingEvents events;
  std::atomic<bool> stop{false};
};

// Items are stored under their cloud references with the date rules, a second scan changes only
// what changed, and what the drive stops listing is marked missing.
TEST_F(CloudFolderScanTest, StoresListedItemsAndMarksTheGoneOnesMissing) {
  auto drive = std::make_shared<ListedDrive>("drive7");
  const std::int64_t folder = add_folder_row("cloud://drive7");
  drive->items = {item("a/1", "Beach.jpg", 1'600'000'000'000), item("b", "Dog.jpg", 1'650'000'000'000)};
  drive->items[0].camera_taken_at = 1'500'000'000;
  drive->items[1].video = true;

  auto first = scan_cloud_drive_folder(db(), folder, drive, stop, &events);
  ASSERT_TRUE(first.ok()) << first.error().detail();
  EXPECT_EQ(first->counts.added, 2u);
  const std::string beach = core::make_cloud_ref("drive7", "a/1", "Beach.jpg");
  const std::string dog = core::make_cloud_ref("drive7", "b", "Dog.jpg");
  ASSERT_TRUE(row(beach));
  EXPECT_EQ(row(beach)->taken_at, 1'500'000'000);  // the camera's date
  EXPECT_EQ(row(dog)->taken_at, 1'650'000'000);    // no camera date: the file's, by the default rules
  EXPECT_EQ(row(dog)->kind, core::MediaKind::Video);
  EXPECT_EQ(events.progress.front(), (ScanProgress{folder, 0, 0, 0, ""}));
  EXPECT_EQ(events.progress.back(), (ScanProgress{folder, 2, 2, 2, ""}));

  drive->items = {item("b", "Dog.jpg", 1'650'000'000'000)};
  auto second = scan_cloud_drive_folder(db(), folder, drive, stop, &events);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->counts.unchanged, 1u);
  EXPECT_EQ(second->counts.marked_missing, 1u);
  EXPECT_TRUE(row(beach)->missing);
  EXPECT_FALSE(row(dog)->missing);
}

// A failing or stopped walk marks nothing missing; a failure is the scan's error.
TEST_F(CloudFolderScanTest, AFailedOrStoppedWalkMarksNothingMissing) {
  auto drive = std::make_shared<ListedDrive>("drive8");
  const std::int64_t folder = add_folder_row("cloud://drive8");
  drive->items = {item("x", "X.jpg", 1000), item("y", "Y.jpg", 2000)};
  ASSERT_TRUE(scan_cloud_drive_folder(db(), folder, drive, stop, &events).ok());

  drive->items = {item("x", "X.jpg", 1000)};
  drive->fail = true;
  auto failed = scan_cloud_drive_folder(db(), folder, drive, stop, &events);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), core::CoreError::io("the drive stopped answering"));
  EXPECT_FALSE(row(core::make_cloud_ref("drive8", "y", "Y.jpg"))->missing);

  drive->fail = false;
  stop.store(true);
  auto stopped = scan_cloud_drive_folder(db(), folder, drive, stop, &events);
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->counts.stopped);
  EXPECT_FALSE(row(core::make_cloud_ref("drive8", "y", "Y.jpg"))->missing);
}

// A drive's folder of many items is stored a batch at a time: the transactions a scan commits (each
// a sync of the disk) do not grow with the items it lists.
TEST_F(CloudFolderScanTest, ManyListedItemsAreStoredInFewTransactions) {
  const auto commits_of_a_first_scan = [&](const std::string& drive_id, int items) {
    auto drive = std::make_shared<ListedDrive>(drive_id);
    const std::int64_t folder = add_folder_row("cloud://" + drive_id);
    for (int i = 0; i < items; ++i)
      drive->items.push_back(item(std::to_string(i), "IMG_" + std::to_string(i) + ".jpg", 1'600'000'000'000 + i));
    int commits = 0;
    {
      ConnectionGuard guard(db());
      sqlite3_commit_hook(
          guard.connection().raw(),
          [](void* counted) {
            ++*static_cast<int*>(counted);
            return 0;
          },
          &commits);
    }
    auto scanned = scan_cloud_drive_folder(db(), folder, drive, stop, &events);
    {
      ConnectionGuard guard(db());
      sqlite3_commit_hook(guard.connection().raw(), nullptr, nullptr);
    }
    EXPECT_TRUE(scanned.ok());
    if (scanned.ok()) {
      EXPECT_EQ(scanned->counts.added, static_cast<std::uint64_t>(items));
    }
    return commits;
  };
  const int few = commits_of_a_first_scan("drive-few", 10);
  const int many = commits_of_a_first_scan("drive-many", 600);
  EXPECT_LE(many, few + 3) << "10 items: " << few << " commits, 600 items: " << many;
}

// The scan thread lists a folder named by a registered drive through the drive, not a walk.
TEST_F(CloudFolderScanTest, TheScanThreadAsksTheRegisteredDrive) {
  auto drive = std::make_shared<ListedDrive>("drive-scan-thread");
  drive->items = {item("1", "One.jpg", 5000)};
  core::cloud_registry().add_drive(drive);
  add_folder_row("cloud://drive-scan-thread");
  auto recorded = std::make_shared<testing::RecordingEvents>();
  auto jobs = std::make_shared<testing::RecordingJobs>();
  auto state = std::make_shared<ScanState>();
  ScanServices services{db(), recorded, jobs};
  ASSERT_TRUE(start_scan(services, state, std::nullopt, false).ok());
  wait_for_scan_end(*state);
  EXPECT_EQ(drive->walks, 1);
  EXPECT_TRUE(recorded->errors.empty());
  EXPECT_EQ(recorded->done, (std::vector<ScanDone>{{1, 1}}));
  EXPECT_TRUE(row(core::make_cloud_ref("drive-scan-thread", "1", "One.jpg")));
}

}  // namespace
}  // namespace moxel::index
