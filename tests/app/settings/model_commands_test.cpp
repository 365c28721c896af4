// The model-service commands over the dispatch handler, with the services of set-up (their model
// files point at a closed port, offline_models.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "test_services.hpp"
#include "analysis/model_store.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/models/model_setup.hpp"
#include "app/models/pipeline_setup.hpp"
#include "core/clock.hpp"
#include "library_test_state.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

// Drops each event, because these tests read the state from the commands' answers and not from
// what is sent to the page.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

class ModelCommandsTest : public ::testing::Test {
 protected:
  // Wires the services in the order they depend on each other: the library state, the pipeline,
  // the model services that are handed that pipeline, then the slot and the handler made from it.
  // A failed ASSERT here also keeps the test body from running, so no test uses a null handler.
  void SetUp() override {
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    // Saver mode: both features start off and nothing loads until a switch turns one on.
    auto sink = std::make_shared<NullSink>();
    pipeline_ = start_pipeline(dir_ / "thumbs", state->library, std::make_shared<std::atomic<bool>>(false), sink,
                               state->tracker);
    ModelServices services =
        start_model_services({dir_, true, state->library, sink, state->tracker, std::make_shared<StatusSlot>(),
                              std::make_shared<StatusSlot>(), pipeline_->pipeline(), nullptr});
    state->analysis_service = services.analysis_service;
    state->people_service = services.people_service;
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
  }
  // Lets go of the fixture's hold on the pipeline while the handler, the slot and the temporary
  // folder still exist; those go afterwards, with the members.
  void TearDown() override { pipeline_.reset(); }

  // Sends one command and blocks on the future until it is answered, so a command may also answer
  // from another thread. A name that the handler does not take fails the test here.
  CommandAnswer call(std::string name, std::string body = "{}") {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler_->handle(CommandCall{std::move(name), std::move(body), {}}, respond));
    return future.get();
  }

  // Has to stay ahead of dir_, which is initialised from it. Being the first member it is also
  // destroyed last, after everything that uses the folder.
  test_support::TempFolder temp_{"model-commands"};
  std::filesystem::path dir_ = temp_.path();
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::shared_ptr<analysis::PipelineHandle> pipeline_;
};

TEST_F(ModelCommandsTest, StatusRecordsFollowTheSwitchesAndThePause) {
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_NE(call("people_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_EQ(call("analysis_retry").json, "null");  // both off: nothing starts
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);

  // Tags alone move the analysis record away from "off" and leave the people record there, so each
  // switch governs its own feature. Only "no longer off" is checked, not which state comes next.
  EXPECT_EQ(call("set_analysis_options", R"({"tags":true,"faces":false})").json, "null");
  EXPECT_EQ(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_NE(call("people_status").json.find("\"models\":\"off\""), std::string::npos);
  EXPECT_EQ(call("set_analysis_options", R"({"tags":false,"faces":false})").json, "null");
  EXPECT_NE(call("analysis_status").json.find("\"models\":\"off\""), std::string::npos);

  // Both switches are off again by now, yet one pause command shows in both records: the pause is
  // shared and does not depend on a feature being on.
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

// Where each model's files go and which are there: a file counts at its declared size only, so a
// half-copied or wrong file still shows as missing.
TEST_F(ModelCommandsTest, ModelFilesStatusNamesEachFolderAndTheFilesThere) {
  const auto search = dir_ / "models" / std::string(analysis::kSearchModelVersion);
  std::filesystem::create_directories(search);
  auto files = analysis::model_files(analysis::kSearchModelVersion);
  ASSERT_TRUE(files.ok());
  struct Put {
    const char* name;
    std::int64_t off_by;  // bytes more than the declared size
  };
  // vision.onnx ends up one byte longer than declared and must show as missing, tokenizer.json
  // gets its exact size and must show as present, and text.onnx is not written at all.
  for (const Put& put : {Put{"vision.onnx", 1}, Put{"tokenizer.json", 0}}) {
    const auto path = search / put.name;
    // The temporary stream closes at the end of this statement, so its byte is on disk before
    // resize_file sets the length. The rest is filler, which shows that the content plays no part
    // in the answer.
    std::ofstream(path).put('x');
    for (const auto& file : *files)
      if (file.name == put.name) std::filesystem::resize_file(path, file.size + put.off_by);
  }
  const CommandAnswer answer = call("model_files_status");
  ASSERT_EQ(answer.status, 200) << answer.json;
  const auto models = nlohmann::json::parse(answer.json);
  ASSERT_EQ(models.size(), 2u) << answer.json;
  // Keeps the files in the order of the answer, so the comparisons below check the order as well
  // as the flags.
  const auto present = [](const nlohmann::json& model) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& f : model["files"]) out.emplace_back(f["name"], f["present"]);
    return out;
  };
  EXPECT_EQ(models[0]["model"], "search");
  EXPECT_EQ(models[0]["folder"], search.string());
  EXPECT_EQ(present(models[0]), (std::vector<std::pair<std::string, bool>>{
                                    {"vision.onnx", false}, {"text.onnx", false}, {"tokenizer.json", true}}));
  EXPECT_EQ(models[1]["model"], "faces");
  EXPECT_EQ(models[1]["folder"], (dir_ / "models" / std::string(analysis::kFaceModelVersion)).string());
  EXPECT_EQ(present(models[1]),
            (std::vector<std::pair<std::string, bool>>{{"yunet.onnx", false}, {"sface.onnx", false}}));
}

}  // namespace
}  // namespace moxel::app::dispatch
