// The developer's commands: a release build refuses them, a debug build names and opens the data
// folder and forgets the library while the photo files, the models and anything outside the
// data folder stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "test_services.hpp"
#include "../handler_calls.hpp"
#include "../library_test_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/runtime/command_input.hpp"
#include "app/settings/developer_commands.hpp"
#include "index/sqlite.hpp"
#include "platform/desktop_files.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Builds a data folder with a filled library, thumbnails, faces and a model, and keeps the photos
// in a folder beside it. Tests run commands through a real dispatch handler and then look at the
// answer, the rows, the files and the log of desktop calls.
class DeveloperCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_ / "data";
    pics_ = root_ / "pics";
    fs::create_directories(data_);
    touch(pics_ / "a.jpg");
    touch(pics_ / "b.jpg");
    state_ = library_test_state(data_);
    ASSERT_TRUE(state_);
    state_->thumbs_dir = data_ / "thumbs";
    state_->posters_dir = data_ / "posters";
    state_->faces_dir = data_ / "faces";
    log_ = std::make_shared<platform::StandinLog>();
    state_->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(log_);
    touch(data_ / "thumbs/grid/1_1_1.jpg");
    touch(data_ / "faces/1.jpg");
    touch(data_ / "models/v1/model.onnx");
    touch(data_ / "places.db");
    // A posters folder that is a link out of the data folder: what it leads to is not ours.
    touch(root_ / "elsewhere/keep.jpg");
    // The first argument is where the link leads, the second is the link itself.
    fs::create_directory_symlink(root_ / "elsewhere", data_ / "posters");

    const std::string pics = pics_.string();
    index::ConnectionGuard guard(*state_->library);
    // Each table that the reset test names gets a row here, as a count of 0 afterwards would prove
    // nothing for a table that was empty before. Photo 1 carries the pick and the tag, photo 2 the
    // face of person 1.
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO folders(id, path) VALUES (1, '" + pics + "');" +
                                    "INSERT INTO photos(id, folder_id, path, size, mtime) VALUES (1, 1, '" + pics +
                                    "/a.jpg', 1, 1), (2, 1, '" + pics + "/b.jpg', 1, 1);" +
                                    "INSERT INTO picks VALUES (1, 5);"
                                    "INSERT INTO user_tags VALUES (1, 'beach');"
                                    "INSERT INTO people(id, name, centroid, n) VALUES (1, 'Rose', x'00', 1);"
                                    "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (2, "
                                    "0, 0, 1, 1, 1, x'00', 1);"
                                    "INSERT INTO trip_names VALUES (100, 'Rome');"
                                    "INSERT INTO settings VALUES ('work.effort', '4');")
                    .ok());
  }

  // Builds a new handler for each call, with the four developer commands taken from the bodies for
  // a debug or a release build. Other commands, such as list_folders, can be called the same way.
  // The wait on the future has no time limit, so a command that never answers hangs the test.
  CommandAnswer call(bool debug, const std::string& name) {
    provide_state_services(slot_, state_);
    DeveloperBodies bodies = developer_bodies(debug);
    auto handler =
        make_dispatch_handler(slot_,
                              command_testing::catalogue_with_bodies({{"is_debug_build", bodies.is_debug_build},
                                                                      {"open_data_folder", bodies.open_data_folder},
                                                                      {"data_folder_path", bodies.data_folder_path},
                                                                      {"reset_library", bodies.reset_library}}),
                              2);
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler->handle(CommandCall{name, "{}", {}}, respond));
    return future.get();
  }

  // The table name is joined into the SQL because a name can't be bound as a parameter; callers
  // pass fixed names or names read from the schema.
  std::int64_t rows(const std::string& table) {
    index::ConnectionGuard guard(*state_->library);
    return index::query_i64(guard.connection(), "SELECT count(*) FROM " + table).value();
  }

  test_support::TempFolder temp_{"developer"};
  // Initialised from temp_, so it has to stay below it. data_ and pics_ are filled in SetUp().
  fs::path root_ = temp_.path(), data_, pics_;
  Services slot_;
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<platform::StandinLog> log_;
};

TEST_F(DeveloperCommandsTest, AReleaseBuildRefusesEachAndChangesNothing) {
  // This one command answers in a release build too, so a caller can ask before it tries the
  // others.
  EXPECT_EQ(call(false, "is_debug_build").json, "false");
  for (const char* name : {"open_data_folder", "data_folder_path", "reset_library"}) {
    const CommandAnswer answer = call(false, name);
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_EQ(answer.json, "\"only available in debug builds\"") << name;
  }
  // The refusal comes before any effect: nothing was opened, and the rows and files from SetUp()
  // are all there.
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(rows("photos"), 2);
  EXPECT_EQ(rows("settings"), 1);
  EXPECT_TRUE(fs::exists(data_ / "thumbs/grid/1_1_1.jpg"));
}

TEST_F(DeveloperCommandsTest, ADebugBuildNamesAndOpensTheDataFolder) {
  EXPECT_EQ(call(true, "is_debug_build").json, "true");
  EXPECT_EQ(call(true, "data_folder_path").json, "\"" + data_.string() + "\"");
  EXPECT_EQ(call(true, "open_data_folder").json, "null");
  const auto calls = log_->calls();
  // Exactly one call, so asking for the path opens nothing by itself.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, "open");
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{data_.string()});
}

TEST_F(DeveloperCommandsTest, ResetForgetsTheLibraryAndKeepsThePhotosAndTheModels) {
  EXPECT_EQ(call(true, "reset_library").json, "null");
  for (const char* table : {"folders", "photos", "picks", "user_tags", "people", "faces", "trip_names", "settings"})
    EXPECT_EQ(rows(table), 0) << table;
  // Asked through a command as well, so the program's own answer has to agree with the empty
  // tables.
  EXPECT_EQ(call(true, "list_folders").json, "[]");

  EXPECT_TRUE(fs::exists(pics_ / "a.jpg"));
  EXPECT_TRUE(fs::exists(pics_ / "b.jpg"));
  EXPECT_TRUE(fs::exists(data_ / "models/v1/model.onnx"));
  EXPECT_TRUE(fs::exists(data_ / "places.db"));
  // The posters folder is a link to this file's folder, so a removal that followed the link would
  // have deleted it.
  EXPECT_TRUE(fs::exists(root_ / "elsewhere/keep.jpg"));
  EXPECT_FALSE(fs::exists(data_ / "thumbs/grid"));
  // The thumbnails folder is there after the reset, although what it held is gone.
  EXPECT_TRUE(fs::is_directory(data_ / "thumbs"));
  EXPECT_FALSE(fs::exists(data_ / "faces/1.jpg"));
}

// A table added to the library later must be forgotten by the reset too, or be kept on purpose.
TEST_F(DeveloperCommandsTest, ResetLeavesNoTableOfTheLibraryFilled) {
  {
    index::ConnectionGuard guard(*state_->library);
    // Fills tables that SetUp() leaves empty. The slideshow's photo row relies on ids of 1, which
    // the first slideshow and the first photo have.
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO slideshows(name, kind) VALUES ('s', 'photos');"
                                    "INSERT INTO slideshow_photos VALUES (1, 1, 0);"
                                    "INSERT INTO filter_sets(name, filter, created) VALUES ('f', '{}', 1);"
                                    "INSERT INTO contacts(nickname, email) VALUES ('r', 'r@example.org');"
                                    "INSERT INTO pending_tags VALUES ('/x', 't');"
                                    "INSERT INTO people(id, centroid) VALUES (7, x'');")
                    .ok());
  }
  EXPECT_EQ(call(true, "reset_library").json, "null");
  // The log of changed vectors is kept on purpose: from it the search learns that its vectors went.
  std::vector<std::string> tables;
  {
    index::ConnectionGuard guard(*state_->library);
    // The names come from the schema, so a new table is checked without a change here. A table
    // that keeps rows after a reset has to be added to the exceptions, or the loop below fails on
    // it.
    tables = index::query_column<std::string>(
                 guard.connection(),
                 "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT "
                 "LIKE 'sqlite_%' AND name NOT IN ('face_meta', 'people_ids', 'confirmed_faces_rev', "
                 "'duplicate_progress', 'analysis_items', 'duplicate_sets', 'master_area', "
                 "'embedding_changes')")
                 .value();
  }
  // Without this, a query that found no tables would let the loop pass with nothing checked.
  EXPECT_GT(tables.size(), 20u);
  for (const auto& table : tables) EXPECT_EQ(rows(table), 0) << table;
  // The person ids start again, as the undo history that kept the old ones is gone too.
  index::ConnectionGuard guard(*state_->library);
  // people_ids keeps its one row, so it is excepted above and its value is checked here instead.
  EXPECT_EQ(index::query_column<std::int64_t>(guard.connection(), "SELECT last FROM people_ids").value(),
            std::vector<std::int64_t>{0});
  // The duplicate progress keeps its row of counts, which count nothing any more.
  EXPECT_EQ(index::query_column<std::int64_t>(guard.connection(),
                                              "SELECT present + unhashed_photos + unkeyed_videos FROM "
                                              "duplicate_progress")
                .value(),
            std::vector<std::int64_t>{0});
  // The first row adds up the counts kept in duplicate_sets, the second counts the master_area
  // rows that still have a prefix. Two zeros also show that duplicate_sets still has exactly one
  // row.
  EXPECT_EQ(index::query_column<std::int64_t>(guard.connection(),
                                              "SELECT sets + extra_files + extra_bytes + marked FROM duplicate_sets "
                                              "UNION ALL SELECT count(*) FROM master_area WHERE prefix IS NOT NULL")
                .value(),
            (std::vector<std::int64_t>{0, 0}));
}

}  // namespace
}  // namespace moxel::app::dispatch
