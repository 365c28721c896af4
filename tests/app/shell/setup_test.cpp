/*
 * Exercises the app's set-up on real folders, and the order in which running services are stopped.
 * The set-up tests hand setup_app a data folder, an event sink and an empty Services slot, then
 * read back with provided what it put there. Where a plain file blocks a folder, set-up must fail,
 * and the error's text is checked. The stop order is tested without set-up, through steps that
 * note their names. The model test also listens to the sink, because it has to wait for the models
 * to be reported ready before it looks at the pipeline.
 */
#include "app/shell/setup.hpp"
#include "app/models/model_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "analysis/model_store.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/runtime/settings.hpp"
#include "test_services.hpp"
#include "index/settings.hpp"
#include "../test_models.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// For tests that need a sink to call setup_app but do not look at its events.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// Notes which model statuses reached "ready".
class ReadySink final : public EventSink {
 public:
  // Payloads without the ready text are passed over. Names are kept in a set, so a status that
  // reports ready twice still counts once.
  void emit(std::string_view name, const std::string& payload) override {
    if (payload.find("\"models\":\"ready\"") == std::string::npos) return;
    std::lock_guard lock(mutex_);
    ready_.insert(std::string(name));
    changed_.notify_all();
  }
  // The condition is tested before the first wait, so events that came earlier count too. Answers
  // false if there are not exactly two different names after 60 seconds.
  bool wait_for_both() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ready_.size() == 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> ready_;
};

class SetupTest : public ::testing::Test {
 protected:
  // Must stay declared before folder_, whose initial value is built from it.
  test_support::TempFolder temp_{"setup"};
  // Left for each test to make, or to leave for setup_app to make.
  fs::path folder_ = temp_ / "data";
};

TEST(RunningServicesTest, StopsLastStartedFirstAndOnlyOnce) {
  // Declared outside the block because the steps hold a reference to it and it is read again after
  // the services are gone.
  std::vector<std::string> stopped;
  {
    RunningServices services;
    for (const char* name : {"thumbnails", "pipeline", "feed"})
      services.add_stop_step([&stopped, name] { stopped.push_back(name); });
    // This worker only waits for its signal and notes nothing, so four names are expected although
    // five things are added.
    auto worker = core::WorkerThread::start([](core::WorkerSignal& signal) { signal.wait(); });
    ASSERT_TRUE(worker.ok());
    services.keep_worker(std::move(worker).value());
    // Added after the worker was kept, and still expected first: the order is the reverse of
    // adding, so "scans" comes before "feed".
    services.add_stop_step([&stopped] { stopped.push_back("scans"); });
    services.stop();
    EXPECT_EQ(stopped, (std::vector<std::string>{"scans", "feed", "pipeline", "thumbnails"}));
  }
  // Dropping the stopped services runs nothing again.
  EXPECT_EQ(stopped.size(), 4u);
}

// Only the exact text "0" switches an analysis option off. A setting that was never stored, an
// empty one, "false" and "00" all leave it on.
TEST_F(SetupTest, AnalysisOptions) {
  fs::create_directories(folder_);
  auto library = index::open_library_db((folder_ / "moxel.db").string());
  ASSERT_TRUE(library.ok());
  // What the switch reads when `stored` is stored (nothing: never set).
  const auto analysis_option_on = [&](const std::optional<std::string>& stored) {
    for (const core::SettingKey& key : {core::kAnalysisTags, core::kAnalysisFaces}) {
      // The guard lasts for one turn of the loop, so no connection is held here when setting_on is
      // given the library below.
      index::ConnectionGuard guard(*library);
      EXPECT_TRUE((stored ? index::set_setting(guard.connection(), key, *stored)
                          : index::remove_setting(guard.connection(), key))
                      .ok());
    }
    const bool tags = setting_on(*library, core::kAnalysisTags);
    // Both switches must read alike, so the one value returned stands for the two.
    EXPECT_EQ(setting_on(*library, core::kAnalysisFaces), tags);
    return tags;
  };
  EXPECT_FALSE(analysis_option_on(std::string("0")));
  for (const auto& on : {std::optional<std::string>(), std::optional<std::string>("false"),
                         std::optional<std::string>("00"), std::optional<std::string>("")})
    EXPECT_TRUE(analysis_option_on(on));
}

TEST_F(SetupTest, MakesTheDataFolderAndInboxAndStoresTheState) {
  Services slot;
  // An empty slot answers null, which makes the non-null checks after set-up meaningful.
  EXPECT_EQ(provided<const LibraryService>(slot), nullptr);
  // Neither "deep" nor the folders above it exist yet, so set-up has to make the whole path.
  auto services = setup_app({folder_ / "deep" / "data", false, std::make_shared<NullSink>(), &slot});
  ASSERT_TRUE(services.ok());
  EXPECT_TRUE(fs::is_directory(folder_ / "deep" / "data" / "inbox"));
  auto library = provided<const LibraryService>(slot);
  auto folders = provided<const DataFolders>(slot);
  auto scans = provided<const ScanService>(slot);
  auto activity = provided<const ActivityService>(slot);
  ASSERT_NE(library, nullptr);
  ASSERT_NE(folders, nullptr);
  ASSERT_NE(scans, nullptr);
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(folders->inbox_dir, folder_ / "deep" / "data" / "inbox");
  EXPECT_EQ(folders->thumbs_dir, folder_ / "deep" / "data" / "thumbs");
  EXPECT_FALSE(scans->scan_running->load());
  ASSERT_NE(activity->tracker, nullptr);

  // The state is never replaced.
  provide_state_services(slot, std::make_shared<TestServices>());
  // Compares pointers: offering other services to a filled slot must leave the very same objects
  // in place.
  EXPECT_EQ(provided<const LibraryService>(slot), library);
  EXPECT_EQ(provided<const DataFolders>(slot), folders);
}

TEST_F(SetupTest, InboxThatIsAFileFailsSetUp) {
  fs::create_directories(folder_);
  // A plain file takes the inbox's name, so the folder cannot be made there.
  std::ofstream(folder_ / "inbox") << "x";
  Services slot;
  auto services = setup_app({folder_, false, std::make_shared<NullSink>(), &slot});
  ASSERT_FALSE(services.ok());
  // A result of 0 from rfind, searching at position 0 only, means that the text starts with this
  // sentence; the system's reason may follow it.
  EXPECT_EQ(services.error().detail().rfind("The Inbox folder cannot be made: ", 0), 0u);
  // A failed set-up must not leave a library in the slot.
  EXPECT_EQ(provided<const LibraryService>(slot), nullptr);
}

TEST_F(SetupTest, DataFolderThatCannotBeMadeFailsSetUp) {
  fs::create_directories(folder_);
  // Here the file stands where a parent folder is needed, so the path below it cannot be made.
  std::ofstream(folder_ / "file") << "x";
  Services slot;
  auto services = setup_app({folder_ / "file" / "data", false, std::make_shared<NullSink>(), &slot});
  ASSERT_FALSE(services.ok());
  EXPECT_NE(services.error().detail().find("(os error"), std::string::npos);
}

// With the test models in the data folder, set-up loads them and lends them to the running pipeline.
TEST_F(SetupTest, LoadedModelsAreLentToThePipeline) {
  const fs::path data = folder_ / "data";
  fs::create_directories(folder_);
  // A fatal failure inside the helper only returns from the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(testing::install_test_models(data, folder_ / "table"));
  analysis::set_model_table(folder_ / "table");
  Services slot;
  auto sink = std::make_shared<ReadySink>();
  auto services = setup_app({data, false, sink, &slot});
  // Cleared before the first assertion after set-up, so a failure there cannot leave this test's
  // table set for later tests.
  analysis::set_model_table({});
  ASSERT_TRUE(services.ok()) << services.error().detail();
  // Set-up may return before the models are in, so the pipeline is examined only after both have
  // reported ready.
  ASSERT_TRUE(sink->wait_for_both());
  auto pipeline = provided<const AnalysisServices>(slot)->pipeline_handle->pipeline();
  ASSERT_NE(pipeline->search_model(), nullptr);
  ASSERT_NE(pipeline->face_models(), nullptr);
  EXPECT_EQ(pipeline->face_models()->version(), analysis::kFaceModelVersion);
}

}  // namespace
}  // namespace moxel::app
