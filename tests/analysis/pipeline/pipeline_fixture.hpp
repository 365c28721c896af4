// A real library in a fresh folder, small real JPEGs written into it, a clock the test moves,
// and stand-ins for the models.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../temp_folder.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "image/jpeg_copies.hpp"
#include "index/library_db.hpp"
#include "index/library_folders.hpp"
#include "index/sqlite.hpp"
#include "support/made_once.hpp"
#include "support/library_folders.hpp"

namespace moxel::analysis::testing {

// A clock that only moves when told.
class ManualClock {
 public:
  // The offset is atomic, so a thread of the pipeline can read the time while the test moves it.
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::milliseconds(offset_ms_.load()); }
  void advance(std::chrono::milliseconds step) { offset_ms_ += step.count(); }
  // The returned function keeps a pointer to this clock, not a copy, so the clock has to outlive
  // whatever holds the function.
  PipelineClock as_pipeline_clock() {
    return [this] { return now(); };
  }

 private:
  // The real clock is read once, at construction; from then on time passes through advance()
  // alone.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
};

// Every pixel different, so that two pictures of different sizes never share their bytes.
inline image::DecodedPicture gradient(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  image::DecodedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.layout = image::PixelLayout::Rgb8;
  // Widening to size_t before the multiplication keeps it from wrapping at 32 bits.
  picture.samples.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows lie one after another without padding, three bytes to a pixel: at width 4, the pixel
      // x=1, y=2 starts at (2 * 4 + 1) * 3 = 27.
      auto* p = &picture.samples[(std::size_t{y} * width + x) * 3];
      // The cast keeps the low eight bits, so x = 40 with seed 0 gives 280 - 256 = 24. The seed
      // shifts this channel alone, which is enough to make two pictures of one size differ.
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x + y);
    }
  return picture;
}

// An existing file is replaced whole, so a test can change a picture by writing it again. The
// folder must exist, since a stream creates none.
inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_jpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::uint8_t seed = 0) {
  auto encoded = image::encode_jpeg(gradient(width, height, seed));
  // A failed assertion returns from this helper, before the result is dereferenced, and not from
  // the calling test. Such assertions also need a function that returns void.
  ASSERT_TRUE(encoded.ok());
  write_file(path, *encoded);
}

// A 2 s clip of one colour, made with the ffmpeg tool once per build.
inline void write_clip(const std::filesystem::path& path) {
  // The maker writes clip.mp4 into the folder it is handed, and the copy below reads it from the
  // folder that comes back. At 10 frames a second for 2 s the clip has 20 frames.
  const auto made = test_support::made_once("red-clip", [](const std::filesystem::path& folder) {
    ASSERT_TRUE(
        test_support::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=red:s=64x48:r=10:d=2", "-c:v", "mpeg4", (folder / "clip.mp4").string()}));
  });
  std::error_code error;
  // The form with an error code turns a failed copy into a test failure with its message instead
  // of an exception.
  std::filesystem::copy_file(made / "clip.mp4", path, std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << error.message();
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(pictures());
    // The database lies beside the pictures folder, not in it, so it is not among the files of the
    // library folder.
    auto opened = index::open_library_db((dir_.path() / "moxel.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().detail();
    library_ = std::make_shared<index::LibraryDb>(std::move(opened).value());
    auto folder = test_support::add_library_folder(*library_, pictures().string());
    ASSERT_TRUE(folder.ok()) << folder.error().detail();
    folder_id_ = *folder;
  }

  std::filesystem::path pictures() const { return dir_.path() / "pictures"; }
  std::filesystem::path thumbs() const { return dir_.path() / "thumbs"; }

  PipelineConfig config() {
    // The flag is read at every call, so a test can change scanning_ after the pipeline was built.
    // The function holds the fixture's pointer, as the clock does, so a pipeline must not outlive
    // its test.
    PipelineConfig config = pipeline_config_new(thumbs(), library_, [this] { return scanning_.load(); });
    config.workers = 2;
    config.now = clock_.as_pipeline_clock();
    return config;
  }
  // Each call builds another pipeline over the same library, thumbnail folder and clock.
  std::shared_ptr<AnalysisPipeline> make_pipeline() { return std::make_shared<AnalysisPipeline>(config()); }

  // A job for a file of the test's folder, with its real size.
  AnalysisJob job(const std::string& name, std::int64_t mtime = 1'700'000'000'000, bool known = false) {
    const auto path = pictures() / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A missing file gets size 0: on an error file_size returns the largest value of its type,
    // which must not reach the job.
    return AnalysisJob{path.string(), folder_id_, ec ? 0 : size, mtime, known, core::MediaKind::Photo};
  }

  std::int64_t value(const std::string& sql) {
    index::ConnectionGuard guard(*library_);
    auto result = index::query_optional_i64(guard.connection(), sql);
    EXPECT_TRUE(result.ok()) << sql;
    // A query without a value gives -1 as a failed one does, but the failed one also marks the
    // test as failed.
    return result.ok() ? result->value_or(-1) : -1;
  }
  std::optional<std::string> text(const std::string& sql) {
    index::ConnectionGuard guard(*library_);
    auto stmt = guard->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    auto row = stmt->step();
    // A failed step and a missing row both read as no text, and so does a failed read below.
    if (!row.ok() || !*row) return std::nullopt;
    auto read = stmt->read_opt_text(0);
    return read.ok() ? *read : std::nullopt;
  }

  // Members are destroyed in reverse order, so the folder, declared first, goes after the fixture
  // has let go of the library inside it.
  TempFolder dir_;
  std::shared_ptr<index::LibraryDb> library_;
  std::int64_t folder_id_ = 0;
  std::atomic<bool> scanning_{false};
  ManualClock clock_;
};

// A search model that answers from a script: a vector, or an error.
class FakeSearchModel : public SearchModel {
 public:
  explicit FakeSearchModel(bool fails = false) : fails_(fails) {}
  core::Result<ClipEmbedding> embed_image(const RasterView& picture) override {
    // More than one worker may ask at the same time, and the list of sizes is shared between them.
    std::lock_guard lock(mutex_);
    // Noted before the failure is returned, so a test can count the attempts of a broken model
    // too.
    sizes.emplace_back(picture.width, picture.height);
    if (fails_) return core::CoreError::invalid("the vision model broke");
    return ClipEmbedding{1.0f, 0.0f};
  }
  core::Result<ClipEmbedding> embed_text(std::string_view) override {
    return core::CoreError::invalid("no text model here");
  }
  std::string_view version() const override { return "clip-test"; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }

  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;

 private:
  bool fails_;
};

// Face models that find `found` faces and fail to describe the one at `failing` (if any).
class FakeFaceModels : public FaceAnalyzer {
 public:
  FakeFaceModels(std::size_t found, std::optional<std::size_t> failing) : found_(found), failing_(failing) {}
  core::Result<std::vector<FaceDetection>> detect(const RasterView&) override {
    std::vector<FaceDetection> faces(found_);
    // The x position doubles as the face's number: the third face gets 0.2.
    for (std::size_t i = 0; i < found_; ++i) faces[i].x = 0.1f * static_cast<float>(i);
    return faces;
  }
  core::Result<FaceEmbedding> embed(const RasterView&, const FaceDetection& face) override {
    // Exact comparison of floats works here because both sides come from the same multiplication.
    // A number not below found_ matches no detected face.
    if (failing_ && face.x == 0.1f * static_cast<float>(*failing_)) return core::CoreError::invalid("cannot align");
    // The description carries the face's x, so a stored one can be traced back to its face.
    return FaceEmbedding{face.x};
  }
  std::string_view version() const override { return "faces-test"; }
  std::size_t session_count() const override { return 1; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pools() override {}

 private:
  std::size_t found_;
  std::optional<std::size_t> failing_;
};

}  // namespace moxel::analysis::testing
