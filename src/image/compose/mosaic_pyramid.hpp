// The stored mosaic: `full.png` and a pyramid of 256 × 256 JPEG tiles (z/{z}/{x}/{y}.jpg) in the
// mosaic folder, replaced as a whole by each build; reading one tile; saving the mosaic as a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

inline constexpr std::uint32_t kPyramidTile = 256;
// The file inside the mosaic folder that describes the build whose files it holds.
inline constexpr const char* kMosaicRecordFile = "built.json";

struct PyramidInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
  std::uint32_t levels = 0;
  friend bool operator==(const PyramidInfo&, const PyramidInfo&) = default;
};

// 1 while the longer side fits a tile, one more for every halving (rounding up) until it does.
std::uint32_t pyramid_levels(std::uint32_t width, std::uint32_t height);

// Writes `<folder>.new` (full.png beside the levels, and the record `describe` gives once every
// file is written), then puts it in place of the folder. The previous folder is moved aside first
// and deleted only once the new one stands in its place, so a failure at any step leaves a whole
// mosaic there.
core::Result<PyramidInfo> write_tile_pyramid(const DecodedPicture& picture, const std::filesystem::path& mosaic_dir,
                                             std::uint32_t dpi,
                                             const std::function<std::string(const PyramidInfo&)>& describe = {});

// The tile file's bytes; none for any failure.
std::optional<std::string> read_mosaic_tile(const std::filesystem::path& mosaic_dir, std::uint32_t z, std::uint32_t x,
                                            std::uint32_t y);

// `full.png` into `target` (never replacing a file there) in the format of its extension: a PNG is copied
// byte for byte, the other formats decoded and written again at `dpi` and `quality`.
core::Status write_mosaic_file(const std::filesystem::path& mosaic_dir, const std::filesystem::path& target,
                               std::uint32_t dpi, std::uint8_t quality);

}  // namespace moxel::image
