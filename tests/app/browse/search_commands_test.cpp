// The text search command with the test search model loaded the way set-up loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "test_services.hpp"
#include "../test_models.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/models/model_setup.hpp"
#include "core/clock.hpp"
#include "index/people/face_upkeep.hpp"
#include "index/sqlite.hpp"
#include "handler_calls.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

using command_testing::call;

// Holds the test until start-up reports its models ready. The event may come from another thread,
// so the flag sits behind a mutex, and once set it is not cleared.
class SearchReadySink final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    // Matches the raw payload text, so it relies on JSON written with no space after the colon;
    // other events and other model states are passed over.
    if (name != "analysis-status" || payload.find("\"models\":\"ready\"") == std::string::npos) return;
    std::lock_guard lock(mutex_);
    ready_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an event that came before wait() is not lost.
    // After 60 seconds without it the result is false.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ready_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
};

class SearchCommandsTest : public ::testing::Test {
 protected:
  // The library and tracker are in place before the state goes into the slot, and the handler is
  // made from that slot last.
  void SetUp() override {
    auto db = index::open_library_db((dir_ / "moxel.db").string());
    ASSERT_TRUE(db);
    state_ = std::make_shared<TestServices>();
    state_->library = std::make_shared<index::LibraryDb>(std::move(*db));
    state_->tracker = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0);
    state_->data_dir = dir_;
    provide_state_services(slot_, state_);
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override { handler_.reset(); }

  // Declared first because dir_ is initialised from it, and so that it outlives the services whose
  // database file lies inside it.
  test_support::TempFolder temp_{"search"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(SearchCommandsTest, TheClosestPhotosBecomeTheTextFilter) {
  ASSERT_NO_FATAL_FAILURE(testing::install_test_models(dir_, dir_ / "table"));
  // The table is set through a free function rather than on the fixture, so it is set before the
  // services start and put back to an empty path right after.
  analysis::set_model_table(dir_ / "table");
  ASSERT_TRUE(index::set_setting(*state_->library, core::kAnalysisFaces, "0").ok());
  auto sink = std::make_shared<SearchReadySink>();
  // A pipeline with no thread: the model is only lent to it.
  auto pipeline = std::make_shared<analysis::AnalysisPipeline>(
      analysis::pipeline_config_new(dir_ / "thumbs", state_->library, [] { return false; }));
  ModelServices services =
      start_model_services({dir_, false, state_->library, sink, state_->tracker, std::make_shared<StatusSlot>(),
                            std::make_shared<StatusSlot>(), pipeline, nullptr});
  analysis::set_model_table({});
  state_->analysis_service = services.analysis_service;

  // Three spaces count as no search at all: zero hits. Asked before the wait below, so the answer
  // may not depend on the model having finished loading.
  EXPECT_EQ(call(*handler_, "search_photos", R"({"text":"   "})").json, "0");
  ASSERT_TRUE(sink->wait());
  auto model = services.analysis_service->model_handle();
  ASSERT_NE(model, nullptr);
  auto red = model->embed_text("a red car");
  ASSERT_TRUE(red.ok());
  // The exact negative of the query's vector: against "a red car" its cosine is -1, the lowest
  // possible, while the vector itself gives 1. One photo must match and the other must not,
  // whatever the model's numbers are.
  std::vector<float> away(red->size(), 0.0f);
  for (std::size_t i = 0; i < away.size(); ++i) away[i] = -(*red)[i];
  {
    // The inner block ends this guard before search_photos works on the same library.
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard
                    ->execute_batch("INSERT INTO folders(path, kind) VALUES ('/pics', 'library');"
                                    "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '/pics/a.jpg', 1, 1);"
                                    "INSERT INTO photos(folder_id, path, size, mtime) VALUES (1, '/pics/b.jpg', 1, 1);")
                    .ok());
    // Photo ids 1 and 2 follow the insert order in a fresh database. The rows carry the current
    // search model's version, the one the query is embedded with.
    for (auto [id, vector] : {std::pair{1, *red}, std::pair{2, away}})
      ASSERT_TRUE(
          guard
              ->execute("INSERT INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, ?3)",
                        {std::int64_t{id}, std::string(analysis::kSearchModelVersion), index::f32s_to_blob(vector)})
              .ok());
  }
  // The answer is the number of hits; the photos themselves are left in text_hits, where the next
  // query looks.
  EXPECT_EQ(call(*handler_, "search_photos", R"({"text":"a red car"})").json, "1");
  index::ConnectionGuard guard(*state_->library);
  // Shows that the one hit is the photo with the matching vector, not its opposite.
  auto hits = index::query_i64(guard.connection(), "SELECT COUNT(*) FROM text_hits WHERE photo_id = 1");
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(*hits, 1);
}

// No test models are installed here, and the second start-up field is true where the test above
// passes false. Blank text still answers 0, while real text is refused with a sentence.
TEST_F(SearchCommandsTest, WithoutTheModelOnlyABlankSearchAnswers) {
  auto pipeline = std::make_shared<analysis::AnalysisPipeline>(
      analysis::pipeline_config_new(dir_ / "thumbs", state_->library, [] { return false; }));
  ModelServices services =
      start_model_services({dir_, true, state_->library, std::make_shared<SearchReadySink>(), state_->tracker,
                            std::make_shared<StatusSlot>(), std::make_shared<StatusSlot>(), pipeline, nullptr});
  state_->analysis_service = services.analysis_service;
  EXPECT_EQ(call(*handler_, "search_photos", R"({"text":""})").json, "0");
  const auto refused = call(*handler_, "search_photos", R"({"text":"cat"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.json, "\"The search model is not ready yet.\"");
}

}  // namespace
}  // namespace moxel::app::dispatch
