// The allocator as the program sets it at its start, in a build without the sanitizers (which
// bring an allocator of their own): one photo's analysis buffers, freed and taken again for the
// next photo, come back from the worker's heap without the system faulting in fresh pages.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/idle_memory.hpp"

namespace moxel {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long faults_of_this_thread() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST(AllocatorSettings, APhotosAnalysisBuffersAreReusedByTheNextPhotoWithoutFreshPages) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
  core::hand_back_large_frees();
  constexpr int kPhotos = 20;
  constexpr std::size_t kPage = 4096;
  // The detector's input tensor (3 × 640 × 640 floats) and an 800 × 600 decoded picture.
  constexpr std::size_t kTensorFloats = std::size_t{3} * 640 * 640;
  constexpr std::size_t kPictureBytes = std::size_t{800} * 600 * 3;
  constexpr long kPagesOfOnePhoto = static_cast<long>((kTensorFloats * sizeof(float) + kPictureBytes) / kPage);
  long after_first = 0;
  long at_end = 0;
  // A thread of its own, as an analysis worker is, with its own share of the heaps.
  std::thread worker([&] {
    for (int photo = 0; photo < kPhotos; ++photo) {
      std::vector<float> tensor(kTensorFloats, 1.0f);
      std::vector<std::uint8_t> picture(kPictureBytes, 1);
      if (photo == 0) after_first = faults_of_this_thread();
      ASSERT_EQ(tensor.back() + picture.back(), 2.0f);
    }
    at_end = faults_of_this_thread();
  });
  worker.join();
  // Faulting each photo's pages in afresh would cost about kPagesOfOnePhoto a photo.
  EXPECT_LT(at_end - after_first, kPagesOfOnePhoto) << "faults over " << kPhotos - 1 << " more photos";
}

}  // namespace
}  // namespace moxel
