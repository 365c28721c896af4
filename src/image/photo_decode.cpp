/*
 * Turns photos, given by path, open handle or bytes, into upright pixels. The path overloads open
 * the file through open_local_photo and pass the handle and its local name to the handle
 * overloads, so both share one decoding route. There the extension picks out HEIC, and other files
 * are told by their content first and their extension second. JPEGs wanted at a smaller size try a
 * reduced decode and fall back to the full one. Outside the HEIC route, which returns its
 * decoder's picture as it comes, apply_orientation is the last step.
 */
#include "image/photo_decode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/cloud_refs.hpp"
#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "image/byte_source.hpp"
#include "image/exif.hpp"
#include "image/heic.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// Empty when the path has no file name, the name has no extension, or the extension is not valid
// UTF-8; the kind tests below then answer false.
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto name = core::path_file_name(path.native());
  if (!name) return std::nullopt;
  auto ext = core::file_name_extension(*name);
  if (!ext || !core::is_valid_utf8(*ext)) return std::nullopt;
  return core::to_lower_ascii(*ext);
}

struct FileCloser {
  std::FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

core::Result<std::FILE*> open_buffered(const core::FileHandle& file) { return file_stream(file, kReadBuffer); }

// Appends the rest of the stream to the bytes already taken from it, so the result is the whole
// file. A short read ends the loop and may mean end of file or failure, which ferror tells apart
// afterwards.
core::Result<std::vector<std::uint8_t>> read_rest(std::FILE* file, std::vector<std::uint8_t> bytes) {
  std::uint8_t chunk[kReadBuffer];
  for (;;) {
    std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
    // Tested after each full chunk, so the buffer outgrows 2 GiB by no more than one chunk before
    // the read is given up.
    if (bytes.size() > (std::size_t{2} << 30)) return core::CoreError::image("the file is too large to decode");
  }
  // errno may be unset after a failed stream read; EIO keeps the failure from turning into error
  // code 0.
  if (std::ferror(file)) return core::core_error_from_errno(errno ? errno : EIO);
  return bytes;
}

// The image decoder on a local file, its orientation applied: the content's format where it is
// recognisable, else the extension's. Other formats' orientation comes from the bytes already read.
core::Result<DecodedPicture> decode_with_image_decoder(const core::FileHandle& checked,
                                                       const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(std::unique_ptr<ByteSource> source, file_source(checked));
  // Sixteen bytes cover the longest signature format_from_content checks, which is 12 for WebP; a
  // smaller file gives what it has.
  std::vector<std::uint8_t> sniff =
      source->read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), 16)));
  ImageFormat sniffed = format_from_content(sniff);
  if (sniffed == ImageFormat::Unknown) sniffed = format_from_extension(path);
  // A TIFF is read strip by strip as the decoder asks; the other formats are read whole, so their
  // headers must first promise a picture within the decoders' limit, and the file must be no
  // larger than such a picture could need.
  if (sniffed == ImageFormat::Tiff) {
    auto picture = decode_tiff_source(*source);
    if (!picture) return picture;
    return apply_orientation(std::move(picture).value(), exif_orientation(checked));
  }
  if (sniffed != ImageFormat::Jpeg) {
    if (source->size() > kMaxPictureBytes) return core::CoreError::image("the file is too large to decode");
    // Four bytes a pixel: the most any of these decoders gives.
    if (auto size = source_dimensions(*source, sniffed);
        size && std::uint64_t{size->first} * size->second * 4 > kMaxPictureBytes)
      return core::CoreError::image("the picture would need more than 512 MiB of memory");
  }
  source.reset();
  MOXEL_ASSIGN_OR_RETURN(std::FILE * opened, open_buffered(checked));
  FileCloser file{opened};
  std::vector<std::uint8_t> head(16);
  std::size_t got = std::fread(head.data(), 1, head.size(), file.file);
  if (got < head.size() && std::ferror(file.file)) return core::core_error_from_errno(errno ? errno : EIO);
  // Drops the zero filling of a file shorter than 16 bytes, which would otherwise be decoded as
  // part of its content.
  head.resize(got);
  ImageFormat format = format_from_content(head);
  if (format == ImageFormat::Unknown) format = format_from_extension(path);
  if (format == ImageFormat::Jpeg) {
    // The sniff consumed the first 16 bytes, and the JPEG decoder must see the stream from its
    // start marker.
    std::rewind(file.file);
    auto picture = decode_jpeg_full(JpegInput{file.file, {}});
    if (!picture) return picture;
    return apply_orientation(std::move(picture).value(), exif_orientation(checked));
  }
  // Continues after `head` without rewinding, so those bytes must be handed over or the file would
  // lack its beginning.
  auto bytes = read_rest(file.file, std::move(head));
  if (!bytes) return std::move(bytes).error();
  auto picture = decode_image_bytes(*bytes, format);
  if (!picture) return picture;
  return apply_orientation(std::move(picture).value(), exif_orientation_of_bytes(*bytes));
}

core::Result<DecodedPicture> decode_heic_file(const core::FileHandle& checked) {
  auto file = open_heif_file(checked);
  if (!file) return std::move(file).error();
  return decode_heif_primary(*file);
}

// `source_of` maps an output position to the input pixel it comes from, not the other way round,
// so each output pixel is written exactly once. Pixels are copied as blocks of bytes, which works
// for every layout. Nothing is bounds-checked: the mapping must stay inside `in`.
template <class PixelOp>
DecodedPicture remap(const DecodedPicture& in, std::uint32_t out_w, std::uint32_t out_h, PixelOp source_of) {
  DecodedPicture out{out_w, out_h, in.layout, {}};
  const std::size_t bpp = bytes_per_pixel(in.layout);
  out.samples.resize(std::size_t{out_w} * out_h * bpp);
  const std::size_t in_row = in.row_bytes();
  std::uint8_t* o = out.samples.data();
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t x = 0; x < out_w; ++x, o += bpp) {
      auto [sx, sy] = source_of(x, y);
      std::memcpy(o, in.samples.data() + std::size_t(sy) * in_row + std::size_t(sx) * bpp, bpp);
    }
  }
  return out;
}

}  // namespace

bool is_heic_path(const std::filesystem::path& path) {
  auto ext = lower_extension(path);
  return ext && (*ext == "heic" || *ext == "heif");
}

// Narrower than format_from_extension, which also takes "jpe" and "jfif"; files with those endings
// still decode as JPEG, but at full size only.
bool is_jpeg_path(const std::filesystem::path& path) {
  auto ext = lower_extension(path);
  return ext && (*ext == "jpg" || *ext == "jpeg");
}

core::Result<DecodedPicture> decode_picture_bytes(std::span<const std::uint8_t> bytes) {
  return decode_image_bytes(bytes, format_from_content(bytes));
}

DecodedPicture apply_orientation(DecodedPicture picture, int orientation) {
  if (orientation < 2 || orientation > 8) return picture;
  const std::uint32_t w = picture.width, h = picture.height;
  // remap reads without checks, so a picture with fewer samples than its size promises is returned
  // unturned.
  if (w == 0 || h == 0 || picture.samples.size() < picture.row_bytes() * h) return picture;
  switch (orientation) {
    case 2: return remap(picture, w, h, [&](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - x, y}; });
    case 3:
      return remap(picture, w, h, [&](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - x, h - 1 - y}; });
    case 4: return remap(picture, w, h, [&](std::uint32_t x, std::uint32_t y) { return std::pair{x, h - 1 - y}; });
    // Output is h wide and w tall for the quarter turns; (x, y) are output coordinates.
    case 5: return remap(picture, h, w, [&](std::uint32_t x, std::uint32_t y) { return std::pair{y, x}; });
    // A quarter turn clockwise. For a 4 × 3 picture the output is 3 × 4, and its top left pixel
    // (0, 0) comes from (0, 2), the bottom left of the input.
    case 6: return remap(picture, h, w, [&](std::uint32_t x, std::uint32_t y) { return std::pair{y, h - 1 - x}; });
    case 7:
      return remap(picture, h, w, [&](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - y, h - 1 - x}; });
    // Orientation 8, a quarter turn anticlockwise: with a 4 × 3 input, output (0, 0) comes from
    // (3, 0), the top right.
    default: return remap(picture, h, w, [&](std::uint32_t x, std::uint32_t y) { return std::pair{w - 1 - y, x}; });
  }
}

// The returned name is that of the local file, which can differ from `path` for a cloud item, and
// later kind tests must use it.
core::Result<OpenedPhoto> open_local_photo(const std::filesystem::path& path, bool want_original) {
  MOXEL_ASSIGN_OR_RETURN(std::string local, core::fetch_cloud_item(path.string(), want_original));
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle file, core::open_library_file(local));
  return OpenedPhoto{std::move(file), std::filesystem::path(std::move(local))};
}

core::Result<DecodedPicture> decode_photo(const std::filesystem::path& path) {
  MOXEL_ASSIGN_OR_RETURN(OpenedPhoto photo, open_local_photo(path, true));
  return decode_photo(photo.file, photo.local);
}

core::Result<DecodedPicture> decode_photo_scaled(const std::filesystem::path& path, std::uint32_t min_side) {
  MOXEL_ASSIGN_OR_RETURN(OpenedPhoto photo, open_local_photo(path, false));
  return decode_photo_scaled(photo.file, photo.local, min_side);
}

// The name alone sends a file to the HEIC decoder; its content is not sniffed first.
core::Result<DecodedPicture> decode_photo(const core::FileHandle& file, const std::filesystem::path& name) {
  if (is_heic_path(name)) return decode_heic_file(file);
  return decode_with_image_decoder(file, name);
}

core::Result<DecodedPicture> decode_photo_scaled(const core::FileHandle& file, const std::filesystem::path& name,
                                                 std::uint32_t min_side) {
  if (!is_jpeg_path(name)) return decode_photo(file, name);
  std::optional<DecodedPicture> reduced;
  {
    // The inner scope closes this stream before a fallback opens the file again. A failure to open
    // is not reported here, because the full decode below meets it and returns the error.
    if (auto opened = open_buffered(file); opened.ok()) {
      FileCloser input{*opened};
      reduced = decode_jpeg_reduced(JpegInput{input.file, {}}, min_side);
    }
  }
  // The full decode goes by content, so it can also handle a file whose extension wrongly says
  // JPEG.
  if (!reduced) return decode_photo(file, name);
  return apply_orientation(std::move(*reduced), exif_orientation(file));
}

// Works like decode_photo_scaled but on bytes in memory. `reuse` is passed to the reduced JPEG
// decode only; the HEIC route and the full decode allocate their own samples.
core::Result<DecodedPicture> decode_for_analysis(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                 std::uint32_t min_side, std::vector<std::uint8_t>* reuse) {
  if (is_heic_path(path)) {
    auto file = open_heif_bytes(bytes);
    if (!file) return std::move(file).error();
    return decode_heif_primary(*file);
  }
  if (is_jpeg_path(path)) {
    if (auto reduced = decode_jpeg_reduced(JpegInput{nullptr, bytes}, min_side, reuse)) {
      return apply_orientation(std::move(*reduced), exif_orientation_of_bytes(bytes));
    }
  }
  // Here the extension is no fallback: bytes with no known signature end in an error even if the
  // name says PNG.
  auto picture = decode_image_bytes(bytes, format_from_content(bytes));
  if (!picture) return picture;
  return apply_orientation(std::move(picture).value(), exif_orientation_of_bytes(bytes));
}

}  // namespace moxel::image
