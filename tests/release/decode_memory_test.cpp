// A photo's pixels, with the allocator as the program sets it at its start, in a build without
// the sanitizers (which bring an allocator of their own): decoded for analysis into the memory of
// the last photo, they fault in no fresh pages, where a picture of a megabyte or more made afresh
// is mapped and faulted in anew each time.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "core/idle_memory.hpp"
#include "image/decoded_picture.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "support/page_faults.hpp"

namespace moxel::image {
namespace {

using test_support::faults_of_this_thread;
using test_support::kSanitized;

TEST(DecodeMemory, PhotosDecodedIntoTheLastOnesMemoryFaultInNoFreshPages) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
  core::hand_back_large_frees();
  constexpr std::uint32_t kWidth = 800, kHeight = 600;
  DecodedPicture picture{kWidth, kHeight, PixelLayout::Rgb8, {}};
  picture.samples.resize(std::size_t{kWidth} * kHeight * 3);
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = encode_jpeg_memory(picture, 90);
  ASSERT_TRUE(jpeg.ok());
  constexpr int kPhotos = 10;
  constexpr long kPagesOfOnePicture = std::size_t{kWidth} * kHeight * 3 / 4096;
  long after_first = 0;
  long at_end = 0;
  // A thread of its own, as an analysis worker is.
  std::thread worker([&] {
    std::vector<std::uint8_t> spare;
    for (int photo = 0; photo < kPhotos; ++photo) {
      auto decoded = decode_for_analysis("photo.jpg", *jpeg, kHeight, &spare);
      ASSERT_TRUE(decoded.ok());
      ASSERT_EQ(decoded->width, kWidth);
      spare = std::move(decoded->samples);
      if (photo == 0) after_first = faults_of_this_thread();
    }
    at_end = faults_of_this_thread();
  });
  worker.join();
  EXPECT_LT(at_end - after_first, kPagesOfOnePicture / 4) << "page faults over " << kPhotos - 1 << " more photos";
}

}  // namespace
}  // namespace moxel::image
