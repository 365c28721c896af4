// The pipeline as set-up starts it: the library's duplicate keys and people store are plugged in,
// so analysed photos end up keyed, marked and with their faces stored.
#include "app/models/pipeline_setup.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "image/jpeg_copies.hpp"
#include "index/library_folders.hpp"
#include "index/sqlite.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

// Starts the pipeline on a temporary library, feeds it a photo and then a byte-for-byte copy of
// it, and checks by SQL what was written. The face models are replaced by a fixed pair of faces,
// so the number of stored rows is known in advance. The first photo must be through its face scan
// before the copy is queued, which settles which of the two is marked as the duplicate. Events are
// dropped; the test follows progress through a status listener and the database.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// Finds two faces in every picture, each described by its own unit vector.
class TwoFaces final : public analysis::FaceAnalyzer {
 public:
  core::Result<std::vector<analysis::FaceDetection>> detect(const analysis::RasterView&) override {
    std::vector<analysis::FaceDetection> faces(2);
    for (std::size_t i = 0; i < faces.size(); ++i) {
      // The faces start at x 0.1 and 0.5 and are 0.3 wide, so the first ends at 0.4 and the boxes
      // do not overlap.
      faces[i].x = 0.1f + 0.4f * static_cast<float>(i);
      faces[i].y = faces[i].w = faces[i].h = 0.3f;
      faces[i].score = 0.9f;
    }
    return faces;
  }
  core::Result<analysis::FaceEmbedding> embed(const analysis::RasterView&,
                                              const analysis::FaceDetection& face) override {
    analysis::FaceEmbedding vector(128, 0.0f);
    // The limit 0.3 lies between the two x values that detect() gives, so the first face gets axis
    // 0 and the second axis 1. Their dot product is 0, so they do not look alike.
    vector[face.x < 0.3f ? 0 : 1] = 1.0f;
    return vector;
  }
  // The test waits for a face_scans row with this very text, so the two must change together.
  std::string_view version() const override { return "faces-test"; }
  std::size_t session_count() const override { return 1; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pools() override {}
};

image::DecodedPicture gradient(std::uint32_t width, std::uint32_t height) {
  image::DecodedPicture picture;
  picture.width = width;
  picture.height = height;
  picture.layout = image::PixelLayout::Rgb8;
  // Widening the width first makes the whole product a std::size_t one, not a 32-bit one.
  picture.samples.resize(std::size_t{width} * height * 3);
  // The cast wraps at 256, so sample 37 is 259 - 256 = 3; the picture has detail instead of one
  // flat colour.
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(i * 7);
  return picture;
}

class PipelineSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "pictures");
    auto db = index::open_library_db((root_ / "moxel.db").string());
    ASSERT_TRUE(db.ok()) << db.error().detail();
    library_ = std::make_shared<index::LibraryDb>(std::move(db).value());
    auto folder = test_support::add_library_folder(*library_, (root_ / "pictures").string());
    ASSERT_TRUE(folder.ok());
    folder_id_ = *folder;
  }

  // The file must already be on disk, because fs::file_size throws for a missing one.
  index::AnalysisJob job(const std::string& name, std::int64_t mtime) {
    const fs::path path = root_ / "pictures" / name;
    return {path.string(), folder_id_, fs::file_size(path), mtime, false, core::MediaKind::Photo};
  }
  std::int64_t value(const std::string& sql) {
    index::ConnectionGuard guard(*library_);
    auto result = index::query_optional_i64(guard.connection(), sql);
    EXPECT_TRUE(result.ok()) << sql;
    // A failed query and an empty result both give -1, which no expected count equals.
    return result.ok() ? result->value_or(-1) : -1;
  }

  // root_ is initialised from temp_, so temp_ has to stay declared before it.
  test_support::TempFolder temp_{"pipeline-setup"};
  fs::path root_ = temp_.path();
  std::shared_ptr<index::LibraryDb> library_;
  std::int64_t folder_id_ = 0;
};

TEST_F(PipelineSetupTest, CopiesAreMarkedAndFacesStored) {
  auto encoded = image::encode_jpeg(gradient(96, 64));
  ASSERT_TRUE(encoded.ok());
  // The unnamed stream closes at the end of this statement, so the file is complete when it is
  // copied below.
  std::ofstream(root_ / "pictures" / "a.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
  fs::copy_file(root_ / "pictures" / "a.jpg", root_ / "pictures" / "a-copy.jpg");

  auto handle = start_pipeline(root_ / "thumbs", library_, std::make_shared<std::atomic<bool>>(false),
                               std::make_shared<NullSink>(),
                               std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 0));
  // Set before the first job is queued, so that photo is scanned with these faces.
  handle->pipeline()->set_face_models(std::make_shared<TwoFaces>());
  std::mutex mutex;
  std::condition_variable changed;
  handle->pipeline()->add_status_listener([&] { changed.notify_all(); });
  // The bound only keeps a broken pipeline from hanging the test run.
  const auto wait_until = [&](const std::string& sql, std::int64_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return value(sql) == count; });
  };
  handle->pipeline()->enqueue_analysis_jobs({job("a.jpg", 1'700'000'000'000)});
  wait_until("SELECT COUNT(*) FROM face_scans WHERE version = 'faces-test'", 1);
  handle->pipeline()->enqueue_analysis_jobs({job("a-copy.jpg", 1'700'000'000'000)});
  wait_until("SELECT COUNT(*) FROM photos WHERE hash IS NOT NULL", 2);
  handle->stop_analysis_pipeline();

  EXPECT_EQ(value("SELECT COUNT(*) FROM photos WHERE dup = 1"), 1);
  EXPECT_EQ(value("SELECT dup FROM photos WHERE path LIKE '%a-copy.jpg'"), 1);
  // The kept copy's two faces are stored; the copy is not analysed.
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces f JOIN photos p ON p.id = f.photo_id WHERE p.path LIKE '%a.jpg'"), 2);
  // With two faces on a.jpg and two in all, the copy has none.
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces"), 2);
}

}  // namespace
}  // namespace moxel::app
