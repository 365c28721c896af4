#include "app/import/import_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "library_test_state.hpp"
#include "index/imports/import_sources.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_probes.hpp"
#include "support/hanging_mount.hpp"
#include "test_event_sinks.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using test_events::WaitingSink;

class ImportStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "moxel-import-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    state = dispatch::library_test_state(dir);
    ASSERT_TRUE(state);
    state->inbox_dir = dir / "inbox";
    state->thumbs_dir = dir / "thumbs";
    state->posters_dir = dir / "posters";
    fs::create_directories(state->inbox_dir);
    sink = std::make_shared<WaitingSink>();
    state->import_state = make_import_state(sink, nullptr);
    fs::create_directories(dir / "Photos");
    auto id = index::add_library_folder(*state->library, (dir / "Photos").string());
    ASSERT_TRUE(id.ok());
    library_id = *id;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  std::shared_ptr<AppState> state;
  std::shared_ptr<WaitingSink> sink;
  std::int64_t library_id = 0;
};

TEST_F(ImportStateTest, OpeningRefusesTheLibraryFilesAndASecondImport) {
  auto library = import_open(*state, (dir / "Photos").string(), std::nullopt);
  ASSERT_FALSE(library.ok());
  EXPECT_EQ(core::user_message(library.error()),
            (dir / "Photos").string() + " is already in your library. Look at it in Browse instead.");
  std::ofstream(dir / "file.jpg") << "x";
  auto file = import_open(*state, (dir / "file.jpg").string(), std::nullopt);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), core::ErrorKind::NotFound);

  fs::create_directories(dir / "card" / "DCIM");
  auto card = import_open(*state, (dir / "card").string(), std::string("  "));
  ASSERT_TRUE(card.ok());
  auto done = sink->wait_for("import-scan-done");
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(R"("error":null)"), std::string::npos) << *done;
  fs::create_directories(dir / "other");
  auto other = import_open(*state, (dir / "other").string(), std::nullopt);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().detail(), "Another import is open. Keep or discard its photos first.");

  auto sources = import_sources(*state);
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "card");
  EXPECT_FALSE((*sources)[0].scanning);
  EXPECT_FALSE((*sources)[0].inbox);
  EXPECT_EQ(import_discard(*state, *card).error().detail(), "That is not in the Inbox, so Moxel will not delete it.");
  EXPECT_TRUE(import_close(*state, *card).ok());
  EXPECT_TRUE(fs::exists(dir / "card" / "DCIM"));
}

// A source whose folder is gone is forgotten; one on a share that does not answer has not gone,
// and neither set-up nor the list of sources waits for it.
TEST_F(ImportStateTest, AVanishedSourceIsForgottenAndOneThatDoesNotAnswerIsKept) {
  fs::create_directories(dir / "gone");
  ASSERT_TRUE(index::add_source_folder(*state->library, (dir / "gone").string(), "", "gone").ok());
  fs::remove_all(dir / "gone");
  test_support::HangingMount asleep(dir / "share");
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  ASSERT_TRUE(index::add_source_folder(*state->library, (dir / "share").string(), "", "share").ok());

  const auto start = std::chrono::steady_clock::now();
  tidy_import_sources(*state);
  auto sources = import_sources(*state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * index::kFolderProbeWait + std::chrono::seconds(1));
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "share");
  asleep.end();
}

TEST_F(ImportStateTest, KeepChecksItsArgumentsAndAdmitsOneAtATime) {
  EXPECT_EQ(import_keep(*state, 1, "new", library_id, "by-day", {}, {}).error().detail(),
            "That way of filing photos is not known.");
  EXPECT_EQ(import_keep(*state, 1, "New", library_id, "flat", {}, {}).error().detail(),
            "Choose to import everything new, what is picked, or everything but what is picked.");
  index::run_flag_try_start(state->import_state->keep);
  auto busy = import_keep(*state, 1, "new", library_id, "flat", {}, {});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().detail(), "Photos are already being imported. Wait for that import to end, or stop it.");
  index::run_flag_finish(state->import_state->keep);
  // A keep of no source still ends with its done event and frees the flag.
  ASSERT_TRUE(import_keep(*state, 12345, "new", library_id, "flat", {}, {}).ok());
  auto done = sink->wait_for("import-done");
  ASSERT_TRUE(done);
  EXPECT_NE(done->find("That is not a source."), std::string::npos) << *done;
  EXPECT_FALSE(index::run_flag_busy(state->import_state->keep));
}

TEST_F(ImportStateTest, ByteSizes) {
  EXPECT_EQ(format_byte_size(0), "0 bytes");
  EXPECT_EQ(format_byte_size(1023), "1023 bytes");
  EXPECT_EQ(format_byte_size(1024), "1.0 KB");
  EXPECT_EQ(format_byte_size(1536), "1.5 KB");
  EXPECT_EQ(format_byte_size(1048576), "1.0 MB");
}

}  // namespace
}  // namespace moxel::app
