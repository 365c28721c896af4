#include "core/part_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace moxel::core {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended: a child that exited and was reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A child that has ended but is not reaped yet: its id still answers kill(pid, 0).
pid_t zombie_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // ended, left unreaped
  return child;
}

// When a process started (field 22 of its /proc stat line), in clock ticks since boot.
std::string start_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20; ++i) fields >> field;
  return field;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

TEST(StalePartFiles, OnlyOurNamesOfWritersThatAreGoneAreRemoved) {
  const test_support::TempFolder temp{"stale-parts"};
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "sub");
  const std::string gone = std::to_string(ended_process());
  const std::string me = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());  // a live process other than this one
  const std::string parent_start = start_of(::getppid());
  const pid_t zombie = zombie_process();
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {".moxel-copy-" + gone + "-0.part", false},
      {".moxel-copy-" + gone + "-17.part", false},
      {".moxel-copy-" + gone + ".part", false},
      {".moxel-copy-" + me + "-0.part", true},      // this run is writing it
      {".moxel-copy-" + parent + "-0.part", true},  // a live writer holds it
      {".moxel-copy-" + parent + "-s" + parent_start + "-0.part", true},
      {".moxel-copy-" + parent + "-s" + parent_start + "1-0.part", false},      // a later process took the id
      {".moxel-copy-" + me + "-s" + start_of(::getpid()) + "1-0.part", false},  // so did this one
      {".moxel-copy-" + std::to_string(zombie) + "-0.part", false},             // ended, not reaped yet
      {".moxel-copy-" + gone + "-0.jpg", true},                                 // not a temporary name
      {".moxel-copy-x" + gone + "-0.part", true},
      {".moxel-copy--0.part", true},
      {".moxel-extract-" + gone + "-0.part", true},  // another writer's names are not swept here
      {"IMG_0001.JPG", true},
      {"sub/.moxel-copy-" + gone + "-1.part", true},  // below the folder only when asked
  };
  std::set<std::string> staying;
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "part";
    if (c.stays) staying.insert(c.name);
  }
  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-copy-"), 6u);
  EXPECT_EQ(names_in(dir), staying);
  ::waitpid(zombie, nullptr, 0);

  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-copy-", true), 1u);
  staying.erase("sub/.moxel-copy-" + gone + "-1.part");
  EXPECT_EQ(names_in(dir), staying);
}

// A process that is still running, to hold an id; killed and reaped with the object.
struct RunningChild {
  RunningChild() : pid(::fork()) {
    if (pid == 0) {
      for (;;) ::pause();
    }
  }
  ~RunningChild() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  pid_t pid;
};

void set_modified(const fs::path& file, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Earlier releases named their temporaries for the writer's id alone. A process holding that id
// that started after the file last changed cannot have written it, so the file is a leftover; one
// that started before may still be writing it. Names with the writer's start are decided by the
// start alone, whenever the file changed.
TEST(StalePartFiles, ANameWithoutItsWritersStartIsSweptWhenItsIdsProcessStartedAfterTheLastChange) {
  const test_support::TempFolder temp{"part-old-names"};
  const fs::path& dir = temp.path();
  const RunningChild child;
  ASSERT_GT(child.pid, 0);
  const std::string later = std::to_string(child.pid);
  const std::string later_start = start_of(child.pid);
  const std::string me = std::to_string(::getpid());
  const std::time_t now = std::time(nullptr);
  const std::time_t day_ago = now - 24 * 3600;
  const std::time_t long_ago = 946'684'800;  // 2000-01-01, before this machine booted
  struct Case {
    std::string name;
    std::optional<std::time_t> modified;  // none: as just written
    bool stays;
  } cases[] = {
      {".moxel-copy-" + later + "-0.part", day_ago, false},  // its id's process started after
      {".moxel-copy-" + later + ".part", day_ago, false},
      {".moxel-copy-" + later + "-3.part", std::nullopt, true},  // the writer: started before
      {".moxel-copy-" + me + "-1.part", day_ago, false},         // not this run's: it names its start
      {".moxel-copy-" + me + "-2.part", std::nullopt, true},
      {".moxel-copy-1-0.part", long_ago, false},  // the first process started after too
      {".moxel-copy-1-1.part", std::nullopt, true},
      {".moxel-copy-" + later + "-s" + later_start + "-0.part", long_ago, true},  // its writer runs
      {".moxel-copy-" + later + "-s" + later_start + "1-0.part", std::nullopt, false},
  };
  std::set<std::string> staying;
  std::size_t swept = 0;
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "part";
    if (c.modified) set_modified(dir / c.name, *c.modified);
    if (c.stays) staying.insert(c.name);
    else ++swept;
  }
  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-copy-"), swept);
  EXPECT_EQ(names_in(dir), staying);
}

TEST(StalePartFiles, OurTemporariesAreNamedForTheirProcessAndNeverShared) {
  const test_support::TempFolder temp{"part-names"};
  const fs::path& dir = temp.path();
  FreshFile first = open_part_file(dir, ".moxel-save-");
  FreshFile second = open_part_file(dir, ".moxel-save-");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.path, second.path);
  EXPECT_TRUE(first.path.filename().string().starts_with(".moxel-save-" + std::to_string(::getpid()) + "-s" +
                                                         start_of(::getpid()) + "-"))
      << first.path;
  EXPECT_TRUE(first.path.filename().string().ends_with(".part"));
  // While this run lives they are its own: no sweep takes them.
  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-save-"), 0u);
  EXPECT_EQ(names_in(dir).size(), 2u);
  // A forked child is a writer of its own, named for its own id and start, and still running
  // while it writes, so a sweep of its parent leaves its temporary alone.
  const pid_t child = ::fork();
  if (child == 0) {
    const FreshFile own = open_part_file(dir, ".moxel-save-");
    const std::string named = ".moxel-save-" + std::to_string(::getpid()) + "-s" + start_of(::getpid()) + "-";
    const bool kept = own.ok() && own.path.filename().string().starts_with(named) &&
                      remove_stale_part_files(dir, ".moxel-save-") == 0;
    ::_exit(kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(remove_stale_part_files(dir, ".moxel-save-"), 1u);  // its writer has ended now
  EXPECT_EQ(names_in(dir).size(), 2u);
}

// A run that notes its folders and is killed mid-write: what it left is swept by the next start
// from the record alone, without a job going back to those folders.
TEST(StalePartFiles, TheNextStartSweepsTheFoldersAKilledRunNoted) {
  const test_support::TempFolder temp{"part-record"};
  const fs::path& dir = temp.path();
  const fs::path data = dir / "data", exports = dir / "Exports", inbox = dir / "Inbox", stick = dir / "Stick";
  for (const auto& folder : {data, exports, inbox / "trip", stick}) fs::create_directories(folder);
  std::ofstream(exports / "notes.part") << "the user's";
  const fs::path record = data / "part-folders";

  const pid_t child = ::fork();
  if (child == 0) {
    (void)keep_part_folder_record(record);
    remove_stale_part_files_once(exports, ".moxel-export-");
    remove_stale_part_files_once(inbox, ".moxel-extract-", true);
    remove_stale_part_files_once(stick, ".moxel-copy-");
    bool made = open_part_file(exports, ".moxel-export-").ok() &&
                open_part_file(inbox / "trip", ".moxel-extract-").ok() && open_part_file(stick, ".moxel-copy-").ok();
    if (!made) ::_exit(1);
    ::raise(SIGKILL);  // no destructor, no clean-up: what a kill -9 mid-write leaves
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(names_in(dir).size(), 5u);  // three temporaries, the user's file and the record
  ASSERT_EQ(names_in(stick).size(), 1u);
  const std::string left_on_stick = "Stick/" + *names_in(stick).begin();
  fs::rename(stick, dir / "Stick, unplugged");  // a drive that is not there at the next start

  const std::vector<PartFolder> earlier = keep_part_folder_record(record);
  const std::vector<PartFolder> expected = {
      {exports, ".moxel-export-", false}, {inbox, ".moxel-extract-", true}, {stick, ".moxel-copy-", false}};
  std::vector<PartFolder> noted_here;  // other tests of this process may have noted folders of theirs
  std::copy_if(earlier.begin(), earlier.end(), std::back_inserter(noted_here),
               [&](const PartFolder& noted) { return noted.folder.string().starts_with(dir.string()); });
  EXPECT_EQ(noted_here, expected);
  sweep_part_folders(earlier);
  fs::rename(dir / "Stick, unplugged", stick);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"Exports/notes.part", "data/part-folders", left_on_stick}));
  // The folder that could not be swept stays in the record for the start after; the swept ones go.
  const std::vector<PartFolder> still = keep_part_folder_record(record);
  EXPECT_NE(std::find(still.begin(), still.end(), expected[2]), still.end());
  EXPECT_EQ(std::find(still.begin(), still.end(), expected[0]), still.end());
  EXPECT_EQ(std::find(still.begin(), still.end(), expected[1]), still.end());
  sweep_part_folders(still);
  EXPECT_FALSE(fs::exists(dir / left_on_stick));
}

// A folder whose temporary belongs to a writer that still runs stays in the record, so that the
// start after this one sweeps it once that writer is gone; one that was swept clean goes.
TEST(StalePartFiles, AFolderStaysNotedWhileATemporaryOfALiveWriterIsInIt) {
  const test_support::TempFolder temp{"part-live"};
  const fs::path& dir = temp.path();
  const fs::path data = dir / "data", busy = dir / "Busy", clean = dir / "Clean";
  for (const auto& folder : {data, busy, clean}) fs::create_directories(folder);
  const fs::path record = data / "part-folders";
  const pid_t child = ::fork();
  if (child == 0) {
    (void)keep_part_folder_record(record);
    note_part_folder(busy, ".moxel-copy-");
    note_part_folder(clean, ".moxel-copy-");
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string held = ".moxel-copy-" + std::to_string(::getppid()) + "-0.part";
  std::ofstream(busy / held) << "part";
  std::ofstream(clean / (".moxel-copy-" + std::to_string(ended_process()) + "-0.part")) << "part";

  const std::vector<PartFolder> earlier = keep_part_folder_record(record);
  sweep_part_folders(earlier);
  EXPECT_EQ(names_in(busy), std::set<std::string>{held});
  EXPECT_TRUE(names_in(clean).empty());
  const std::vector<PartFolder> still = keep_part_folder_record(record);
  EXPECT_NE(std::find(still.begin(), still.end(), PartFolder{busy, ".moxel-copy-", false}), still.end());
  EXPECT_EQ(std::find(still.begin(), still.end(), PartFolder{clean, ".moxel-copy-", false}), still.end());
}

}  // namespace
}  // namespace moxel::core

namespace moxel::core {
namespace {

// A folder that cannot be noted in the record (here a full disk) does not stop the job, and the
// log says why its leftovers may stay. In a child, so that this process's record is untouched.
TEST(PartFolderRecordFailure, AFolderThatCannotBeNotedIsLogged) {
  const test_support::TempFolder temp{"part-full"};
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "Exports");
  const fs::path logged = dir / "stderr.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    const int log = ::open(logged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(2);
    keep_part_folder_record("/dev/full");
    const bool noted = note_part_folder(dir / "Exports", ".moxel-export-");
    ::_exit(noted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(logged);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("[files] a folder of temporaries was not noted for the next start's sweep: No space left on "
                      "device (os error 28)"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace moxel::core
