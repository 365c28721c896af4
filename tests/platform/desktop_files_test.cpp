#include "platform/desktop_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::platform {
namespace {

namespace fs = std::filesystem;

// Names are compared whole between commas, with the space after a comma ignored: "desktop, files"
// picks files, "filesystem" does not. Empty items, as in ",,", pick nothing.
TEST(StandinsTest, TheEnvironmentListChoosesFacilitiesByName) {
  struct Case {
    const char* text;
    bool files;
  } cases[] = {{"", false},        {"files", true}, {"desktop, files", true}, {"all", true}, {"filesystem", false},
               {"desktop", false}, {",,", false}};
  for (const auto& c : cases) EXPECT_EQ(standin_listed("files", c.text), c.files) << c.text;
}

TEST(StandinsTest, TheRecordingDesktopRemembersEveryCallInItsLogFile) {
  const test_support::TempFolder made("standin");
  const fs::path& folder = made.path();
  auto log = std::make_shared<StandinLog>(standin_log_path(folder));
  RecordingDesktopFiles files(log);
  ASSERT_TRUE(files.open_with_default("/p/a \"b\".jpg").ok());
  ASSERT_TRUE(files.show_in_file_manager({"/p/a.jpg", "/p/b.jpg"}).ok());
  auto trashed = files.move_to_trash("/p/c.jpg");
  ASSERT_TRUE(trashed.ok());
  EXPECT_EQ(*trashed, TrashOutcome::Trashed);
  EXPECT_EQ(log->calls(), (std::vector<RecordedCall>{{"files", "open", {"/p/a \"b\".jpg"}},
                                                     {"files", "show", {"/p/a.jpg", "/p/b.jpg"}},
                                                     {"files", "trash", {"/p/c.jpg"}}}));
  // The file is read while the log is still alive, so each call has to be written out by the time
  // it returns, not when the log is destroyed. Each call is one JSON line, with quotes in a path
  // escaped.
  std::ifstream in(standin_log_path(folder));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "{\"facility\":\"files\",\"call\":\"open\",\"arguments\":[\"/p/a \\\"b\\\".jpg\"]}\n"
            "{\"facility\":\"files\",\"call\":\"show\",\"arguments\":[\"/p/a.jpg\",\"/p/b.jpg\"]}\n"
            "{\"facility\":\"files\",\"call\":\"trash\",\"arguments\":[\"/p/c.jpg\"]}\n");
  fs::remove_all(folder);
}

TEST(DesktopFilesTest, AFileGoesToTheFreedesktopTrashOfItsUser) {
  // GIO reads XDG_DATA_HOME once per process; nothing in this binary asks it before.
  const test_support::TempFolder made("trash");
  const fs::path& folder = made.path();
  test_support::set_environment("XDG_DATA_HOME", (folder / "data").c_str());
  fs::create_directories(folder / "data");
  auto photo = folder / "photo one.jpg";
  std::ofstream(photo) << "bytes";
  auto files = make_linux_desktop_files();
  auto moved = files->move_to_trash(photo);
  ASSERT_TRUE(moved.ok()) << error_display(moved.error());
  EXPECT_EQ(*moved, TrashOutcome::Trashed);
  EXPECT_FALSE(fs::exists(photo));
  // A trashed file is a pair: the content under files, and under info a .trashinfo of the same
  // name, which records where to restore it to.
  EXPECT_TRUE(fs::exists(folder / "data/Trash/files/photo one.jpg"));
  EXPECT_TRUE(fs::exists(folder / "data/Trash/info/photo one.jpg.trashinfo"));

  auto gone = files->move_to_trash(folder / "missing.jpg");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind(), core::ErrorKind::NotFound);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace moxel::platform
