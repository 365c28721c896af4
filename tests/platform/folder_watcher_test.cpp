#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/own_data_folder.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

struct OwnDataFolder {
  explicit OwnDataFolder(const fs::path& data) { core::set_own_data_folder(data); }
  ~OwnDataFolder() { core::set_own_data_folder({}); }
  OwnDataFolder(const OwnDataFolder&) = delete;
  OwnDataFolder& operator=(const OwnDataFolder&) = delete;
};

class Reported {
 public:
  void add(const FolderEvent& event) {
    std::lock_guard lock(mutex_);
    for (const auto& path : event.paths) events_.emplace_back(event.kind, path);
  }
  bool has(FolderEvent::Kind kind, const fs::path& path) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), std::pair{kind, path}) != events_.end();
  }
  std::vector<fs::path> paths() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> out;
    for (const auto& [kind, path] : events_) out.push_back(path);
    return out;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::vector<std::pair<FolderEvent::Kind, fs::path>> events_;
};

void write_file(const fs::path& path) { std::ofstream(path) << "bytes"; }

// A watched home folder holds the program's own data folder, whose files change all the time. No
// change in it, below it or of it is reported, and it takes no watch, while the rest of the tree
// is watched as before. One inotify queue delivers in order, so once the last change (outside)
// is reported, every one made before it would have been.
TEST(FolderWatcherTest, TheProgramsDataFolderInsideTheTreeIsNeitherWatchedNorReported) {
  const test_support::TempFolder temp{"watch-own"};
  const fs::path home = temp.path() / "home";
  const fs::path data = home / ".local" / "share" / "app.moxel.desktop";
  fs::create_directories(data / "thumbs");
  fs::create_directories(home / "Pictures");
  const OwnDataFolder own(data);
  auto reported = std::make_shared<Reported>();
  auto watch = watch_folder_tree(home, [reported](const FolderEvent& event) { reported->add(event); });
  ASSERT_TRUE(watch.ok());

  write_file(data / "thumbs" / "1.jpg");
  write_file(data / "moxel.db");
  fs::create_directories(data / "faces");
  write_file(data / "faces" / "2.jpg");
  fs::permissions(data, fs::perms::owner_all);  // a change of the folder itself, seen from its parent
  fs::create_directories(home / ".local" / "share" / "app.moxel.desktop-old");
  write_file(home / "Pictures" / "a.jpg");

  ASSERT_TRUE(test_support::eventually(
      [&] { return reported->has(FolderEvent::Kind::ModifyData, home / "Pictures" / "a.jpg"); }));
  EXPECT_TRUE(reported->has(FolderEvent::Kind::Create, home / ".local" / "share" / "app.moxel.desktop-old"));
  for (const fs::path& path : reported->paths())
    EXPECT_FALSE(path == data || core::path_is_below(data.native(), path.native())) << path;
}

}  // namespace
}  // namespace moxel::platform
