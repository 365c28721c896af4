/*
 * Reads and decodes a picture file, reduces it to grey and measures how unevenly its inner pixels
 * differ from their neighbours: an even picture scores 0, one with strong edges scores high. A
 * file that cannot be scored gives 0 too, so a caller cannot tell it from an even picture.
 */
#include "image/sharpness.hpp"

#include <span>

#include "core/files.hpp"
#include "image/byte_source.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {

double sharpness_score(const DecodedPicture& picture) {
  if (picture.width < 3 || picture.height < 3) return 0.0;
  const DecodedPicture grey = to_grey8(picture);
  const std::size_t w = grey.width, h = grey.height;
  const std::uint8_t* g = grey.samples.data();
  double n = 0, sum = 0, sum_sq = 0;
  for (std::size_t y = 1; y + 1 < h; ++y) {
    const std::uint8_t* row = g + y * w;
    // Whole numbers keep the sums of a row exact: one value lies between -1020 and 1020, as 4 *
    // 255 less four zeros shows.
    std::int64_t row_sum = 0, row_sq = 0;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const int l = 4 * row[x] - row[x - 1] - row[x + 1] - row[x - w] - row[x + w];
      row_sum += l;
      row_sq += std::int64_t{l} * l;
    }
    sum += static_cast<double>(row_sum);
    sum_sq += static_cast<double>(row_sq);
    n += static_cast<double>(w - 2);
  }
  const double mean = sum / n;
  // Mean of the squares less the square of the mean: values 0 and 4 give 8 - 4 = 4.
  return sum_sq / n - mean * mean;
}

double sharpness_of_file(const std::filesystem::path& path) {
  const ImageFormat format = format_from_extension(path);
  if (format == ImageFormat::Unknown) return 0.0;
  // A file larger than any picture the decoders take is not read into memory to be refused.
  if (auto source = open_file_source(path); !source || (*source)->size() > kMaxPictureBytes) return 0.0;
  auto bytes = core::read_file_bytes(path);
  if (!bytes) return 0.0;
  auto picture =
      decode_image_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), format);
  if (!picture) return 0.0;
  return sharpness_score(*picture);
}

}  // namespace moxel::image
