#include "test_services.hpp"
#include "app/duplicates/duplicate_removal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

#include "app/dispatch/command_dispatch.hpp"
#include "app/library_test_state.hpp"
#include "index/duplicates/duplicate_sets.hpp"
#include "index/duplicates/trash_moves.hpp"
#include "index/scan/folder_walk.hpp"
#include "support/indexed_files.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// Answers the Trash request with a fixed outcome and remembers what it was asked.
class FixedTrash final : public platform::DesktopFiles {
 public:
  explicit FixedTrash(platform::TrashOutcome outcome) : outcome_(outcome) {}
  core::Status open_with_default(const std::string&) override { return {}; }
  core::Status show_in_file_manager(const std::vector<fs::path>&) override { return {}; }
  // Records the request before acting on it, so refused moves are counted as well. The file is
  // deleted only for the Trashed outcome, which keeps the disk in step with the answer given.
  core::Result<platform::TrashOutcome> move_to_trash(const fs::path& file) override {
    asked.push_back(file.string());
    if (outcome_ == platform::TrashOutcome::Trashed) fs::remove(file);
    return outcome_;
  }
  std::vector<std::string> asked;

 private:
  platform::TrashOutcome outcome_;
};

class DuplicateRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "pics");
    // canonical resolves links and fails on a path that does not exist, so the folders are created
    // first. Everything after this line uses the resolved path, which lets tests compare paths as
    // plain strings.
    dir_ = fs::canonical(dir_);
    state_ = dispatch::library_test_state(dir_);
    ASSERT_TRUE(state_);
    index::ConnectionGuard guard(*state_->library);
    // This first folder row gets id 1, the folder id add_copy passes on.
    ASSERT_TRUE(guard->execute("INSERT INTO folders(path) VALUES (?1)", {(dir_ / "pics").string()}).ok());
  }

  // A file on disk and its row, indexed with the file's size and time and the given content hash.
  std::int64_t add_copy(const std::string& name, const std::string& hash, const std::string& bytes = "same bytes") {
    const std::int64_t id = test_support::add_indexed_file(*state_->library, 1, dir_ / "pics" / name, bytes, hash);
    EXPECT_GT(id, 0) << name;
    return id;
  }

  // True only for a row whose mark is 1. A failed query or an id without a row reads as false, so
  // a false result alone does not prove the row exists.
  bool missing(std::int64_t id) {
    index::ConnectionGuard guard(*state_->library);
    auto value = index::query_value<std::int64_t>(guard.connection(), "SELECT missing FROM photos WHERE id = ?1", {id});
    return value.ok() && *value && **value == 1;
  }

  // dir_ is initialised from temp_, so temp_ has to be declared first; it is also destroyed last,
  // after state_ has let go of the library.
  test_support::TempFolder temp_{"dupe-removal"};
  fs::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
};

TEST_F(DuplicateRemovalTest, OnlyCopiesWithASurvivorThatAreStillTheIndexedFileGoToTheTrash) {
  auto a = add_copy("a.jpg", "h1");
  auto b = add_copy("b.jpg", "h1");
  auto c = add_copy("c.jpg", "h2");
  auto d = add_copy("d.jpg", "h2");
  auto e = add_copy("e.jpg", "h3");
  auto f = add_copy("f.jpg", "h3");
  auto g = add_copy("g.jpg", "h4");
  auto h = add_copy("h.jpg", "h4");
  // d changed after it was indexed; f was replaced by a link to another file.
  std::ofstream(dir_ / "pics/d.jpg", std::ios::app) << "more";
  // The old file has to go first, as a symlink cannot be created over an existing name.
  fs::remove(dir_ / "pics/f.jpg");
  fs::create_symlink(dir_ / "pics/e.jpg", dir_ / "pics/f.jpg");
  // Runs after the files were changed, yet the rows still carry the old hashes, so d and f still
  // count as copies here and the removal itself has to notice the change.
  ASSERT_TRUE(index::mark_duplicates(*state_->library).ok());

  FixedTrash trash(platform::TrashOutcome::Trashed);
  // Both copies of h4 are chosen: neither may go, or the content would be lost.
  auto moved = remove_duplicate_copies(*state_->library, trash, {b, d, f, g, h, 999});
  ASSERT_TRUE(moved.ok()) << error_display(moved.error());
  // Of the six ids only b passes. The id 999 belongs to no row and is passed over without failing
  // the call.
  EXPECT_EQ(*moved, (std::vector<std::int64_t>{b}));
  // The unfit copies are turned down before the desktop is asked, not by its answer.
  EXPECT_EQ(trash.asked, (std::vector<std::string>{(dir_ / "pics/b.jpg").string()}));
  EXPECT_TRUE(missing(b));
  for (auto kept : {a, c, d, e, f, g, h}) EXPECT_FALSE(missing(kept)) << kept;
  EXPECT_TRUE(fs::exists(dir_ / "pics/d.jpg"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "pics/f.jpg"));
  // With b gone, a is no longer anybody's duplicate.
  auto groups = index::duplicate_group_records(*state_->library);
  ASSERT_TRUE(groups.ok());
  for (const auto& group : *groups) EXPECT_NE(group.hash, "h1");
}

// The copy b is untouched by the first three changes, so the state of the kept file decides
// whether b may go.
TEST_F(DuplicateRemovalTest, ACopyGoesOnlyWhileTheKeptCopyIsOnDiskWithTheSameBytes) {
  // What happened to the kept copy a.jpg outside the program after it was hashed.
  struct Case {
    std::string what;
    std::function<void(const fs::path& kept, const fs::path& leaving)> change;
    bool trashed;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"deleted", [](const fs::path& kept, const fs::path&) { fs::remove(kept); }, false},
      {"rewritten with other bytes of the same size and time",
       [](const fs::path& kept, const fs::path&) {
         struct stat before {};
         ::stat(kept.c_str(), &before);
         // Ten bytes, as in add_copy's default "same bytes", so the size stays equal while the
         // content differs.
         std::ofstream(kept, std::ios::binary) << "SAME BYTES";
         // Puts the old access and modification times back, to the nanosecond. Size and time then
         // match the index, and only reading the bytes can reveal the rewrite.
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, kept.c_str(), times, 0);
       },
       false},
      {"replaced by a hard link to the copy that would go",
       [](const fs::path& kept, const fs::path& leaving) {
         struct stat before {};
         ::stat(kept.c_str(), &before);
         // A hard link cannot be created over an existing name either, so the kept file is removed
         // first.
         fs::remove(kept);
         fs::create_hard_link(leaving, kept);
         // Both names now lead to one file, so this sets the times seen through either of them.
         // The bytes are equal as well, yet one file under two names is not two copies.
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, kept.c_str(), times, 0);
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A hash of its own gives each case a separate pair, such as case0-a.jpg and case0-b.jpg, so
    // files left by an earlier case cannot serve as survivors.
    const std::string hash = "case" + std::to_string(n++);
    add_copy(hash + "-a.jpg", hash);
    auto b = add_copy(hash + "-b.jpg", hash);
    ASSERT_TRUE(index::mark_duplicates(*state_->library).ok());
    // The change comes after marking, so the library still believes in the pair when the removal
    // starts.
    c.change(dir_ / "pics" / (hash + "-a.jpg"), dir_ / "pics" / (hash + "-b.jpg"));
    FixedTrash trash(platform::TrashOutcome::Trashed);
    auto moved = remove_duplicate_copies(*state_->library, trash, {b});
    ASSERT_TRUE(moved.ok()) << c.what;
    EXPECT_EQ(moved->size(), c.trashed ? 1u : 0u) << c.what;
    EXPECT_EQ(fs::exists(dir_ / "pics" / (hash + "-b.jpg")), !c.trashed) << c.what;
    EXPECT_EQ(missing(b), c.trashed) << c.what;
  }
}

// Stands in for a run killed at any point of a removal: just before and just after each file goes
// to the Trash, it takes the library's file as such a run would leave it, settles it as the next
// start does, and notes each row whose mark disagrees with its file at that moment.
class KilledRunTrash final : public platform::DesktopFiles {
 public:
  KilledRunTrash(fs::path library, fs::path snapshots, std::vector<std::int64_t> ids,
                 std::function<std::string(std::int64_t)> path_of)
      : library_(std::move(library)),
        snapshots_(std::move(snapshots)),
        ids_(std::move(ids)),
        path_of_(std::move(path_of)) {}
  core::Status open_with_default(const std::string&) override { return {}; }
  core::Status show_in_file_manager(const std::vector<fs::path>&) override { return {}; }
  // Looks on both sides of the deletion, the two moments where row and file could disagree if the
  // run ended there.
  core::Result<platform::TrashOutcome> move_to_trash(const fs::path& file) override {
    look("before moving " + file.filename().string());
    fs::remove(file);
    look("after moving " + file.filename().string());
    return platform::TrashOutcome::Trashed;
  }
  std::vector<std::string> points, disagreements;

 private:
  // The copy is opened and settled in place of the live library, so the running removal is not
  // disturbed. A numbered folder for each look keeps copies apart: the first goes to 1/moxel.db,
  // the second to 2/moxel.db.
  void look(const std::string& point) {
    points.push_back(point);
    const fs::path copy = snapshots_ / std::to_string(points.size()) / "moxel.db";
    fs::create_directories(copy.parent_path());
    fs::copy_file(library_, copy);
    // Committed changes may still be only in the write-ahead log. Without it the copy could show
    // an older state than a killed run would leave.
    if (fs::exists(library_.string() + "-wal")) fs::copy_file(library_.string() + "-wal", copy.string() + "-wal");
    auto left = index::open_library_db(copy.string());
    // A failed assertion returns from look only; the move goes on, and the test is still marked as
    // failed.
    ASSERT_TRUE(left.ok()) << left.error().detail();
    ASSERT_TRUE(index::settle_unfinished_trash_move(*left).ok());
    index::ConnectionGuard guard(*left);
    for (std::int64_t id : ids_) {
      auto missing =
          index::query_value<std::int64_t>(guard.connection(), "SELECT missing FROM photos WHERE id = ?1", {id});
      ASSERT_TRUE(missing.ok() && *missing);
      const bool there = fs::exists(path_of_(id));
      // Row and file agree when exactly one of the two holds: marked missing, or there. Equal
      // values are the disagreement: 1 with the file present, or 0 with the file gone. The mark
      // comes from the settled copy, the file from the live folder.
      if ((**missing == 1) == there)
        disagreements.push_back(point + ": " + fs::path(path_of_(id)).filename().string() +
                                (there ? " is there, its row missing" : " is gone, its row present"));
    }
  }
  fs::path library_, snapshots_;
  std::vector<std::int64_t> ids_;
  std::function<std::string(std::int64_t)> path_of_;
};

// mark_duplicates is not called here, so the removal has to find the surviving copy without it.
// Two of three copies leave, with a as the survivor.
TEST_F(DuplicateRemovalTest, ARemovalEndedAtAnyPointLeavesRowsAndFilesAgreeing) {
  const auto a = add_copy("a.jpg", "h1");
  const auto b = add_copy("b.jpg", "h1");
  const auto c = add_copy("c.jpg", "h1");
  const std::map<std::int64_t, std::string> paths{{a, (dir_ / "pics" / "a.jpg").string()},
                                                  {b, (dir_ / "pics" / "b.jpg").string()},
                                                  {c, (dir_ / "pics" / "c.jpg").string()}};
  KilledRunTrash trash(dir_ / "moxel.db", dir_ / "left", {a, b, c}, [&](std::int64_t id) { return paths.at(id); });
  auto moved = remove_duplicate_copies(*state_->library, trash, {b, c});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, (std::vector<std::int64_t>{b, c}));
  // The sequence also shows that files go one at a time: b is finished before c is begun.
  EXPECT_EQ(trash.points, (std::vector<std::string>{"before moving b.jpg", "after moving b.jpg", "before moving c.jpg",
                                                    "after moving c.jpg"}));
  // Comparing with an empty list, not just testing for emptiness, prints the disagreements when
  // the test fails.
  EXPECT_EQ(trash.disagreements, std::vector<std::string>{});
  EXPECT_FALSE(missing(a));
  EXPECT_TRUE(missing(b));
  EXPECT_TRUE(missing(c));
}

// A desktop without a Trash is not an error: the call succeeds with an empty list. The one
// recorded request shows that b got as far as the desktop, so nothing earlier held it back.
TEST_F(DuplicateRemovalTest, ACopyWithoutATrashStaysAndIsNotMarked) {
  add_copy("a.jpg", "h1");
  auto b = add_copy("b.jpg", "h1");
  FixedTrash no_trash(platform::TrashOutcome::NoTrash);
  auto moved = remove_duplicate_copies(*state_->library, no_trash, {b});
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved->empty());
  EXPECT_EQ(no_trash.asked.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "pics/b.jpg"));
  EXPECT_FALSE(missing(b));
}

TEST_F(DuplicateRemovalTest, TheCommandsListSetsChooseTheKeeperAndRemoveThroughTheDesktop) {
  auto a = add_copy("a.jpg", "h1");
  auto b = add_copy("b.jpg", "h1");
  ASSERT_TRUE(index::mark_duplicates(*state_->library).ok());
  auto log = std::make_shared<platform::StandinLog>();
  state_->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(log);
  Services slot;
  provide_state_services(slot, state_);
  auto handler = dispatch::make_dispatch_handler(slot);
  // Sends one command with its JSON body and waits for the answer; a new responder is made for
  // every call.
  auto call = [&](std::string name, std::string body) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler->handle(CommandCall{std::move(name), std::move(body), {}}, respond));
    return future.get();
  };
  auto keeper_of_h1 = [&] {
    auto answer = call("duplicate_groups", "{}");
    EXPECT_EQ(answer.status, 200);
    // The text searched for is nine characters long, so the number starts at keeper + 9, and stoll
    // stops at the first character that is not part of it. The first match is enough, as the
    // library holds a single set.
    auto keeper = answer.json.find("\"keeper\":");
    return std::stoll(answer.json.substr(keeper + 9));
  };
  // Without a choice a is the keeper; after set_duplicate_keeper it is b, which leaves a free to
  // be removed below.
  EXPECT_EQ(keeper_of_h1(), a);
  EXPECT_EQ(call("set_duplicate_keeper", "{\"id\":" + std::to_string(b) + "}").json, "null");
  EXPECT_EQ(keeper_of_h1(), b);
  EXPECT_EQ(call("set_duplicate_keeper", "{}").status, 400);

  auto removed = call("remove_duplicates", "{\"ids\":[" + std::to_string(a) + "]}");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.json, "[" + std::to_string(a) + "]");
  // Exactly one request reached the desktop, for the path of a.
  EXPECT_EQ(log->calls(), (std::vector<platform::RecordedCall>{{"files", "trash", {(dir_ / "pics/a.jpg").string()}}}));
  // Only b is left of h1, and a single file makes no set.
  EXPECT_EQ(call("duplicate_groups", "{\"withSynced\":true}").json, "[]");
  // A value of the wrong type is answered with 400, like the missing id above.
  EXPECT_EQ(call("remove_duplicates", "{\"ids\":\"x\"}").status, 400);
}

}  // namespace
}  // namespace moxel::app
