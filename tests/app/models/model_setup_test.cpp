// The model services as set-up builds them: the switches read from the settings, the status
// listeners filling the slots and sending the events, and the loads at start, switch-on and retry.
// The model files point at a closed port (offline_models.cpp), so every load ends in "error".
#include "app/models/model_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/onnx_runtime.hpp"
#include "test_services.hpp"
#include "app/models/pipeline_setup.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// Records each status event so that tests can follow model loads that report from other threads. A
// "downloading" event shows that a load began and an "error" event that it ended, which is how the
// tests tell a feature that loads from one that stays off. The fixture opens an empty library, and
// `start` builds the pipeline and then the services on it, so a test writes its settings before
// calling `start`. The switch and retry functions then act on the services it returns. The ONNX
// Runtime test starts no service and only checks which path is chosen.
class ModelEvents final : public EventSink {
 public:
  // The name is copied because a `string_view` may not outlive the call. Each event wakes the
  // waiters, which count again for themselves.
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
    changed_.notify_all();
  }
  // How many `name` events carry `word` as their status word; waits until there are `count`.
  bool wait_for(const std::string& name, const std::string& word, std::size_t count = 1) {
    // The count covers all events since the sink was made, and it is checked before any waiting,
    // so an event that came earlier is not missed. Returns false after 60 seconds.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return seen(name, word) >= count; });
  }
  // Counts what has arrived so far without waiting; a test that expects events calls `wait_for`
  // first.
  std::size_t count(const std::string& name, const std::string& word) {
    std::lock_guard lock(mutex_);
    return seen(name, word);
  }

 private:
  // Callers hold `mutex_`, which must not be locked again here. The closing quote and the key are
  // part of the match, so "error" inside a message does not count as a status.
  std::size_t seen(const std::string& name, const std::string& word) const {
    std::size_t n = 0;
    for (const auto& [event, payload] : events_)
      if (event == name && payload.find("\"models\":\"" + word + "\"") != std::string::npos) ++n;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class ModelSetupTest : public ::testing::Test {
 protected:
  // Opened here and not in `start`, so that tests can store settings and rows in between.
  void SetUp() override {
    auto db = index::open_library_db((root_ / "moxel.db").string());
    ASSERT_TRUE(db.ok()) << db.error().detail();
    library_ = std::make_shared<index::LibraryDb>(std::move(db).value());
  }
  // Lets go of the pipeline while the library, sink and folder still exist. The services a test
  // holds in a local variable are gone by then.
  void TearDown() override { pipeline_.reset(); }

  // The pipeline comes first because the services are given its inner pipeline. The status slots
  // are not copied into the result; tests read them from the fixture.
  std::shared_ptr<TestServices> start(bool saver_mode) {
    pipeline_ = start_pipeline(root_ / "thumbs", library_, scan_running_, sink_, tracker_);
    ModelSetup setup{root_,  saver_mode, library_, sink_, tracker_, search_slot_, face_slot_, pipeline_->pipeline(),
                     nullptr};
    ModelServices services = start_model_services(setup);
    auto state = std::make_shared<TestServices>();
    state->analysis_service = services.analysis_service;
    state->people_service = services.people_service;
    return state;
  }

  // Declared first: `root_` is made from it, and it is destroyed after all the members that use
  // the folder.
  test_support::TempFolder temp_{"model-setup"};
  fs::path root_ = temp_.path();
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<ModelEvents> sink_ = std::make_shared<ModelEvents>();
  std::shared_ptr<core::ActivityTracker> tracker_ =
      std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 3000);
  std::shared_ptr<StatusSlot> search_slot_ = std::make_shared<StatusSlot>();
  std::shared_ptr<StatusSlot> face_slot_ = std::make_shared<StatusSlot>();
  std::shared_ptr<std::atomic<bool>> scan_running_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<analysis::PipelineHandle> pipeline_;
};

// The ONNX Runtime library is a setting with a test stand-in, as the other model sources are: the
// stand-in wins, then what the library stores, then the copy beside the program. Nothing is opened.
TEST_F(ModelSetupTest, TheSettingsNameTheOnnxRuntimeLibrary) {
  // An empty path drops any earlier choice, so the next line reads the default, which the first
  // two cases expect.
  analysis::choose_onnxruntime_library({});
  const fs::path beside_program = analysis::onnxruntime_library();
  const std::string name(core::kOnnxRuntimeLibrary.test_variable->name);
  const char* variable = name.c_str();
  ASSERT_EQ(std::getenv(variable), nullptr);
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::optional<std::string> stand_in;
    fs::path chosen;
  };
  // The order matters: a stored setting stays for the cases after it, so the one with nothing
  // stored has to come first.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, beside_program},
      {"an empty setting", "", std::nullopt, beside_program},
      {"a stored library", "/opt/ort/libonnxruntime.so.1", std::nullopt, "/opt/ort/libonnxruntime.so.1"},
      {"a test stand-in", "/opt/ort/libonnxruntime.so.1", "/tmp/ort-under-test.so", "/tmp/ort-under-test.so"},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(index::set_setting(*library_, core::kOnnxRuntimeLibrary, *c.stored).ok());
    }
    if (c.stand_in) test_support::set_environment(variable, c.stand_in->c_str());
    choose_model_sources(library_.get());
    EXPECT_EQ(analysis::onnxruntime_library(), c.chosen) << c.what;
    test_support::set_environment(variable, nullptr);
  }
  // The choice lives outside the fixture, so it is put back for the tests that follow.
  analysis::choose_onnxruntime_library({});
}

TEST_F(ModelSetupTest, AFeatureSwitchedOffLoadsNothingTheOtherLoadsAtStart) {
  ASSERT_TRUE(index::set_setting(*library_, core::kAnalysisTags, "0").ok());
  ASSERT_TRUE(index::set_setting(*library_, core::kAnalysisFaces, "false").ok());  // only "0" is off
  {
    // The guard has a scope of its own, so the connection is given back before the services start.
    // In the empty library the folder gets id 1, which the photo's row refers to.
    index::ConnectionGuard guard(*library_);
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO folders(path, kind) VALUES ('/pics', 'library');"
                                    "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '/pics/a.jpg', 1, 1);")
                    .ok());
  }
  auto state = start(false);
  // Waiting for the face load to end gives a load of the tag models time to show itself before the
  // count of 0 below.
  ASSERT_TRUE(sink_->wait_for("people-status", "error"));
  EXPECT_GE(sink_->count("people-status", "downloading"), 1u);
  EXPECT_EQ(sink_->count("analysis-status", "downloading"), 0u);
  EXPECT_EQ(state->analysis_service->read_status().models, "off");
  // Read right after the event, so this relies on the slot being filled before the event is sent.
  auto face = face_slot_->copy();
  ASSERT_TRUE(face);
  EXPECT_EQ(face->models, "error");
  ASSERT_TRUE(face->error);
  EXPECT_FALSE(face->error->empty());
  // The library's face counts: one photo, not scanned yet.
  EXPECT_EQ(face->done, 0);
  EXPECT_EQ(face->total, 1);
}

TEST_F(ModelSetupTest, SwitchingOnAndRetryingStartALoad) {
  // With both off, the first "error" for either feature can come only from the switch further
  // down.
  ASSERT_TRUE(index::set_setting(*library_, core::kAnalysisTags, "0").ok());
  ASSERT_TRUE(index::set_setting(*library_, core::kAnalysisFaces, "0").ok());
  auto state = start(false);
  EXPECT_EQ(state->analysis_service->read_status().models, "off");

  // The first flag is for the tag models, the second for faces, which stay off.
  switch_model_services(*state, true, false);
  ASSERT_TRUE(sink_->wait_for("analysis-status", "error"));
  EXPECT_EQ(sink_->count("people-status", "downloading"), 0u);
  auto search = search_slot_->copy();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->models, "error");

  // A failed load is tried again; a feature that is off is not.
  const std::size_t loads = sink_->count("analysis-status", "downloading");
  retry_model_services(*state);
  // Two, because the "error" from switching on is still counted; asking for one would return at
  // once.
  ASSERT_TRUE(sink_->wait_for("analysis-status", "error", 2));
  EXPECT_GT(sink_->count("analysis-status", "downloading"), loads);
  EXPECT_EQ(sink_->count("people-status", "downloading"), 0u);

  // Switched off after a failed load, the status has to read "off" at once instead of keeping
  // "error".
  switch_model_services(*state, false, false);
  EXPECT_EQ(state->analysis_service->read_status().models, "off");
  EXPECT_TRUE(sink_->wait_for("analysis-status", "off"));
}

TEST_F(ModelSetupTest, SaverModeStartsBothOff) {
  auto state = start(true);
  EXPECT_EQ(state->analysis_service->read_status().models, "off");
  EXPECT_EQ(state->people_service->read_status().models, "off");
  // A retry must not start a feature that saver mode left off, so neither sends a "downloading"
  // event.
  retry_model_services(*state);
  EXPECT_EQ(sink_->count("analysis-status", "downloading"), 0u);
  EXPECT_EQ(sink_->count("people-status", "downloading"), 0u);
}

}  // namespace
}  // namespace moxel::app
