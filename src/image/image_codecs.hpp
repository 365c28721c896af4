// The codec libraries behind one narrow interface, for the decoding, probing and encoding files of
// this module. No library header is included here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

class ByteSource;

enum class ImageFormat : std::uint8_t { Unknown, Jpeg, Png, Gif, Tiff, Webp };

using Size2 = std::pair<std::uint32_t, std::uint32_t>;

// Decoders refuse a picture that would need more memory than this.
inline constexpr std::uint64_t kMaxPictureBytes = 512ull << 20;

ImageFormat format_from_extension(const std::filesystem::path& path);
ImageFormat format_from_content(std::span<const std::uint8_t> head);

// A full decode of bytes in the given format; Image with the decoder's text on failure.
core::Result<DecodedPicture> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format);

// The width and height from the headers only; nothing when they cannot be read.
std::optional<Size2> image_dimensions(std::span<const std::uint8_t> bytes, ImageFormat format);

// How much of a file's start holds the headers of PNG, GIF and WebP.
inline constexpr std::size_t kHeadBytes = std::size_t{64} * 1024;
// The same from a file or other source, reading only the headers: a TIFF's where its directory
// says they lie, the others' from the first kHeadBytes.
std::optional<Size2> source_dimensions(const ByteSource& source, ImageFormat format);
// A TIFF decoded from a source that is read as the decoder asks, never copied whole.
core::Result<DecodedPicture> decode_tiff_source(const ByteSource& source);

// JPEG from a FILE* or from memory.
struct JpegInput {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> bytes;
};
// The smallest of 1/8, 1/4, 1/2 whose scaled width or height reaches the request, as eighths (8: full).
unsigned jpeg_scale_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t request);
// Reduced decode to 8-bit grey or RGB; nothing on any failure or for other sample kinds. With
// `reuse`, the samples go into the memory of that vector, which the picture takes.
std::optional<DecodedPicture> decode_jpeg_reduced(const JpegInput& input, std::uint32_t min_side,
                                                  std::vector<std::uint8_t>* reuse = nullptr);
core::Result<DecodedPicture> decode_jpeg_full(const JpegInput& input);
std::optional<Size2> jpeg_header_size(const JpegInput& input);

// Encodes 8-bit grey or RGB (other layouts are converted to RGB first).
core::Result<std::vector<std::uint8_t>> encode_jpeg_memory(const DecodedPicture& picture, int quality);
// Writes to an open file; the error text is the encoder's or the writer's.
core::Status encode_jpeg_file(const DecodedPicture& picture, int quality, std::FILE* out);

}  // namespace moxel::image
