// Sharpness: the variance of the four-neighbour Laplacian of a picture's grey image.
#pragma once

#include <filesystem>

#include "image/decoded_picture.hpp"

namespace moxel::image {

// The format by the extension alone, full size, no orientation; 0 on any failure.
double sharpness_of_file(const std::filesystem::path& path);
// 0 when either side is below 3. Unchanged by quarter turns and mirroring.
double sharpness_score(const DecodedPicture& picture);

}  // namespace moxel::image
