// The model-service commands over the dispatch handler, with the services of set-up (their model
// files point at a closed port, offline_models.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/dispatch/command_dispatch.hpp"
#include "app/shell/model_setup.hpp"
#include "app/shell/pipeline_setup.hpp"
#include "core/clock.hpp"
#include "library_test_state.hpp"

namespace moxel::app::dispatch {
namespace {

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

class ModelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("moxel-model-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    // Saver mode: both features start off and nothing loads until a switch turns one on.
    auto sink = std::make_shared<NullSink>();
    pipeline_ = start_pipeline(dir_ / "thumbs", state->library, std::make_shared<std::atomic<bool>>(false), sink,
                               state->activity_tracker);
    ModelServices services =
        start_model_services({dir_, true, state->library, sink, state->activity_tracker, std::make_shared<StatusSlot>(),
                              std::make_shared<StatusSlot>(), pipeline_->pipeline(), nullptr});
    state->analysis_service = services.analysis_service;
    state->people_service = services.people_service;
    slot_.store_app_state(state);
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override {
    pipeline_.reset();
    std::filesystem::remove_all(dir_);
  }

  CommandAnswer call(std::string name, std::string body = "{}") {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler_->handle(CommandCall{std::move(name), std::move(body), {}}, respond));
    return future.get();
  }

  std::filesystem::path dir_;
  AppStateSlot slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::shared_ptr<analysis::PipelineHandle> pipeline_;
};

TEST_F(ModelCommandsTest, StatusRecordsFollowTheSwitchesAndThePause) {
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_NE(call("people_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_EQ(call("analysis_retry").json, "null");  // both off: nothing starts
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);

  EXPECT_EQ(call("set_analysis_options", R"({"tags":true,"faces":false})").json, "null");
  EXPECT_EQ(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_NE(call("people_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_EQ(call("set_analysis_options", R"({"tags":false,"faces":false})").json, "null");
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);

  EXPECT_EQ(call("analysis_set_paused", R"({"paused":true})").json, "null");
  EXPECT_NE(call("analysis_status").json.find("\"paused\":true"), std::string::npos);
  EXPECT_NE(call("people_status").json.find("\"paused\":true"), std::string::npos);
}

TEST_F(ModelCommandsTest, PauseWithoutItsFlagChangesNothing) {
  auto answer = call("analysis_set_paused", "{}");
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.json.find("paused"), std::string::npos);
  EXPECT_NE(call("analysis_status").json.find("\"paused\":false"), std::string::npos);
}

}  // namespace
}  // namespace moxel::app::dispatch
