// One folder under two spellings, two folders that differ only in their letters' case, and paths
// whose look does not answer: what the one "same folder" rule says of each.
#include "index/same_folder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/bind_mount.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A look held at a gate until the test opens it, as a share that has gone to sleep holds a stat.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  int looks = 0;

  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

TEST(SameFolderTest, TextOrTheSameDeviceAndInodeMakeOneFolder) {
  const test_support::TempFolder temp{"same-folder"};
  const fs::path photos = temp / "Photos";
  const fs::path lower = temp / "photos";
  fs::create_directories(photos / "2024");
  fs::create_directory(lower);
  fs::create_directory_symlink(photos, temp / "link");
  fs::create_directory_symlink(temp / "link", temp / "link-of-link");
  const test_support::BindMount bound(photos, temp / "bound");

  auto gate = std::make_shared<Gate>();
  const std::string hangs = (temp / "asleep").string();
  fs::create_directory(hangs);
  FolderProbes probes([gate, hangs](const std::string& path) {
    if (path != hangs) return folder_identity_word(path);
    std::unique_lock lock(gate->mutex);
    ++gate->looks;
    gate->opened.wait(lock, [&] { return gate->open; });
    return folder_identity_word(path);
  });

  struct Case {
    const char* what;
    std::string a, b;
    bool same;
  };
  const std::string p = photos.string();
  std::vector<Case> cases = {
      {"the same text", p, p, true},
      {"the same text of a path that does not exist", p + "/gone", p + "/gone", true},
      {"a link to the folder", (temp / "link").string(), p, true},
      {"a link to a link to the folder", (temp / "link-of-link").string(), p, true},
      {"another spelling of the same path", temp.path().string() + "//./Photos", p, true},
      {"a folder below, reached through the link", (temp / "link" / "2024").string(), p + "/2024", true},
      {"two folders that differ only in case", (temp / "photos").string(), p, false},
      {"a folder and the folder inside it", p + "/2024", p, false},
      {"one of them missing", p + "/gone", p, false},
      {"both missing", p + "/gone", p + "/gone too", false},
      {"a path that does not answer beside another folder", hangs, p, false},
      {"a path that does not answer beside itself", hangs, hangs, true},
  };
  if (bound.made()) cases.push_back({"a bind mount of the folder", bound.at().string(), p, true});

  std::vector<std::string> paths;
  for (const auto& c : cases) paths.insert(paths.end(), {c.a, c.b});
  // Answered while the hung look still waits at its gate, which opens only at the end.
  const SameFolders folders = SameFolders::look(paths, probes, 300ms);
  for (const auto& c : cases) {
    EXPECT_EQ(folders.same_folder(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(folders.same_folder(c.b, c.a), c.same) << c.what << ", asked the other way round";
  }
  // Paths that were not looked at are compared as text.
  EXPECT_FALSE(folders.same_folder((temp / "link").string() + "/", p));
  EXPECT_TRUE(SameFolders().same_folder(p, p));
  EXPECT_FALSE(SameFolders().same_folder((temp / "link").string(), p));

  // A second question about the hung path starts no second look at it.
  const SameFolders again = SameFolders::look({hangs, p}, probes, 100ms);
  EXPECT_FALSE(again.same_folder(hangs, p));
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->looks, 1);
  }
  gate->release();
  EXPECT_TRUE(test_support::eventually([&] { return probes.running() == 0; }));
  EXPECT_TRUE(SameFolders::look({hangs, hangs + "/."}, probes).same_folder(hangs, hangs + "/."));
}

// A question gets looks made for it, or one still running when it came: never the answer of a look
// that had ended before it. Folders looked at, removed and looked at again are missing the second
// time, as a library folder removed after it was added must not be found as the new folder that
// took its place on disk.
TEST(SameFolderTest, ALookThatHasAnsweredIsNeverHandedToALaterQuestion) {
  const test_support::TempFolder temp{"looked-again"};
  std::vector<std::string> paths;
  paths.reserve(64);
  for (int i = 0; i < 64; ++i) paths.push_back((temp / ("folder-" + std::to_string(i))).string());
  FolderProbes probes(folder_identity_word);
  for (int round = 0; round < 4; ++round) {
    for (const std::string& path : paths) fs::create_directory(path);
    for (const auto& word : probes.answers(paths, 10s)) EXPECT_TRUE(identity_from_word(word).has_value()) << round;
    for (const std::string& path : paths) fs::remove(path);
    const auto again = probes.answers(paths, 10s);
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(again[i], std::optional<std::string>("missing")) << paths[i] << ", round " << round;
  }
}

// Inside by text, or inside a folder that is the other one under another spelling; never the folder
// itself, a sibling whose name only begins the same, or a folder named with other capitals.
TEST(SameFolderTest, InsideIsBelowTheFolderOrBelowAnotherSpellingOfIt) {
  const test_support::TempFolder temp{"inside"};
  const fs::path photos = temp / "Photos";
  fs::create_directories(photos / "2024" / "May");
  fs::create_directories(temp / "photos" / "2024");
  fs::create_directories(temp / "Photos2");
  fs::create_directory_symlink(photos, temp / "link");
  const std::string p = photos.string(), t = temp.path().string();
  struct Case {
    std::string path, folder;
    bool inside;
  } cases[] = {
      {p + "/2024", p, true},
      {p + "/2024/May", p, true},
      {t + "/link/2024", p, true},
      {p + "/2024", t + "/link", true},
      {p + "/gone", p, true},
      {p, t + "/link", false},
      {p, p, false},
      {t + "/Photos2", p, false},
      {t + "/photos/2024", p, false},
      {p, p + "/2024", false},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases)
    for (const std::string& path : {c.path, c.folder}) {
      paths.push_back(path);
      for (auto& parent : folder_parents(path)) paths.push_back(std::move(parent));
    }
  const SameFolders folders = SameFolders::look(paths);
  for (const auto& c : cases) EXPECT_EQ(folders.inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(SameFolderTest, TheParentsOfAPathAreTheFoldersThatHoldItByText) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/a/b/c", {"/a/b", "/a", "/"}},
      {"/a/b/", {"/a", "/"}},
      {"/a//b", {"/a", "/"}},
      {"/a", {"/"}},
      {"/", {}},
      {"rel/x", {"rel"}},
      {"rel", {}},
      {"", {}},
  };
  for (const auto& [path, parents] : cases) EXPECT_EQ(folder_parents(path), parents) << path;
}

TEST(SameFolderTest, AWordIsAnIdentityOnlyWhenItIsTwoNumbers) {
  EXPECT_EQ(identity_from_word("12:345"), (FolderIdentity{12, 345}));
  for (const char* word : {"missing", "ok", "disconnected", "", "12:", ":3", "1:2:3", "-1:2", "1:x"})
    EXPECT_EQ(identity_from_word(std::string(word)), std::nullopt) << word;
  EXPECT_EQ(identity_from_word(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace moxel::index
