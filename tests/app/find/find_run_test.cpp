// The find plan, run and result pages over a small library of real JPEG files, scored by a
// stand-in search model that sees a picture's mean colour: red pictures match "red", others not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_services.hpp"
#include "../library_test_state.hpp"
#include "analysis/model_store.hpp"
#include "analysis/search_model.hpp"
#include "app/find/find_results.hpp"
#include "app/find/find_run.hpp"
#include "image/jpeg_copies.hpp"
#include "index/filter_hits.hpp"
#include "index/sqlite.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

// Text: the description's prompts point one way, every tag label close to another.
class ColourModel final : public analysis::SearchModel {
 public:
  // Text and picture vectors share their axes, which are the red, green and blue channels of
  // embed_image. A text containing the letters "red" lies on the red axis, and other text lies
  // close to the blue one. A red picture is therefore nearest to the description and a blue
  // picture nearest to the other texts.
  core::Result<analysis::ClipEmbedding> embed_text(std::string_view text) override {
    if (text.find("red") != std::string_view::npos) return analysis::ClipEmbedding{1, 0, 0};
    const auto h = std::hash<std::string_view>{}(text);
    // The offsets are at most 0.02 × 6 = 0.12 and 0.02 × 4 = 0.08, so whatever the hash gives, the
    // third component dominates.
    return analysis::ClipEmbedding{0.02f * static_cast<float>(h % 7), 0.02f * static_cast<float>(h / 7 % 5), 1};
  }
  // Sums each channel and scales the sums to unit length, so the picture's size does not matter. A
  // colour of 230, 20, 20 has length about 231.7 and becomes roughly 0.99, 0.09, 0.09.
  core::Result<analysis::ClipEmbedding> embed_image(const analysis::RasterView& picture) override {
    views.fetch_add(1);
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double sum[3] = {0, 0, 0};
    for (std::uint32_t y = 0; y < picture.height; ++y)
      for (std::uint32_t x = 0; x < picture.width; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += picture.pixel(x, y)[c];
    // The tiny addend keeps an all-black picture from dividing by zero; it comes out as three
    // zeros.
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) + 1e-9;
    return analysis::ClipEmbedding{float(sum[0] / length), float(sum[1] / length), float(sum[2] / length)};
  }
  std::string_view version() const override { return "colour"; }
  // There are no sessions to add: embedding changes nothing but the atomic counter, so threads can
  // share this one object.
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }

  std::atomic<std::uint64_t> views{0};
  // A plain bool, so set it before a run starts and not while workers may be reading it.
  bool slow = false;
};

// Calls run_find_search directly, without the command handler. Each test gets its own folder,
// library and session, so photo ids and run ids start at 1 and tests may rely on their numbers.
class FindRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "pics");
    state_ = dispatch::library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    // As the first row of a fresh table this folder gets id 1, the folder_id that add_picture
    // writes.
    sql("INSERT INTO folders(path, kind) VALUES ('" + (dir_ / "pics").string() + "', 'library')");
    session_ = std::make_shared<FindSession>();
    model_ = std::make_shared<ColourModel>();
  }

  void sql(const std::string& text) {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute_batch(text).ok()) << text;
  }
  // A 64 × 48 JPEG of one colour, taken at `taken` seconds.
  std::int64_t add_picture(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int64_t taken,
                           int kind = 0) {
    // The bytes are a JPEG whatever the name says. What makes clip.mp4 a video to the run is the
    // kind column, not the content.
    const auto path = dir_ / "pics" / name;
    image::DecodedPicture picture{64, 48, image::PixelLayout::Rgb8, {}};
    for (int i = 0; i < 64 * 48; ++i) picture.samples.insert(picture.samples.end(), {r, g, b});
    auto bytes = image::encode_jpeg(picture, 90);
    EXPECT_TRUE(bytes.ok());
    // The unnamed stream closes at the end of this statement, so the whole file is on disk before
    // a run can read it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    index::ConnectionGuard guard(*state_->library);
    EXPECT_TRUE(
        guard
            ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (1, ?1, ?2, 1, ?3, ?4)",
                      {path.string(), static_cast<std::int64_t>(bytes->size()), taken, kind})
            .ok());
    // Ids follow the order of the calls, which lets a test derive them: the third picture added is
    // photo 3.
    return guard->last_insert_rowid();
  }
  // Successive contexts share the library, session and model, so runs made in one test follow each
  // other as they would in one session. The progress callback captures the fixture and must not
  // outlive it.
  FindRunContext context() {
    FindRunContext c;
    c.library = state_->library;
    // The model is handed over through a function, which lets a test supply one that returns null.
    c.search_model = [model = model_] { return model; };
    c.thumbs_dir = dir_ / "thumbs";
    c.session = session_;
    c.progress = [this](StepProgress p) {
      // Reports can come from several worker threads, so the list is changed only under its lock.
      std::lock_guard lock(progress_mutex_);
      progress_.push_back(p);
    };
    return c;
  }
  // The session's latest scores and shown run, read under their locks.
  std::vector<analysis::FindHit> hits() {
    core::MutexLock lock(session_->hits_mutex);
    return session_->hits;
  }
  // The run id comes first, then the photos shown for it: {1, {red}} means run 1 showed one
  // picture.
  std::pair<std::uint64_t, std::vector<std::int64_t>> shown() {
    core::MutexLock lock(session_->shown_mutex);
    return session_->shown;
  }
  // Reads the rows behind the Found filter. They are sorted by photo id, so this proves which
  // photos are in it but not how they rank.
  std::vector<std::int64_t> found_ids() {
    index::ConnectionGuard guard(*state_->library);
    auto ids = index::query_i64_column(guard.connection(), "SELECT photo_id FROM text_hits ORDER BY photo_id");
    EXPECT_TRUE(ids.ok());
    return ids.ok() ? *ids : std::vector<std::int64_t>{};
  }
  // Leaves the other conditions empty, so each photo in the library is a candidate.
  FindPlan described(std::string contents) { return FindPlan{{}, {}, {}, {}, std::move(contents)}; }

  test_support::TempFolder temp_{"find"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<FindSession> session_;
  std::shared_ptr<ColourModel> model_;
  // Guards progress_ during a run. Tests read the list without it, which is sound only after the
  // run has returned.
  std::mutex progress_mutex_;
  std::vector<StepProgress> progress_;
};

TEST_F(FindRunTest, TheRedPicturesBecomeTheFoundFilterAndTheRestStayRanked) {
  const auto red = add_picture("red.jpg", 230, 20, 20, 300);
  const auto blue = add_picture("blue.jpg", 20, 20, 230, 200);
  const auto video = add_picture("clip.mp4", 230, 20, 20, 100, 1);
  auto result = run_find_search(context(), described("  red  "), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().detail();
  // The counts add up: 3 candidates are 2 pictures looked at plus 1 video left unchecked. Of the
  // 2, only the red one reaches the threshold.
  EXPECT_EQ(result->narrowed, 3u);
  EXPECT_EQ(result->looked_at, 2u);
  EXPECT_EQ(result->shown, 1u);
  EXPECT_EQ(result->unchecked, 1u);  // the video
  EXPECT_EQ(result->left_out, 0u);
  EXPECT_FALSE(result->stopped);
  EXPECT_EQ(result->run, 1u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{red}));
  EXPECT_EQ(shown(), (std::pair<std::uint64_t, std::vector<std::int64_t>>{1, {red}}));
  ASSERT_EQ(hits().size(), 2u);
  EXPECT_EQ(hits()[0].photo_id, red);
  // Blue is below the threshold and so not shown, but it keeps its place in the ranking for later
  // paging.
  EXPECT_EQ(hits()[1].photo_id, blue);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "thumbs" / "view"));
  (void)video;

  // More pages the ranked list whatever the threshold; show puts back what was shown last.
  EXPECT_EQ(*page_find_results(*state_->library, *session_, 1, 10), 2u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{red, blue}));
  // A page replaces the filter instead of adding to it: asking for 1 after 10 leaves only the best
  // match.
  EXPECT_EQ(*page_find_results(*state_->library, *session_, 1, 1), 1u);
  EXPECT_EQ(*show_find_results(*state_->library, *session_, 1), 1u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{red}));
  // A count of 0 is refused even though ranked pictures exist. The two calls after it fail for
  // another reason, since neither 0 nor 7 is the latest run.
  EXPECT_EQ(page_find_results(*state_->library, *session_, 1, 0).error().detail(), "There is nothing more to show.");
  EXPECT_EQ(page_find_results(*state_->library, *session_, 0, 5).error().detail(),
            "That search is no longer the latest one. Ask again to see more.");
  EXPECT_EQ(show_find_results(*state_->library, *session_, 7).error().detail(),
            "That search is no longer the latest one. Ask again to see its photos.");
}

TEST_F(FindRunTest, TheLimitTakesTheNewestAndProgressComesInFives) {
  // All are blue, so none can match "red". Picture i is taken at 1000 + i and gets id i + 1, which
  // makes ids 1 and 2 the oldest.
  for (int i = 0; i < 12; ++i) add_picture("p" + std::to_string(i) + ".jpg", 20, 20, 230, 1000 + i);
  auto limited = run_find_search(context(), described("red"), 10);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->looked_at, 10u);
  // 12 candidates less the limit of 10.
  EXPECT_EQ(limited->left_out, 2u);
  EXPECT_EQ(limited->shown, 0u);
  // Nothing reached the threshold: the Found filter is untouched and `shown` is empty.
  EXPECT_TRUE(found_ids().empty());
  EXPECT_TRUE(shown().second.empty());
  // The run id is the latest one, so this refusal is about the empty result and not about a stale
  // run.
  EXPECT_EQ(show_find_results(*state_->library, *session_, limited->run).error().detail(),
            "That search has no photos to show.");
  std::vector<std::int64_t> looked;
  for (const auto& hit : hits()) looked.push_back(hit.photo_id);
  // Equal colours score alike, so the ids are sorted to check only which pictures were taken.
  std::sort(looked.begin(), looked.end());
  EXPECT_EQ(looked, (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));  // the ten newest

  // The report of 5 lingers, so that other workers reach 10 meanwhile: it must still come first.
  progress_.clear();
  std::condition_variable later_report;
  auto lingering = context();
  // Waiting gives up the lock, so a worker that reached 10 could record it first and spoil the
  // order checked below. When reports are kept in order nothing later arrives, the wait runs out
  // after a second and 5 is recorded next.
  lingering.progress = [&](StepProgress p) {
    std::unique_lock lock(progress_mutex_);
    if (p.done == 5) {
      later_report.wait_for(lock, std::chrono::seconds(1), [&] {
        return std::any_of(progress_.begin(), progress_.end(), [](auto q) { return q.done > 5; });
      });
    }
    progress_.push_back(p);
    later_report.notify_all();
  };
  ASSERT_TRUE(run_find_search(lingering, described("red"), std::nullopt).ok());
  std::vector<std::uint64_t> done;
  for (auto p : progress_) {
    EXPECT_EQ(p.total, 12u);
    done.push_back(p.done);
  }
  // There is an opening report of 0, one at each five, and a closing one at 12 although 12 is no
  // multiple of five.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 5, 10, 12}));
}

TEST_F(FindRunTest, OnlyARunOfTwentyPicturesSetsTheSpeed) {
  for (int i = 0; i < 19; ++i) add_picture("p" + std::to_string(i) + ".jpg", 20, 20, 230, i);
  ASSERT_TRUE(run_find_search(context(), described("red"), std::nullopt).ok());
  // Exact equality is right for this floating-point value, because a run of 19 must leave it
  // untouched.
  EXPECT_EQ(session_->read_secs_per_picture(), kStartSecsPerPicture);
  add_picture("last.jpg", 20, 20, 230, 100);
  // The earlier 19 are looked at again, so this run by itself reaches 20.
  ASSERT_TRUE(run_find_search(context(), described("red"), std::nullopt).ok());
  // The measured time depends on the machine, so the test asks only that it changed and is above
  // zero.
  EXPECT_NE(session_->read_secs_per_picture(), kStartSecsPerPicture);
  EXPECT_GT(session_->read_secs_per_picture(), 0.0);
}

TEST_F(FindRunTest, UnreadablePicturesAreUncheckedAndAStoredViewThumbnailStillServes) {
  const auto kept = add_picture("kept.jpg", 230, 20, 20, 20);
  const auto lost = add_picture("lost.jpg", 230, 20, 20, 10);
  // This run is what stores the view thumbnails that the second one depends on.
  ASSERT_TRUE(run_find_search(context(), described("red"), std::nullopt).ok());
  // The first picture's file goes but its view thumbnail stays; the second loses both.
  std::filesystem::remove(dir_ / "pics" / "kept.jpg");
  std::filesystem::remove(dir_ / "pics" / "lost.jpg");
  // Thumbnail names begin with the photo id and a dash. The dash matters: without it, id 2 would
  // also match names for 20 or 21.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "thumbs" / "view"))
    if (entry.path().filename().string().starts_with(std::to_string(lost) + "-")) std::filesystem::remove(entry);
  auto result = run_find_search(context(), described("red"), std::nullopt);
  ASSERT_TRUE(result.ok());
  // One picture is served from its thumbnail. The other has neither file nor thumbnail, so it
  // counts as unchecked and the run still succeeds.
  EXPECT_EQ(result->looked_at, 1u);
  EXPECT_EQ(result->unchecked, 1u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{kept}));
}

TEST_F(FindRunTest, APlanWithoutDescriptionRunsNoModelAndShowsEveryCandidate) {
  const auto a = add_picture("a.jpg", 1, 2, 3, 10);
  const auto v = add_picture("v.mp4", 1, 2, 3, 20, 1);
  add_picture("old.jpg", 1, 2, 3, 1);
  FindRunContext c = context();
  // A null model shows that such a plan never needs one; the described run at the end is refused
  // with this same context.
  c.search_model = [] { return std::shared_ptr<analysis::SearchModel>(); };
  // The plan starts at 5, which drops old.jpg, taken at 1. Blanks count as no description, and the
  // limit of 1 has no effect then: both candidates are shown and none is left out.
  auto result = run_find_search(c, FindPlan{5, {}, {}, {}, std::string("   ")}, 1);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->narrowed, 2u);
  EXPECT_EQ(result->shown, 2u);
  EXPECT_EQ(result->looked_at, 0u);
  EXPECT_EQ(result->left_out, 0u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{a, v}));
  EXPECT_EQ(model_->views.load(), 0u);
  // No scores were made, so there is no ranking to page through.
  EXPECT_EQ(page_find_results(*state_->library, *session_, result->run, 5).error().detail(),
            "There is nothing more to show.");

  // No candidates: a new run id, the filter as it was.
  auto none = run_find_search(c, FindPlan{5000, {}, {}, {}, {}}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->run, result->run + 1);
  EXPECT_EQ(none->shown, 0u);
  EXPECT_EQ(found_ids(), (std::vector<std::int64_t>{a, v}));

  // With a description the model must be there, and no run id is taken without it.
  auto refused = run_find_search(c, described("red"), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().detail(), "The search model is not ready yet.");
  // Taking an id before checking the model would make the previous results stale for a run that
  // never happened.
  EXPECT_EQ(session_->latest_run.load(), none->run);
}

TEST_F(FindRunTest, ADescribedRunWithoutCandidatesReportsOnlyTheEmptyStep) {
  add_picture("a.jpg", 230, 20, 20, 10);
  // Puts the picture in the Found filter, so that the empty run below has something it must leave
  // alone.
  ASSERT_TRUE(run_find_search(context(), described("red"), {}).ok());
  progress_.clear();
  // The plan starts at 100 and the only picture was taken at 10, so there are no candidates.
  auto result = run_find_search(context(), FindPlan{100, {}, {}, {}, std::string("red")}, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->narrowed, 0u);
  EXPECT_EQ(result->run, 2u);
  EXPECT_EQ(progress_.size(), 1u);
  EXPECT_EQ(progress_[0].total, 0u);
  // The filter keeps the first run's photo, while the shown list already belongs to the second run
  // and is empty.
  EXPECT_EQ(found_ids().size(), 1u);
  EXPECT_TRUE(shown().second.empty());
}

TEST_F(FindRunTest, AStopEndsTheWorkersAfterTheirCurrentPictures) {
  for (int i = 0; i < 60; ++i) add_picture("p" + std::to_string(i) + ".jpg", 230, 20, 20, i);
  // At 2 ms or more a picture, 60 pictures keep even eight workers busy for at least 15 ms, which
  // leaves time for the stop to be seen.
  model_->slow = true;
  FindRunContext c = context();
  c.progress = [this](StepProgress p) {
    if (p.done >= 5) session_->stop.store(true);
  };
  auto result = run_find_search(c, described("red"), {});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->stopped);
  // The stop is set at the report of 5, and workers still finish the picture in hand, so the exact
  // count varies.
  EXPECT_GE(result->looked_at, 5u);
  EXPECT_LT(result->looked_at, 60u);
  // All the pictures are red, so each one looked at is also shown.
  EXPECT_EQ(result->shown, result->looked_at);
  // Pictures never reached because of the stop do not count as unchecked.
  EXPECT_EQ(result->unchecked, 0u);
}

// A developer's check, which ctest leaves out (suites named *ByHand): the real search model cannot
// be fetched by a test, so this runs only where it is in the user's data folder, by hand:
//   moxel_app_tests --gtest_filter='*ByHand.*'
// There a red picture ranks above a blue one for "a red picture".
class FindRunByHand : public FindRunTest {};

TEST_F(FindRunByHand, TheRealModelRanksWhatTheDescriptionSays) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_DATA_HOME is treated as unset, and the path then falls back to .local/share under
  // the home folder.
  const std::filesystem::path data =
      xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/") / ".local/share";
  const auto folder = data / "app.moxel.desktop/models" / std::string(analysis::kSearchModelVersion);
  if (!std::filesystem::exists(folder / "vision.onnx"))
    GTEST_SKIP() << "a developer's test: no real search model in " << folder;
  auto real = analysis::load_clip_model(folder, 2);
  ASSERT_TRUE(real.ok()) << real.error().detail();
  const auto red = add_picture("red.jpg", 220, 10, 10, 2);
  add_picture("blue.jpg", 10, 10, 220, 1);
  FindRunContext c = context();
  c.search_model = [model = std::shared_ptr<analysis::SearchModel>(*real)] { return model; };
  auto result = run_find_search(c, described("a red picture"), {});
  ASSERT_TRUE(result.ok()) << result.error().detail();
  EXPECT_EQ(result->looked_at, 2u);
  ASSERT_EQ(hits().size(), 2u);
  EXPECT_EQ(hits()[0].photo_id, red);
}

// The count is the processors less one, held between 1 and 8: 4 gives 3 and 64 gives 8. Zero needs
// its own care, since subtracting one from an unsigned 0 would wrap to a huge number.
TEST(FindWorkers, OneProcessorIsLeftOutAndEightIsTheMost) {
  for (auto [processors, workers] :
       {std::pair<std::size_t, std::size_t>{0, 1}, {1, 1}, {2, 1}, {4, 3}, {9, 8}, {64, 8}})
    EXPECT_EQ(find_worker_count(processors), workers) << processors;
}

}  // namespace
}  // namespace moxel::app
