/*
 * Encodes a decoded picture as PNG, JPEG, GIF or WebP and puts the file in place under its final
 * name. The encoders take pixels that rgb_input has checked and, where needed, turned into 8-bit
 * RGB; the PNG encoder also takes RGBA unchanged. JPEG, GIF and WebP are encoded in memory before
 * anything touches the disk, while a PNG saved to a path is streamed to the file descriptor as its
 * rows are compressed. Both ways end in write_into_place, which fills a temporary file in the
 * target's folder, closes it and then renames it. Failures inside the C libraries are turned into
 * core errors here.
 */
#include "image/writers/picture_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/part_files.hpp"
#include "core/test_points.hpp"

namespace moxel::image {

namespace {

// A quality of 0 becomes 1 and one of 250 becomes 100.
std::uint8_t clamp_quality(std::uint8_t quality) { return std::clamp<std::uint8_t>(quality, 1, 100); }

// Adapts the core call, whose result is 0 or an errno value, to a bool; `error` is overwritten
// either way, so it reads 0 after a success.
bool write_all(int fd, const std::uint8_t* data, std::size_t length, int& error) {
  error = core::write_all(fd, {reinterpret_cast<const char*>(data), length});
  return error == 0;
}

// Checks the picture and converts it only if it isn't Rgb8 already. An empty picture of width 0 as
// the result means "use the input itself", which saves copying a large buffer. Callers must test
// the width before reading the result; the signal is unambiguous because a picture without pixels
// has been refused by then.
core::Result<DecodedPicture> rgb_input(const DecodedPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return core::CoreError::image("the picture has no pixels");
  // The encoders read the samples through raw pointers with no bounds checks of their own, so this
  // test is what keeps them inside the buffer.
  if (picture.samples.size() < picture.row_bytes() * picture.height)
    return core::CoreError::image("the picture's pixel buffer is too short");
  if (picture.layout == PixelLayout::Rgb8) return DecodedPicture{};  // used as it is
  return to_rgb8(picture);
}

// --- JPEG -------------------------------------------------------------------------------------

struct JpegTrap {
  // Must stay the first member: jpeg_fatal gets a pointer to `base` from libjpeg and casts it back
  // to the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. libjpeg doesn't expect this
// handler to return, so it saves the text and jumps back to the encoder.
[[noreturn]] void jpeg_fatal(j_common_ptr info) {
  auto* trap = reinterpret_cast<JpegTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

core::Result<std::vector<std::uint8_t>> encode_jpeg_with_density(const DecodedPicture& rgb, std::uint32_t dpi,
                                                                 std::uint8_t quality) {
  if (rgb.width > JPEG_MAX_DIMENSION || rgb.height > JPEG_MAX_DIMENSION)
    return core::CoreError::image("the picture is too large for JPEG");
  JpegTrap trap;
  trap.message[0] = '\0';
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&trap.base);
  // Has to follow jpeg_std_error, which fills in the whole table and would put the default handler
  // back.
  trap.base.error_exit = jpeg_fatal;
  unsigned char* memory = nullptr;
  unsigned long memory_size = 0;
  jpeg_create_compress(&cinfo);
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(memory);
    return core::CoreError::image(core::library_message(trap.message));
  }
  jpeg_mem_dest(&cinfo, &memory, &memory_size);
  cinfo.image_width = rgb.width;
  cinfo.image_height = rgb.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Picks its defaults from in_color_space, so that is set first. It also resets the density
  // fields, so the resolution is set after it.
  jpeg_set_defaults(&cinfo);
  // TRUE limits the quantisation values to the range of baseline JPEG, also at very low qualities.
  jpeg_set_quality(&cinfo, clamp_quality(quality), TRUE);
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;  // dots per inch
  // The header field has 16 bits. Capping keeps a dpi of 70000 at 65535, where a plain cast would
  // wrap it to 4464.
  const auto density = static_cast<UINT16>(std::min<std::uint32_t>(dpi, 65535));
  cinfo.X_density = density;
  cinfo.Y_density = density;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = rgb.row_bytes();
  // jpeg_write_scanlines advances next_scanline, so the loop has no counter of its own. The
  // const_cast only satisfies the library's signature; the row is read, not changed.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgb.samples.data() + row_bytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The pointer and size are final only after jpeg_finish_compress has flushed the last bytes.
  // Destroying the compressor leaves this buffer to the caller, hence the copy and the separate
  // free.
  std::vector<std::uint8_t> bytes(memory, memory + memory_size);
  std::free(memory);
  return bytes;
}

// --- PNG --------------------------------------------------------------------------------------

// Where the encoded bytes go: appended to `out`, or gathered in `buffer` and written to `fd` a
// mebibyte at a time, so that a large picture never has its whole file in memory.
struct PngSink {
  // Selects the destination: if set, `fd` and `buffer` stay unused.
  std::vector<std::uint8_t>* out = nullptr;
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  int error = 0;  // the errno value of a failed write to `fd`
  char message[256] = {};
};

constexpr std::size_t kPngWriteChunk = std::size_t{1} << 20;

// Empties the buffer even when the write fails; the failure is kept in sink.error. Whoever streams
// to a descriptor must call this once more at the end, because png_write_bytes leaves the last
// part in the buffer.
bool flush_png_buffer(PngSink& sink) {
  if (sink.buffer.empty()) return true;
  const bool written = write_all(sink.fd, sink.buffer.data(), sink.buffer.size(), sink.error);
  sink.buffer.clear();
  return written;
}

// libpng's write callback. It has no return value, so a failed write is reported through
// png_error, which jumps back into encode_png_into.
void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->out) {
    sink->out->insert(sink->out->end(), data, data + length);
    return;
  }
  // Flushes before the buffer would outgrow one chunk: with 1,048,000 bytes held and 8,192
  // arriving, the sum passes 1,048,576, so the held bytes go out first and the new ones start a
  // fresh buffer.
  if (sink->buffer.size() + length > kPngWriteChunk && !flush_png_buffer(*sink)) png_error(png, "write failed");
  // A block this large bypasses the buffer. The order of the bytes is kept because the buffer is
  // empty here: either the test above flushed it, or it held nothing and the block is exactly one
  // chunk.
  if (length >= kPngWriteChunk) {
    if (!write_all(sink->fd, data, length, sink->error)) png_error(png, "write failed");
    return;
  }
  sink->buffer.insert(sink->buffer.end(), data, data + length);
}
// Given in place of null, for which libpng would use its default flush and treat the sink pointer
// as a FILE*.
void png_flush_nothing(png_structp) {}

// Stores the text in the sink before jumping, since the message pointer may not outlive the jump.
// libpng requires that an error handler doesn't return.
[[noreturn]] void png_fatal(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message ? message : "PNG encoder error");
  png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

// One inch is 0.0254 m, so 96 dpi gives 3779.53, rounded to 3780, and 300 dpi gives 11811. Very
// large values are capped, because converting a double beyond the 32-bit range is undefined
// behaviour.
std::uint32_t pixels_per_metre(std::uint32_t dpi) {
  const double value = std::round(static_cast<double>(dpi) / 0.0254);
  return value >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(value);
}

// Row by row into the sink; the rows are read from the picture where they are. 8-bit RGB, or RGBA
// as it is.
core::Status encode_png_into(const DecodedPicture& rgb, std::uint32_t dpi, PngSink& sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fatal, png_warning_ignored);
  if (!png) return core::CoreError::image("the PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return core::CoreError::image("the PNG encoder could not start");
  }
  // png_fatal lands here from any libpng call below. `png` and `info` were assigned before setjmp
  // and aren't changed until they are destroyed, so they are still valid for the cleanup. An errno
  // value in the sink takes precedence over the text, which would only say "write failed" for a
  // full disk.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (sink.error != 0) return core::core_error_from_errno(sink.error);
    return core::CoreError::image(core::library_message(sink.message));
  }
  png_set_write_fn(png, &sink, png_write_bytes, png_flush_nothing);
  // Favours saving time over file size: the fastest deflate level, with libpng choosing among all
  // the row filters to win back some compression.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  const int colour_type = rgb.layout == PixelLayout::Rgba8 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, rgb.width, rgb.height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // With no other ancillary chunk set, libpng writes pHYs directly after IHDR.
  const std::uint32_t ppm = pixels_per_metre(dpi);
  png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const std::size_t row_bytes = rgb.row_bytes();
  for (std::uint32_t y = 0; y < rgb.height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.samples.data() + row_bytes * y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return {};
}

core::Result<std::vector<std::uint8_t>> encode_png(const DecodedPicture& rgb, std::uint32_t dpi) {
  std::vector<std::uint8_t> out;
  // Only a first guess at the compressed size, to spare most reallocations; the vector still grows
  // if the picture compresses badly.
  out.reserve(rgb.samples.size() / 2 + 1024);
  PngSink sink;
  sink.out = &out;
  MOXEL_RETURN_IF_ERROR(encode_png_into(rgb, dpi, sink));
  return out;
}

core::Status write_png_to_fd(const DecodedPicture& rgb, std::uint32_t dpi, int fd) {
  PngSink sink;
  sink.fd = fd;
  // png_write_bytes never lets the buffer exceed one chunk, so this one allocation lasts for the
  // whole picture.
  sink.buffer.reserve(kPngWriteChunk);
  MOXEL_RETURN_IF_ERROR(encode_png_into(rgb, dpi, sink));
  // Writes the tail that encode_png_into left in the buffer; without it the file would be cut
  // short.
  if (!flush_png_buffer(sink)) return core::core_error_from_errno(sink.error);
  return {};
}

// --- GIF --------------------------------------------------------------------------------------

// Median cut over the picture's colours: boxes are split at the median of their widest channel
// until there are 256, each palette entry is its box's mean, and every pixel takes the nearest
// entry (a 32×32×32 cache keeps the search off the per-pixel path).
struct ColourBox {
  // The half-open range [begin, end). The boxes never overlap and together cover all the entries.
  std::size_t begin, end;  // into the histogram entries
  std::uint64_t pixels;
};

// One occupied histogram cell: the colour at its centre and the number of pixels that fell into
// it. 32 bits are enough for the count, as encode_gif limits the picture to 65535 by 65535, which
// is 4,294,836,225 pixels.
struct HistEntry {
  std::uint8_t r, g, b;
  std::uint32_t count;
};

// Returns exactly 256 entries, with black filling the rest if the picture has fewer colours.
// encode_gif relies on that count for its loops and for giflib's colour map, whose size must be a
// power of two.
std::vector<std::array<std::uint8_t, 3>> median_cut_palette(const DecodedPicture& rgb) {
  std::vector<std::uint32_t> counts(1u << 18, 0);  // 6 bits a channel
  const std::size_t pixels = std::size_t{rgb.width} * rgb.height;
  const std::uint8_t* s = rgb.samples.data();
  // Red takes the top 6 bits of the key, then green, then blue: (200, 100, 50) is reduced to (50,
  // 25, 12) and counted at 206412. The entry built from that key below is (202, 102, 50), the
  // middle of the cell.
  for (std::size_t i = 0; i < pixels; ++i, s += 3) ++counts[((s[0] >> 2) << 12) | ((s[1] >> 2) << 6) | (s[2] >> 2)];
  std::vector<HistEntry> entries;
  for (std::uint32_t key = 0; key < counts.size(); ++key) {
    if (!counts[key]) continue;
    entries.push_back({static_cast<std::uint8_t>(((key >> 12) << 2) | 2),
                       static_cast<std::uint8_t>((((key >> 6) & 63) << 2) | 2),
                       static_cast<std::uint8_t>(((key & 63) << 2) | 2), counts[key]});
  }
  std::vector<ColourBox> boxes{{0, entries.size(), pixels}};
  while (boxes.size() < 256) {
    // The box with the most pixels that can still be split.
    std::size_t pick = boxes.size();
    // `pick` equal to boxes.size() means that none has been found yet. A box with a single entry
    // can't be split, however many pixels it has.
    for (std::size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].end - boxes[i].begin > 1 && (pick == boxes.size() || boxes[i].pixels > boxes[pick].pixels)) pick = i;
    // Every box is down to one entry, so the picture has fewer than 256 distinct cells and the
    // palette holds them all.
    if (pick == boxes.size()) break;
    ColourBox box = boxes[pick];
    std::uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (std::size_t i = box.begin; i < box.end; ++i) {
      const std::uint8_t c[3] = {entries[i].r, entries[i].g, entries[i].b};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    auto channel = [axis](const HistEntry& e) { return axis == 0 ? e.r : axis == 1 ? e.g : e.b; };
    // Reorders only this box's own range, so the ranges of the other boxes stay valid.
    std::sort(entries.begin() + box.begin, entries.begin() + box.end,
              [&](const HistEntry& a, const HistEntry& b) { return channel(a) < channel(b); });
    std::uint64_t half = 0, split = box.begin;
    // Stops before the last entry so that both halves keep at least one. Counts of 5, 1, 1 split
    // after the first entry, as 5 * 2 >= 7. Counts of 1, 1, 5 never reach half and split before
    // the last one, into 2 and 5 pixels.
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      half += entries[i].count;
      split = i + 1;
      if (half * 2 >= box.pixels) break;
    }
    boxes[pick] = {box.begin, split, half};
    boxes.push_back({split, box.end, box.pixels - half});
  }
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (const ColourBox& box : boxes) {
    std::uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      sum[0] += std::uint64_t{entries[i].r} * entries[i].count;
      sum[1] += std::uint64_t{entries[i].g} * entries[i].count;
      sum[2] += std::uint64_t{entries[i].b} * entries[i].count;
      n += entries[i].count;
    }
    if (n == 0) continue;
    // Adding n / 2 rounds to the nearest value: 3 pixels of 10 and 2 of 22 sum to 74, and (74 + 2)
    // / 5 gives 15 for a mean of 14.8.
    palette.push_back({static_cast<std::uint8_t>((sum[0] + n / 2) / n), static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                       static_cast<std::uint8_t>((sum[2] + n / 2) / n)});
  }
  while (palette.size() < 256) palette.push_back({0, 0, 0});
  return palette;
}

// giflib compares the returned count with the length it asked for and takes a difference as a
// failed write.
int gif_write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

core::Result<std::vector<std::uint8_t>> encode_gif(const DecodedPicture& rgb) {
  if (rgb.width > 65535 || rgb.height > 65535)
    return core::CoreError::image("a GIF can be at most 65535 pixels wide and high");
  const auto palette = median_cut_palette(rgb);
  // -1 marks a cell not looked up yet; the type is wider than a byte because 0 to 255 are all
  // valid palette indices.
  std::vector<std::int16_t> nearest(1u << 15, -1);
  auto index_of = [&](const std::uint8_t* p) {
    const std::uint32_t key = ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
    if (nearest[key] >= 0) return static_cast<std::uint8_t>(nearest[key]);
    // Searches from the middle of the cell, not from the pixel, so the cached answer doesn't
    // depend on which pixel of the cell came first. (200, 100, 50) is looked up as (204, 100, 52).
    const int r = (p[0] & ~7) | 4, g = (p[1] & ~7) | 4, b = (p[2] & ~7) | 4;
    int best = 0, best_distance = 1 << 30;
    for (int i = 0; i < 256; ++i) {
      const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
      const int distance = dr * dr + dg * dg + db * db;
      // The strict comparison gives a tie to the lower index, so black padding is chosen only when
      // it is nearer than every earlier entry.
      if (distance < best_distance) best = i, best_distance = distance;
    }
    nearest[key] = static_cast<std::int16_t>(best);
    return static_cast<std::uint8_t>(best);
  };
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write_to_vector, &error);
  const auto gif_error = [](int code) {
    const char* text = GifErrorString(code);
    return core::CoreError::image(text ? core::library_message(text) : "GIF encoder error");
  };
  if (!gif) return gif_error(error);
  auto fail = [&](GifFileType* file) {
    // The error is read from the handle before closing, because EGifCloseFile frees it.
    core::CoreError failure = gif_error(file->Error);
    EGifCloseFile(file, &error);
    return failure;
  };
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  if (!map) return fail(gif);
  // Has to come before EGifPutScreenDesc, which writes the version into the header.
  EGifSetGifVersion(gif, true);
  const int w = static_cast<int>(rgb.width), h = static_cast<int>(rgb.height);
  if (EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_ERROR ||
      EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_ERROR) {
    GifFreeMapObject(map);
    return fail(gif);
  }
  // giflib copied the map for the screen description, so ours can go. The image description was
  // given none, which makes the image use that global palette.
  GifFreeMapObject(map);
  std::vector<GifPixelType> line(rgb.width);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    const std::uint8_t* p = rgb.samples.data() + rgb.row_bytes() * y;
    for (std::uint32_t x = 0; x < rgb.width; ++x, p += 3) line[x] = index_of(p);
    if (EGifPutLine(gif, line.data(), w) == GIF_ERROR) return fail(gif);
  }
  // Closing writes the trailer, so `out` is a complete GIF only after this call.
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return gif_error(error);
  return out;
}

// --- WebP -------------------------------------------------------------------------------------

core::Result<std::vector<std::uint8_t>> encode_webp(const DecodedPicture& rgb) {
  if (rgb.width > WEBP_MAX_DIMENSION || rgb.height > WEBP_MAX_DIMENSION)
    return core::CoreError::image("a WebP can be at most 16383 pixels wide and high");
  std::uint8_t* output = nullptr;
  // Lossless, so there is no quality to pass. The casts to int can't overflow after the size check
  // above.
  const std::size_t size =
      WebPEncodeLosslessRGB(rgb.samples.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                            static_cast<int>(rgb.row_bytes()), &output);
  if (size == 0 || !output) {
    WebPFree(output);
    return core::CoreError::image("the WebP encoder failed");
  }
  std::vector<std::uint8_t> bytes(output, output + size);
  WebPFree(output);
  return bytes;
}

}  // namespace

// Decides by the last extension alone, ignoring ASCII case: "a.b.PNG" is a PNG. A name without a
// dot, one such as ".png" whose only dot comes first, and one ending in a dot give no format.
std::optional<SaveFormat> save_format_for_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "png") return SaveFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return SaveFormat::Jpeg;
  if (extension == "gif") return SaveFormat::Gif;
  if (extension == "webp") return SaveFormat::WebP;
  return std::nullopt;
}

// `dpi` is stored only in JPEG and PNG files, and `quality` affects only JPEG; the other encoders
// don't receive them.
core::Result<std::vector<std::uint8_t>> write_image_as(const DecodedPicture& picture, SaveFormat format,
                                                       std::uint32_t dpi, std::uint8_t quality) {
  auto converted = rgb_input(picture);
  if (!converted) return std::move(converted).error();
  const DecodedPicture& rgb = converted->width ? *converted : picture;
  switch (format) {
    case SaveFormat::Jpeg: return encode_jpeg_with_density(rgb, dpi, quality);
    case SaveFormat::Png: return encode_png(rgb, dpi);
    case SaveFormat::Gif: return encode_gif(rgb);
    case SaveFormat::WebP: return encode_webp(rgb);
  }
  return core::CoreError::image("unknown picture format");
}

core::Status write_into_place(const std::filesystem::path& target, const std::function<core::Status(int fd)>& write,
                              bool replace_existing, std::optional<std::filesystem::file_time_type> mtime) {
  // A bare file name has an empty parent path, which stands for the current directory.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return core::core_error_from_io(made);
  // The first save into a folder in this run sweeps what saves of a killed run left there; the
  // temporary's name says whose it is, so the next start or save knows it for stale.
  core::remove_stale_part_files_once(folder, kSavePartPrefix);
  // The temporary lies in the target's own folder, so the rename below stays within one file
  // system.
  core::FreshFile fresh = core::open_part_file(folder, kSavePartPrefix);
  if (!fresh.ok()) return core::core_error_from_errno(fresh.error);
  const std::filesystem::path& temp = fresh.path;
  auto remove_temp = [&] { ::unlink(temp.c_str()); };
  core::Status written = write(fresh.file.fd());
  // The file is closed whether or not the writing worked, but a close error is reported only if
  // there is no earlier one, so the caller sees the first cause.
  if (const int closed = core::close_file(fresh.file); closed != 0 && written.ok())
    written = core::core_error_from_errno(closed);
  if (!written.ok()) {
    remove_temp();
    return written;
  }
  // Set after closing, as a later write would change the time again, and before the rename, so the
  // file appears under its name with the time already in place.
  if (mtime) {
    std::error_code ignored;  // a file time that cannot be set leaves the time of writing
    std::filesystem::last_write_time(temp, *mtime, ignored);
  }
  // The picture takes its name only whole, and never from another file.
  if (replace_existing) core::pause_before_publishing(temp);
  // rename replaces an existing target in one step. The other call refuses one, and then the
  // temporary is removed and the error returned. errno is read at once, before another call can
  // change it.
  const int error = replace_existing ? (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                                     : core::rename_no_replace(temp, target);
  if (error != 0) {
    remove_temp();
    return core::core_error_from_errno(error);
  }
  return {};
}

core::Status write_bytes_into_place(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes,
                                    bool replace_existing, std::optional<std::filesystem::file_time_type> mtime) {
  return write_into_place(
      target,
      [&bytes](int fd) -> core::Status {
        int error = 0;
        if (!write_all(fd, bytes.data(), bytes.size(), error)) return core::core_error_from_errno(error);
        return {};
      },
      replace_existing, mtime);
}

// The format is settled first, so an unsupported extension creates neither a folder nor a file.
core::Status write_collage_file(const DecodedPicture& picture, const std::filesystem::path& target, std::uint32_t dpi,
                                std::uint8_t quality, bool replace_existing) {
  const auto format = save_format_for_path(target);
  if (!format) return core::CoreError::invalid(kSaveFormatSentence);
  if (*format == SaveFormat::Png) {
    // Streamed: the file's bytes go out as the rows are encoded, never held whole.
    auto converted = rgb_input(picture);
    if (!converted) return std::move(converted).error();
    const DecodedPicture& rgb = converted->width ? *converted : picture;
    // The callback holds references to locals, which is sound because write_into_place runs it
    // before returning. An encoding error comes back through it and removes the temporary.
    return write_into_place(
        target, [&](int fd) { return write_png_to_fd(rgb, dpi, fd); }, replace_existing);
  }
  // Encoded in full before the disk is touched, so a failure here leaves nothing to clean up.
  MOXEL_ASSIGN_OR_RETURN(auto bytes, write_image_as(picture, *format, dpi, quality));
  return write_bytes_into_place(target, bytes, replace_existing);
}

core::Status write_png_keeping_alpha(const DecodedPicture& picture, const std::filesystem::path& target) {
  constexpr std::uint32_t kScreenDpi = 96;  // a picture for the screen, never printed
  std::optional<DecodedPicture> converted;
  // Rgba8 bypasses rgb_input, which would convert it to RGB, and so needs the size checks repeated
  // in the other branch. For other layouts `converted` stays empty when the input is already Rgb8
  // and is written as it is.
  if (picture.layout != PixelLayout::Rgba8) {
    auto rgb = rgb_input(picture);
    if (!rgb) return std::move(rgb).error();
    if (rgb->width) converted = std::move(rgb).value();
  } else if (picture.width == 0 || picture.height == 0 ||
             picture.samples.size() < picture.row_bytes() * picture.height) {
    return core::CoreError::image("the picture has no pixels");
  }
  const DecodedPicture& out = converted ? *converted : picture;
  // Passing false means an existing target is left alone and reported as an error.
  return write_into_place(
      target, [&](int fd) { return write_png_to_fd(out, kScreenDpi, fd); }, false);
}

}  // namespace moxel::image
