// The face detector's input, with the allocator as the program sets it at its start, in a build
// without the sanitizers (which bring an allocator of their own): an analysis worker fills it for
// each photo in the pages it used for the last, rather than faulting in a fresh tensor each time.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "analysis/face_models.hpp"
#include "analysis/onnx_runtime.hpp"
#include "core/idle_memory.hpp"
#include "support/page_faults.hpp"

namespace moxel::analysis {
namespace {

using test_support::faults_of_this_thread;
using test_support::kSanitized;

TEST(FaceDetectorMemory, AWorkersPhotosReuseTheDetectorsInputPages) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
  if (!onnxruntime_version().ok()) GTEST_SKIP() << "no ONNX runtime";
  core::hand_back_large_frees();
  auto models = load_face_models(std::filesystem::path(MOXEL_TEST_MODELS) / "faces");
  ASSERT_TRUE(models.ok()) << core::error_display(models.error());
  constexpr std::uint32_t kWidth = 800, kHeight = 600;
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3, 120);
  const RasterView picture{kWidth, kHeight, std::size_t{kWidth} * 3, pixels.data()};
  constexpr int kPhotos = 10;
  // The tensor alone is 3 × 640 × 640 floats.
  constexpr long kPagesOfOneTensor = 3L * 640 * 640 * sizeof(float) / 4096;
  long after_first = 0;
  long at_end = 0;
  // A thread of its own, as an analysis worker is.
  std::thread worker([&] {
    for (int photo = 0; photo < kPhotos; ++photo) {
      ASSERT_TRUE((*models)->detect(picture).ok());
      if (photo == 0) after_first = faults_of_this_thread();
    }
    at_end = faults_of_this_thread();
  });
  worker.join();
  EXPECT_LT(at_end - after_first, kPagesOfOneTensor) << "page faults over " << kPhotos - 1 << " more photos";
}

}  // namespace
}  // namespace moxel::analysis
