// A decoded picture and a recipe into the edited picture: 8-bit RGB, turned, mirrored, cropped and
// colour-adjusted. Pure: the same recipe on the same picture always gives the same pixels, so a
// preview and a saved copy differ only in the size of the picture that goes in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"
#include "image/edits/recipe.hpp"

namespace moxel::image {

using ChannelTable = std::array<std::uint8_t, 256>;

// Red, green and blue tables for the gains (red, green, blue) and the recipe's brightness and contrast.
std::array<ChannelTable, 3> build_channel_luts(const std::array<float, 3>& gains, const Recipe& recipe);

// The picture must be at least 1 × 1.
DecodedPicture apply_recipe(const DecodedPicture& picture, const Recipe& recipe);

// Full-size decode (orientation applied) of the photo file the caller opened, read through `photo`
// alone (`photo_path` tells its kind), then `apply_recipe`.
core::Result<DecodedPicture> render_edit(const core::FileHandle& photo, const std::filesystem::path& photo_path,
                                         const Recipe& recipe);

// Image "{path} has no picture in it."
core::CoreError no_picture_error(const std::filesystem::path& photo_path);

}  // namespace moxel::image
