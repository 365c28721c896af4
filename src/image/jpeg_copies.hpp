// JPEG bytes and files made from photos and pictures for other features (export, e-mail, sharing,
// the desktop picture, face crops of video frames).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

// Quality 85, RGB. With `shrink`, fitted within longest_side × longest_side by Lanczos3. Every
// failure is the Invalid sentence naming the file.
core::Result<std::vector<std::uint8_t>> photo_to_jpeg(const std::filesystem::path& photo_path, bool shrink,
                                                      std::uint32_t longest_side);
// The same of a photo file the caller has opened and checked, read through `photo` alone; `name`
// tells its kind and is the one the sentence names.
core::Result<std::vector<std::uint8_t>> photo_to_jpeg(const core::FileHandle& photo, const std::filesystem::path& name,
                                                      bool shrink, std::uint32_t longest_side);
// Decoded at a reduced scale, shrunk by area averaging to fit, written through a temporary file and
// renamed over the destination. Quality is clamped to 1…100.
core::Status write_resized_jpeg(const std::filesystem::path& photo_path, const std::filesystem::path& destination,
                                std::uint32_t longest_side, std::uint8_t quality);
core::Status write_resized_jpeg(const core::FileHandle& photo, const std::filesystem::path& name,
                                const std::filesystem::path& destination, std::uint32_t longest_side,
                                std::uint8_t quality);
// Quality 90, into memory; the error is the encoder's text.
core::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedPicture& picture);
core::Result<std::vector<std::uint8_t>> encode_jpeg(const DecodedPicture& picture, int quality);

}  // namespace moxel::image
