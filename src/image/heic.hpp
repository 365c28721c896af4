// HEIC and HEIF files through libheif, kept behind this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

// An open libheif context; released when the last owner drops it. In-memory contexts refer to the
// caller's bytes, which must outlive them.
class HeifFile {
 public:
  struct State;
  explicit HeifFile(std::shared_ptr<State> state) : state_(std::move(state)) {}
  State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

core::Result<HeifFile> open_heif_file(const std::filesystem::path& path);
// The file the caller has opened (and checked), reached through its descriptor, never by its name.
core::Result<HeifFile> open_heif_file(const core::FileHandle& file);
core::Result<HeifFile> open_heif_bytes(std::span<const std::uint8_t> bytes);
// The primary image as 8-bit RGB, the container's rotation and mirroring applied.
core::Result<DecodedPicture> decode_heif_primary(const HeifFile& file);
// The primary image's displayed size; nothing on any failure.
std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(const std::filesystem::path& path);
std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(const core::FileHandle& file);
std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(std::span<const std::uint8_t> bytes);

// The TIFF block of the primary image's EXIF metadata, without its offset prefix.
std::optional<std::vector<std::uint8_t>> heif_exif_block(const std::filesystem::path& path);
std::optional<std::vector<std::uint8_t>> heif_exif_block(const core::FileHandle& file);
std::optional<std::vector<std::uint8_t>> heif_exif_block(std::span<const std::uint8_t> bytes);

}  // namespace moxel::image
