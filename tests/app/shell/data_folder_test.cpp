#include "app/shell/data_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <map>

#include "index/library_db.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

EnvLookup fake_env(const std::map<std::string, std::string>& values) {
  return [values](const core::EnvVariable& variable) -> std::optional<std::string> {
    auto found = values.find(std::string(variable.name));
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second;
  };
}

TEST(DataFolderTest, ChoosesTheFirstSourceThatIsSet) {
  CommandLine with_dir;
  with_dir.data_dir = "/given/dir";
  const std::map<std::string, std::string> all = {
      {"MOXEL_DATA_DIR", "/own"}, {"LOCALAPPDATA", "/local"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}};
  struct Case {
    const char* what;
    CommandLine line;
    std::map<std::string, std::string> env;
    const char* folder;
  } cases[] = {
      {"--data-dir first", with_dir, all, "/given/dir"},
      {"MOXEL_DATA_DIR", {}, all, "/own"},
      {"LOCALAPPDATA", {}, {{"LOCALAPPDATA", "/local"}, {"XDG_DATA_HOME", "/xdg"}}, "/local/app.moxel.desktop"},
      {"XDG_DATA_HOME", {}, {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/app.moxel.desktop"},
      {"relative XDG_DATA_HOME is ignored",
       {},
       {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.moxel.desktop"},
      {"empty counts as unset",
       {},
       {{"MOXEL_DATA_DIR", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/share/app.moxel.desktop"},
  };
  for (const auto& test : cases) {
    auto folder = resolve_data_folder(test.line, fake_env(test.env));
    ASSERT_TRUE(folder.ok()) << test.what;
    EXPECT_EQ(folder->string(), test.folder) << test.what;
  }
  EXPECT_FALSE(resolve_data_folder({}, fake_env({})).ok());
}

TEST(DataFolderTest, RelativeFolderBecomesAbsolute) {
  CommandLine line;
  line.data_dir = "some/./dir";
  auto folder = resolve_data_folder(line, fake_env({}));
  ASSERT_TRUE(folder.ok());
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_EQ(*folder, std::filesystem::current_path() / "some" / "dir");
}

TEST(DataFolderTest, AFolderReachedThroughALinkIsTheSameFolder) {
  namespace fs = std::filesystem;
  const test_support::TempFolder temp{"link"};
  const fs::path& root = temp.path();
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  CommandLine direct, linked;
  direct.data_dir = (root / "real" / "data").string();
  linked.data_dir = (root / "link" / "data").string();
  auto a = resolve_data_folder(direct, fake_env({}));
  auto b = resolve_data_folder(linked, fake_env({}));
  fs::remove_all(root);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(instance_guard_name(*a), instance_guard_name(*b));
}

// Linux paths differ by case: each spelling is a folder of its own, with a guard of its own.
TEST(DataFolderTest, GuardNameIsTheHashOfThePathAsItIsSpelt) {
  const std::string name = instance_guard_name("/home/u/.local/share/app.moxel.desktop");
  EXPECT_EQ(name.rfind("MoxelPrimary-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("MoxelPrimary-").size() + 16);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/u/.local/share/app.moxel.desktop", "/home/u/.local/share/app.moxel.desktop/", true},
      {"/home/u/.local/share/app.moxel.desktop", "/home/u/.local/share/./app.moxel.desktop", true},
      {"/home/u/.local/share/app.moxel.desktop", "/HOME/U/.local/share/App.Moxel.Desktop", false},
      {"/w/CaseA/data", "/w/casea/data", false},
      {"/\xc3\x84", "/\xc3\xa4", false},  // Ä and ä
      {"/w/a\\b", "/w/a/b", false},
      {"/home/u/.local/share/app.moxel.desktop", "/home/u/other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(instance_guard_name(c.a) == instance_guard_name(c.b), c.same);
  }
  // FNV-1a of "/A": (basis ^ '/') * prime, then ^ 'A', * prime.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : std::string("/A")) h = (h ^ c) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  EXPECT_EQ(instance_guard_name("/A"), std::string("MoxelPrimary-") + hex);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat facts {};
  EXPECT_EQ(::lstat(path.c_str(), &facts), 0) << path;
  return facts.st_mode & 0777;
}

// Other local users must not read the library, which holds every path and GPS position.
TEST(DataFolderTest, TheDataFolderAndItsDatabasesArePrivate) {
  const test_support::TempFolder temp{"private"};
  const std::filesystem::path& root = temp.path();
  const auto fresh = root / "share" / "app.moxel.desktop";
  ASSERT_TRUE(prepare_data_folder(fresh).ok());
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / "moxel.db"), 0600u);
  EXPECT_EQ(mode_of(fresh / "places.db"), 0600u);

  // What an earlier run left open is closed; what the files hold stays.
  const auto earlier = root / "earlier";
  std::filesystem::create_directories(earlier);
  ::chmod(earlier.c_str(), 0755);
  {
    auto library = index::Connection::open((earlier / "moxel.db").string(), index::kMainOpenFlags);
    ASSERT_TRUE(library.ok());
    ASSERT_TRUE(library->execute_batch("CREATE TABLE kept(x)").ok());
  }
  const auto kept = std::filesystem::file_size(earlier / "moxel.db");
  ::chmod((earlier / "moxel.db").c_str(), 0644);
  ASSERT_TRUE(prepare_data_folder(earlier).ok());
  EXPECT_EQ(mode_of(earlier), 0700u);
  EXPECT_EQ(mode_of(earlier / "moxel.db"), 0600u);
  EXPECT_EQ(std::filesystem::file_size(earlier / "moxel.db"), kept);

  // Something that is no file in a database's place is refused, and at once.
  const auto odd = root / "odd";
  std::filesystem::create_directories(odd);
  ASSERT_EQ(::mkfifo((odd / "moxel.db").c_str(), 0600), 0);
  EXPECT_FALSE(prepare_data_folder(odd).ok());
}

}  // namespace
}  // namespace moxel::app
