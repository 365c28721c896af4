// Small pictures and files made by the tests themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/decoded_picture.hpp"
#include "support/made_once.hpp"
#include "support/temp_folder.hpp"

namespace moxel::image::testing {

using test_support::TempFolder;

// A picture whose every pixel differs from its neighbours (x, y and channel coded in the samples).
DecodedPicture gradient_rgb(std::uint32_t width, std::uint32_t height);
DecodedPicture flat_rgb(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The RGB pixel at (x, y) of a three-channel picture.
inline std::array<std::uint8_t, 3> pixel(const DecodedPicture& picture, std::uint32_t x, std::uint32_t y = 0) {
  const std::uint8_t* p = picture.samples.data() + (std::size_t{y} * picture.width + x) * 3;
  return {p[0], p[1], p[2]};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
// A JPEG of the picture at quality 90.
void write_jpeg(const std::filesystem::path& path, const DecodedPicture& picture);

using test_support::made_once;
using test_support::run_tool;

// `ffmpeg -f lavfi -i <source> -frames:v 1 [extra…] <out>`.
bool ffmpeg_picture(const std::string& source, const std::vector<std::string>& extra, const std::filesystem::path& out);
bool exiftool_set(const std::filesystem::path& file, const std::vector<std::string>& assignments);
// The values exiftool reads for the tags (`-s3 -n`, as numbers), one a line, "" when it fails.
std::string exiftool_read(const std::filesystem::path& file, const std::vector<std::string>& tags);

}  // namespace moxel::image::testing
