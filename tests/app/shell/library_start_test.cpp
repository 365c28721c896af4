// A start that finds the library's file unfit to open ends with a sentence that names the file,
// says that nothing was changed and what the user can do, and leaves the file as it was.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "index/library_db.hpp"
#include "support/files.hpp"
#include "support/program_run.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using moxel::test_support::program_run::ProgramRun;

// Each case makes a fresh library, spoils it in its own way and starts the real program on it,
// then checks the exit code, the error output and the file on disk.
TEST(LibraryStartTest, ALibraryFileThatCannotBeOpenedEndsTheStartNamingItAndIsLeftAsItWas) {
  moxel::test_support::TempFolder temp{"library-start"};
  const fs::path& root = temp.path();
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  const fs::path data = root / "data";
  const fs::path library = data / "moxel.db";
  const std::string named = library.string();
  const std::string damaged = "Moxel cannot start: its library " + named +
                              " is damaged or is not a Moxel library. Nothing was changed. Restore the file from a "
                              "copy, or move it away to start an empty library, then start Moxel again.";
  // Run as root (as CI runs it), the program goes without the capability that writes any file.
  std::vector<std::string> without_override;
  // Only the read-only case uses this launcher, since root's override would let the program write
  // the file in spite of its mode. The closing "--" ends setpriv's own options.
  if (::geteuid() == 0)
    without_override = {"setpriv", "--inh-caps", "-dac_override", "--bounding-set", "-dac_override", "--"};
  struct Case {
    const char* name;
    // Runs once the library has been made and its side files removed, so it works on a complete
    // database file.
    std::function<void()> spoil;
    std::string sentence;
    std::vector<std::string> launcher;
  } cases[] = {
      {"a read-only file", [&] { fs::permissions(library, fs::perms::owner_read); },
       "Moxel cannot start: it may not change its library " + named +
           ". Nothing was changed. Check the file's permissions (Moxel needs to read and write it), then start Moxel "
           "again.",
       without_override},
      {"a truncated file", [&] { fs::resize_file(library, fs::file_size(library) / 2); }, damaged, {}},
      {"a damaged header",
       [&] {
         // Opening for both reading and writing keeps the old content, so only the first 16 bytes
         // change. SQLite keeps its signature there, and the rest of the file stays as it was.
         std::fstream file(library, std::ios::in | std::ios::out | std::ios::binary);
         file.write("not a database!!", 16);
       },
       damaged,
       {}},
      {"a folder in its place",
       [&] {
         // The file has to go first, because a folder cannot be made below a path that is a file.
         // The inner folder shows later that the content was left alone.
         fs::remove(library);
         fs::create_directories(library / "inside");
       },
       "Moxel cannot start: there is a folder where its library " + named +
           " belongs. Nothing was changed. Move that folder away, or put the library file back there from a copy, "
           "then start Moxel again.",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    {
      // The block ends the handle's life before the file is spoiled.
      auto made = moxel::index::open_library_db(named);
      ASSERT_TRUE(made.ok()) << made.error().detail();
    }
    // SQLite could replay a leftover log over the spoiled file. Removing a file that is not there
    // is no error.
    fs::remove(named + "-wal");
    fs::remove(named + "-shm");
    c.spoil();
    const bool folder = fs::is_directory(library);
    // Read after the spoiling, so the comparison below is with the spoiled bytes, not with the
    // good library.
    const std::string before = folder ? "" : moxel::test_support::read_whole_file(library);
    ProgramRun run({"--headless", "--data-dir", data.string()}, root / "runtime", {}, {}, c.launcher);
    EXPECT_FALSE(run.first_line()) << "the start went on";
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_TRUE(run.error_output_holds(c.sentence));
    // The user should see the sentence alone, without the raw wording of the system or of SQLite.
    for (const char* system_text : {"os error", "Failed to setup app", "malformed", "not a database"})
      EXPECT_FALSE(run.error_output_holds(system_text)) << system_text;
    if (folder) {
      EXPECT_TRUE(fs::is_directory(library / "inside"));
    } else {
      EXPECT_EQ(moxel::test_support::read_whole_file(library), before);
    }
    fs::permissions(library, fs::perms::owner_all);
  }
}

}  // namespace
