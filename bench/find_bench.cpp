// A find run over candidate photos whose view thumbnails are already made, against the search model
// alone embedding the same focus views with as many workers. The run should add less than 15% to
// the model's time. Usage: moxel_find_bench [MODEL_FOLDER [photo count, 10000 by default]], where
// MODEL_FOLDER holds vision.onnx, text.onnx and tokenizer.json. Without one it takes the folder in
// MOXEL_FIND_MODEL, else the real CLIP model of the user's data folder, else the test models of a
// test build beside it, else it skips.
//
// The ratio says little with a tiny model, whose views cost far less than a real one's, so the
// run's own work per picture (thumbnail, decoding, views, scoring) is also timed on one thread,
// apart from the time spent inside the model, and set beside a model of a stated cost per view
// (MOXEL_FIND_VIEW_MS, 25 ms by default); that line is an estimate, not a measurement.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "analysis/focus.hpp"
#include "analysis/raster.hpp"
#include "app/find/find_run.hpp"
#include "core/perf_presets.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/thumbs.hpp"
#include "index/photo_rows.hpp"
#include "index/sqlite.hpp"

namespace {

using moxel::bench::seconds_since;

using namespace moxel;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "find bench: %s\n", what.c_str());
  std::exit(1);
}

// A view thumbnail as the thumbnail service writes them: 1600 × 1200, smooth shapes.
std::vector<std::uint8_t> view_thumbnail() {
  image::DecodedPicture picture{1600, 1200, image::PixelLayout::Rgb8, {}};
  picture.samples.resize(std::size_t{1600} * 1200 * 3);
  for (std::uint32_t y = 0; y < 1200; ++y)
    for (std::uint32_t x = 0; x < 1600; ++x) {
      auto* p = &picture.samples[(std::size_t{y} * 1600 + x) * 3];
      p[0] = static_cast<std::uint8_t>(x / 7);
      p[1] = static_cast<std::uint8_t>(y / 5);
      p[2] = static_cast<std::uint8_t>((x + y) / 11);
    }
  auto encoded = image::encode_jpeg(picture, 75);
  if (!encoded.ok()) fail("cannot encode the view thumbnail");
  return std::move(encoded).value();
}

// The model the run uses, timed: what it spends inside the model is the model's, the rest is the run's.
class TimedModel : public analysis::SearchModel {
 public:
  explicit TimedModel(std::shared_ptr<analysis::SearchModel> model) : model_(std::move(model)) {}
  core::Result<analysis::ClipEmbedding> embed_image(const analysis::RasterView& picture) override {
    const auto start = Clock::now();
    auto out = model_->embed_image(picture);
    nanoseconds_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    views_.fetch_add(1);
    return out;
  }
  core::Result<analysis::ClipEmbedding> embed_text(std::string_view text) override { return model_->embed_text(text); }
  std::string_view version() const override { return model_->version(); }
  void add_worker_sessions(std::size_t count) override { model_->add_worker_sessions(count); }
  void shrink_pool() override { model_->shrink_pool(); }
#ifdef MOXEL_TEST_SEAMS
  std::size_t session_count() const override { return model_->session_count(); }
#endif
  double seconds() const { return static_cast<double>(nanoseconds_.load()) / 1e9; }
  std::uint64_t views() const { return views_.load(); }

 private:
  std::shared_ptr<analysis::SearchModel> model_;
  std::atomic<std::int64_t> nanoseconds_{0};
  std::atomic<std::uint64_t> views_{0};
};

std::filesystem::path default_model_folder(const char* program) {
  std::vector<std::filesystem::path> candidates;
  if (const char* given = std::getenv("MOXEL_FIND_MODEL"); given && *given) candidates.emplace_back(given);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path data = xdg && *xdg ? std::filesystem::path(xdg)
                                     : home      ? std::filesystem::path(home) / ".local/share"
                                                 : std::filesystem::path();
  if (!data.empty()) candidates.push_back(data / "app.moxel.desktop/models/clip-b32-q8-1");
  std::error_code ignored;
  const auto self = std::filesystem::weakly_canonical(program, ignored);
  candidates.push_back(self.parent_path().parent_path() / "tests/analysis/test-models/clip");
  for (const auto& folder : candidates)
    if (std::filesystem::exists(folder / "vision.onnx", ignored)) return folder;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path model_folder = argc > 1 ? std::filesystem::path(argv[1]) : default_model_folder(argv[0]);
  if (model_folder.empty()) {
    std::printf("find run: skipped, no search model found (pass its folder)\n");
    return 0;
  }
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  if (count == 0) fail("the photo count must be at least 1");
  const bool test_model = model_folder.string().find("test-models") != std::string::npos;
  const std::size_t workers = app::find_worker_count(core::processor_count());

  auto model = analysis::load_clip_model(model_folder, workers);
  if (!model.ok()) fail("cannot load the search model in " + model_folder.string() + ": " + model.error().detail());

  char pattern[] = "/tmp/moxel-find-bench-XXXXXX";
  if (!::mkdtemp(pattern)) fail("cannot make a scratch folder");
  const std::filesystem::path dir = pattern;
  auto db = index::open_library_db((dir / "moxel.db").string());
  if (!db) fail("cannot open the library");
  auto library = std::make_shared<index::LibraryDb>(std::move(*db));

  // Every photo's view thumbnail is a hard link to one file: the run reads as many files as a
  // real one, without thousands of copies on the disk.
  const auto bytes = view_thumbnail();
  const auto first = image::thumb_path(dir / "thumbs", image::ThumbKind::View, 1, 1, 1);
  std::filesystem::create_directories(first.parent_path());
  {
    std::FILE* out = std::fopen(first.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) fail("cannot write the thumbnail");
    std::fclose(out);
  }
  {
    index::ConnectionGuard guard(*library);
    if (!guard->execute_batch("INSERT INTO folders(path, kind) VALUES ('/bench', 'library'); BEGIN;").ok())
      fail("cannot fill the library");
    for (std::size_t i = 1; i <= count; ++i) {
      if (!guard
               ->execute("INSERT INTO photos(id, folder_id, path, size, mtime, taken_at) VALUES (?1, 1, ?2, 1, 1, ?1)",
                         {static_cast<std::int64_t>(i), "/bench/" + std::to_string(i) + ".jpg"})
               .ok())
        fail("cannot fill the library");
      if (i > 1)
        std::filesystem::create_hard_link(first, image::thumb_path(dir / "thumbs", image::ThumbKind::View, i, 1, 1));
    }
    if (!guard->execute_batch("COMMIT;").ok()) fail("cannot fill the library");
  }

  // The model alone: the same views of the same picture, embedded by as many workers.
  auto decoded = image::decode_photo_scaled(first, 1600);
  if (!decoded.ok()) fail("cannot decode the thumbnail");
  const auto rgb = image::to_rgb8(std::move(*decoded));
  const auto views = analysis::make_focus_views(analysis::view_of(rgb));
  std::atomic<std::size_t> next{0};
  const auto model_start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
          for (const auto& view : views)
            if (!(*model)->embed_image(view.view()).ok()) fail("the model failed on a view");
      });
  }
  const double model_seconds = seconds_since(model_start);

  auto session = std::make_shared<app::FindSession>();
  app::FindRunContext context;
  context.library = library;
  context.search_model = [shared = std::shared_ptr<analysis::SearchModel>(*model)] { return shared; };
  context.thumbs_dir = dir / "thumbs";
  context.session = session;
  const auto run_start = Clock::now();
  auto result =
      app::run_find_search(context, app::FindPlan{{}, {}, {}, {}, std::string("a dog on a beach")}, std::nullopt);
  const double run_seconds = seconds_since(run_start);
  if (!result.ok()) fail("the run failed: " + result.error().detail());
  if (result->looked_at != count) fail("the run looked at " + std::to_string(result->looked_at) + " pictures");

  const double per_view = model_seconds / static_cast<double>(count * views.size());
  const double model_per_picture = model_seconds / static_cast<double>(count);
  const double run_per_picture = run_seconds / static_cast<double>(count);
  std::printf("find run: %zu pictures, %zu views each, %zu workers, %s in %s\n", count, views.size(), workers,
              test_model ? "the test model" : "the search model", model_folder.c_str());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf(
      "  (a sanitizer build: the run's own work and the model's picture preparation run several times slower"
      " than in a release build)\n");
#endif
  std::printf("  model alone: %.3f ms per view, %.3f ms per picture\n", per_view * 1e3, model_per_picture * 1e3);
  std::printf("  find run:    %.3f ms per picture (ratio %.3f; goal below 1.15)\n", run_per_picture * 1e3,
              run_per_picture / model_per_picture);
  std::printf("  the run's own work with %zu workers: %.3f ms per picture\n", workers,
              (run_per_picture - model_per_picture) * 1e3);

  // One thread, the same steps as a worker's, with the model's share taken out.
  const std::size_t timed = std::min<std::size_t>(count, 200);
  TimedModel timed_model{std::shared_ptr<analysis::SearchModel>(*model)};
  auto query = analysis::embed_find_query(timed_model, "a dog on a beach");
  auto contrasts = analysis::embed_tag_contrasts(timed_model, "a dog on a beach");
  if (!query.ok() || !contrasts.ok()) fail("cannot embed the description");
  double picture_seconds = 0, scoring_seconds = 0;
  for (std::size_t i = 1; i <= timed; ++i) {
    const index::PhotoRow row = [&] {
      index::PhotoRow r;
      r.id = static_cast<std::int64_t>(i);
      r.mtime = 1;
      r.size = 1;
      r.path = "/bench/" + std::to_string(i) + ".jpg";
      return r;
    }();
    const auto start = Clock::now();
    auto picture = app::find_view_picture(*library, dir / "thumbs", row);
    if (!picture.ok()) fail("cannot read the view thumbnail: " + picture.error().detail());
    const auto decoded_at = Clock::now();
    picture_seconds += std::chrono::duration<double>(decoded_at - start).count();
    if (!analysis::best_focus_view_score(timed_model, *query, *contrasts, analysis::view_of(*picture)).ok())
      fail("the model failed on a view");
    scoring_seconds += seconds_since(decoded_at);
  }
  const double model_one = timed_model.seconds();
  const double one_view_ms = model_one / static_cast<double>(timed_model.views()) * 1e3;
  const double picture_ms = picture_seconds / static_cast<double>(timed) * 1e3;
  const double views_ms = (scoring_seconds - model_one) / static_cast<double>(timed) * 1e3;
  const double own_ms = picture_ms + views_ms;
  std::printf("  on one thread over %zu pictures: the model %.3f ms per view; the run's own work %.3f ms per picture\n",
              timed, one_view_ms, own_ms);
  std::printf("    thumbnail and decoding %.3f ms, views and scoring %.3f ms\n", picture_ms, views_ms);
  const double model_ms = one_view_ms * static_cast<double>(views.size());
  std::printf("    against this model (%.3f ms per picture): the run adds %.1f%%\n", model_ms, own_ms / model_ms * 100);
  if (test_model) {
    const double stated = moxel::bench::env_or("MOXEL_FIND_VIEW_MS", 25);
    std::printf(
        "    estimate, not measured: against a model of %.0f ms per view (MOXEL_FIND_VIEW_MS), %.0f ms per picture,"
        " the run would add %.1f%% (ratio %.3f)\n",
        stated, stated * static_cast<double>(views.size()), own_ms / (stated * views.size()) * 100,
        1 + own_ms / (stated * views.size()));
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
