// libpng, giflib, libtiff and libwebp behind the codec interface; format recognition.
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "core/media_kind.hpp"
#include "core/text.hpp"
#include "image/byte_source.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {
namespace {

// One refusal shared by the PNG, GIF, TIFF and WebP decoders, returned before any pixel buffer is
// allocated.
core::CoreError too_large() { return core::CoreError::image("the picture would need more than 512 MiB of memory"); }

// A zero side fails as well as an oversized picture, so a caller that wants another message for an
// empty picture must test for zero itself, as decode_gif and decode_tiff do.
bool fits_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  return width > 0 && height > 0 && width * height * bytes_per_pixel <= kMaxPictureBytes;
}

// ---- PNG ----

struct PngReader {
  std::span<const std::uint8_t> bytes;
  // Never passes bytes.size(), since png_read_bytes moves it only after its length check; the
  // unsigned subtraction there relies on that.
  std::size_t at = 0;
  // Carries libpng's error text across the long jump; an empty string means that no error was
  // reported through png_on_error.
  char message[256] = "";
  std::vector<std::uint8_t> pixels;  // outside the jumping frame
  // Pointers into `pixels`, one per row, so `pixels` must not be resized once they are set.
  std::vector<png_bytep> rows;
};

// libpng expects exactly `count` bytes or no return at all, so a short input leaves through
// png_error and its jump instead of handing back a partial read.
void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->at < count) png_error(png, "unexpected end of file");
  std::memcpy(out, reader->bytes.data() + reader->at, count);
  reader->at += count;
}

// libpng requires that an error handler does not return. The text is copied first because the jump
// abandons the frames in between, and decode_png builds its error from the copy.
void png_on_error(png_structp png, png_const_charp text) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", text ? text : "PNG error");
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

// Every libpng call after setjmp may jump back to it. The vectors that own memory therefore live
// in `reader`, which is built before setjmp, so a jump skips no destructor and they are freed when
// the function returns normally.
core::Result<DecodedPicture> decode_png(std::span<const std::uint8_t> bytes) {
  PngReader reader;
  reader.bytes = bytes;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_on_error, png_on_warning);
  if (!png) return core::CoreError::image("cannot start the PNG decoder");
  png_infop info = png_create_info_struct(png);
  DecodedPicture picture;
  // Reached a second time, with setjmp non-zero, when png_on_error jumps. A failed
  // png_create_info_struct takes the same exit, where the message is still empty and the plain
  // text is used.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return core::CoreError::image(reader.message[0] ? core::library_message(reader.message) : "PNG error");
  }
  png_set_read_fn(png, &reader, png_read_bytes);
  png_read_info(png, info);
  // Palette entries become RGB, grey below 8 bits becomes 8 bits, and a tRNS chunk becomes an
  // alpha channel, which leaves one to four channels of 8 or 16 bits.
  png_set_expand(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // PNG stores 16-bit samples with the high byte first; swapping gives them the machine's own
  // order. 8-bit samples are unaffected.
  png_set_swap(png);
#endif
  png_set_interlace_handling(png);
  // Must follow the transformations above and precede the getters below, which then report the
  // expanded layout and not the one stored in the file.
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info), channels = png_get_channels(png, info);
  // Indexed by channels - 1: three channels at depth 8 pick entry 2, Rgb8.
  static constexpr PixelLayout kByChannels8[] = {PixelLayout::Grey8, PixelLayout::GreyAlpha8, PixelLayout::Rgb8,
                                                 PixelLayout::Rgba8};
  static constexpr PixelLayout kByChannels16[] = {PixelLayout::Grey16, PixelLayout::GreyAlpha16, PixelLayout::Rgb16,
                                                  PixelLayout::Rgba16};
  // Raising the error through libpng uses the setjmp exit above, so the structures are released in
  // one place. It also keeps the table index within 0 to 3.
  if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) png_error(png, "unsupported PNG layout");
  picture.layout = depth == 8 ? kByChannels8[channels - 1] : kByChannels16[channels - 1];
  // Tested with the size of the expanded pixel: 10000 × 10000 in 8-bit RGBA is 400,000,000 bytes
  // and fits in 512 MiB, while 16-bit RGBA needs 800,000,000 and is refused.
  if (!fits_limit(width, height, bytes_per_pixel(picture.layout))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return too_large();
  }
  picture.width = width;
  picture.height = height;
  const std::size_t row_bytes = picture.row_bytes();
  // The row pointers below are spaced by our own row size, so libpng must write exactly that many
  // bytes a row or rows would overlap or run past the buffer.
  if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected PNG row size");
  reader.pixels.resize(row_bytes * height);
  reader.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) reader.rows[y] = reader.pixels.data() + row_bytes * y;
  png_read_image(png, reader.rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels still fails as a whole.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  picture.samples = std::move(reader.pixels);
  return picture;
}

// ---- GIF: the first frame on its logical screen ----

struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// A short count at the end of the data is how giflib learns of truncation; unlike png_read_bytes,
// this returns what is left and lets the library raise the error.
int gif_read_bytes(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), input->bytes.size() - input->at);
  std::memcpy(out, input->bytes.data() + input->at, n);
  input->at += n;
  return static_cast<int>(n);
}

core::CoreError gif_failure(int code) {
  const char* text = GifErrorString(code);
  return core::CoreError::image(text ? core::library_message(text) : "GIF error");
}

// Walks the records until the first image, paints it onto a transparent canvas of the logical
// screen's size and returns, so later frames are never read. An extension before the image may set
// the transparent index.
core::Result<DecodedPicture> decode_gif(std::span<const std::uint8_t> bytes) {
  GifInput input{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, gif_read_bytes, &error);
  if (!gif) return gif_failure(error);
  // Closes the GIF on every return below. The error results read gif->Error before this destructor
  // runs, because the return value is built first.
  struct Closer {
    GifFileType* gif;
    ~Closer() { DGifCloseFile(gif, nullptr); }
  } closer{gif};
  const std::uint32_t screen_w = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const std::uint32_t screen_h = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  if (!fits_limit(screen_w, screen_h, 4))
    return screen_w && screen_h ? too_large() : core::CoreError::image("GIF has no size");
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_failure(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return core::CoreError::image("GIF has no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gif_failure(gif->Error);
      // block[0] is the length of the sub-block and its data starts at block[1]: the flags, two
      // bytes of delay, then the transparent index at block[4]. Hence at least 4 data bytes, and
      // bit 0 of the flags must be set.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // All sub-blocks have to be consumed, even of extensions that are ignored, before the next
      // record type can be read.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gif_failure(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_failure(gif->Error);
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour map takes precedence over the one shared by the whole file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return core::CoreError::image("GIF has no colour map");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > 65535 || desc.Height > 65535) {
      return core::CoreError::image("GIF frame has a bad size");
    }
    DecodedPicture picture{screen_w, screen_h, PixelLayout::Rgba8, {}};
    // Zero alpha everywhere, so whatever the frame does not cover, or marks as transparent, stays
    // see-through.
    picture.samples.assign(std::size_t{screen_w} * screen_h * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // The screen row of each line in the order the data stores them. Interlaced data comes in four
    // passes, starting at 0, 4, 2 and 1 with steps 8, 8, 4 and 2; a height of 10 gives 0 8, 4, 2
    // 6, 1 3 5 7 9.
    std::vector<int> order;
    if (desc.Interlace) {
      for (int start : {0, 4, 2, 1}) {
        for (int y = start; y < desc.Height; y += (start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2))
          order.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Each line is read before its position is tested, because the compressed data is sequential
      // and a row outside the screen must still be consumed.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_failure(gif->Error);
      const std::int64_t row = std::int64_t{desc.Top} + y;
      if (row < 0 || row >= screen_h) continue;
      for (int x = 0; x < desc.Width; ++x) {
        const std::int64_t col = std::int64_t{desc.Left} + x;
        const int index = line[static_cast<std::size_t>(x)];
        // A frame may reach beyond the screen, and an index may exceed the colour map; such pixels
        // are left transparent instead of being written or looked up.
        if (col < 0 || col >= screen_w || index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p =
            picture.samples.data() + (static_cast<std::size_t>(row) * screen_w + static_cast<std::size_t>(col)) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    }
    return picture;
  }
}

// ---- TIFF ----

// The library reads what it needs where it needs it, so a TIFF in a file is never read whole.
struct TiffInput {
  const ByteSource* source = nullptr;
  toff_t at = 0;
  std::string message;
};

// Returns 0 at or past the end, which libtiff takes as a short read. The position advances only by
// the bytes actually delivered.
tsize_t tiff_read(thandle_t h, tdata_t out, tsize_t count) {
  auto* in = static_cast<TiffInput*>(h);
  if (count <= 0 || in->at >= in->source->size()) return 0;
  const std::size_t n =
      in->source->read_at(in->at, std::span(static_cast<std::uint8_t*>(out), static_cast<std::size_t>(count)));
  in->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
// `offset` is unsigned, so a backward seek arrives as a wrapped value and the addition wraps back:
// base 100 with an offset of -8 gives 92. A position past the end is accepted here, and tiff_read
// then yields nothing.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  std::uint64_t base = whence == SEEK_CUR ? in->at : whence == SEEK_END ? in->source->size() : 0;
  in->at = base + offset;
  return in->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffInput*>(h)->source->size(); }
// Returning 0 declines memory mapping, so libtiff goes through tiff_read and tiff_seek.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first message only, since later ones tend to be consequences of it. Returning 1 tells
// libtiff the error is handled, so its global handler does not print it.
int tiff_on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* in = static_cast<TiffInput*>(user);
  if (in->message.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    in->message = text;
  }
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Must be declared after the TiffInput it reads from: closing calls back into that input, so the
// handle has to be destroyed first.
struct TiffHandle {
  TIFF* tif = nullptr;
  ~TiffHandle() {
    if (tif) TIFFClose(tif);
  }
};

// `input` serves both as the client handle of the callbacks and as the target of error messages,
// so it must stay at the same address until the TIFF is closed. Returns null on failure, with the
// reason in input.message if libtiff gave one.
TIFF* open_tiff(TiffInput& input) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, &input);
  // Caps each single allocation libtiff makes, so a damaged tag cannot demand a huge block before
  // our own size check has run.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPictureBytes));
  TIFF* tif = TIFFClientOpenExt("tiff", "rm", &input, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                                tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

core::Result<DecodedPicture> decode_tiff(const ByteSource& source) {
  TiffInput input;
  input.source = &source;
  TiffHandle handle{open_tiff(input)};
  if (!handle.tif)
    return core::CoreError::image(input.message.empty() ? "not a readable TIFF" : core::library_message(input.message));
  std::uint32_t width = 0, height = 0;
  // A missing tag leaves the variable at its initial 0, which the size test below turns into an
  // error.
  TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) return core::CoreError::image("TIFF has no size");
  if (!fits_limit(width, height, 4)) return too_large();
  // libtiff's RGBA interface writes its reason here and expects room for 1024 characters.
  char message[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(handle.tif, message) || !TIFFRGBAImageBegin(&img, handle.tif, 1, message)) {
    return core::CoreError::image(message[0] ? core::library_message(message) : "unsupported TIFF");
  }
  // The orientation tag is applied with the EXIF rule afterwards, so the raster is taken as stored.
  img.req_orientation = ORIENTATION_TOPLEFT;
  // Both fields have to agree, as TIFFRGBAImageGet flips the raster when they differ, and the
  // later turn would then start from a picture already flipped.
  img.orientation = ORIENTATION_TOPLEFT;
  DecodedPicture picture{width, height, PixelLayout::Rgba8, {}};
  picture.samples.resize(std::size_t{width} * height * 4);
  int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(picture.samples.data()), width, height);
  // Runs before the result is tested, so a failed read releases the image state too.
  TIFFRGBAImageEnd(&img);
  if (!ok)
    return core::CoreError::image(input.message.empty() ? "cannot read the TIFF's pixels"
                                                        : core::library_message(input.message));
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  // libtiff packs each pixel into a 32-bit word with red in the lowest byte. That is R, G, B, A in
  // memory on a little-endian machine; elsewhere each group of four must be reversed.
  for (std::size_t i = 0; i < picture.samples.size(); i += 4)
    std::reverse(&picture.samples[i], &picture.samples[i + 4]);
#endif
  return picture;
}

// Reads the tags without decoding pixels. Zero sides are passed on as they are; image_dimensions
// and source_dimensions filter them out.
std::optional<Size2> tiff_dimensions(const ByteSource& source) {
  TiffInput input;
  input.source = &source;
  TiffHandle handle{open_tiff(input)};
  std::uint32_t w = 0, h = 0;
  if (handle.tif && TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &w) &&
      TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &h))
    return Size2{w, h};
  return std::nullopt;
}

// ---- WebP ----

core::Result<DecodedPicture> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return core::CoreError::image("not a readable WebP");
  }
  // The simple decoding functions used below handle single still pictures only.
  if (features.has_animation) return core::CoreError::image("animated WebP is not supported");
  if (!fits_limit(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height), 4))
    return too_large();
  DecodedPicture picture{static_cast<std::uint32_t>(features.width),
                         static_cast<std::uint32_t>(features.height),
                         features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8,
                         {}};
  // The buffer has to have its final size beforehand, as libwebp writes into it and returns null
  // if it is too small or the data is bad.
  picture.samples.resize(picture.row_bytes() * picture.height);
  const int stride = static_cast<int>(picture.row_bytes());
  const std::uint8_t* ok =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.samples.data(), picture.samples.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), picture.samples.data(), picture.samples.size(), stride);
  if (!ok) return core::CoreError::image("the WebP data is damaged");
  return picture;
}

}  // namespace

ImageFormat format_from_extension(const std::filesystem::path& path) {
  auto name = core::path_file_name(path.native());
  if (!name) return ImageFormat::Unknown;
  auto ext = core::file_name_extension(*name);
  if (!ext) return ImageFormat::Unknown;
  std::string lower = core::to_lower_ascii(*ext);
  if (lower == "jpg" || lower == "jpeg" || lower == "jpe" || lower == "jfif") return ImageFormat::Jpeg;
  if (lower == "png") return ImageFormat::Png;
  if (lower == "gif") return ImageFormat::Gif;
  if (lower == "tif" || lower == "tiff") return ImageFormat::Tiff;
  if (lower == "webp") return ImageFormat::Webp;
  return ImageFormat::Unknown;
}

// A head too short for a signature simply does not match it. WebP needs the most, 12 bytes:
// "RIFF", four bytes of length, then "WEBP" at 8.
ImageFormat format_from_content(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;  // a magic number's NULs are bytes of it ("MM\0*"sv)
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\xFF\xD8\xFF"sv)) return ImageFormat::Jpeg;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageFormat::Png;
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageFormat::Gif;
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return ImageFormat::Tiff;
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return ImageFormat::Webp;
  return ImageFormat::Unknown;
}

core::Result<DecodedPicture> decode_image_bytes(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return decode_jpeg_full(JpegInput{nullptr, bytes});
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Gif: return decode_gif(bytes);
    // The temporary source lives until the whole return expression is evaluated, so the decoder
    // can read from it throughout.
    case ImageFormat::Tiff: return decode_tiff(*memory_source(bytes));
    case ImageFormat::Webp: return decode_webp(bytes);
    default: return core::CoreError::image("the image format could not be determined");
  }
}

std::optional<Size2> image_dimensions(std::span<const std::uint8_t> bytes, ImageFormat format) {
  // Does no bounds check; callers must ensure at + 4 bytes exist. The bytes 00 00 04 00 give 1024.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
  };
  std::optional<Size2> size;
  switch (format) {
    case ImageFormat::Jpeg: size = jpeg_header_size(JpegInput{nullptr, bytes}); break;
    case ImageFormat::Png:
      // The 8-byte signature is followed by a chunk length, the type at 12, then width at 16 and
      // height at 20, which is why 24 bytes are needed.
      if (bytes.size() >= 24 && format_from_content(bytes) == ImageFormat::Png &&
          std::memcmp(&bytes[12], "IHDR", 4) == 0) {
        size = Size2{be32(16), be32(20)};
      }
      break;
    case ImageFormat::Gif:
      if (bytes.size() >= 10 && format_from_content(bytes) == ImageFormat::Gif) {
        // The logical screen size, low byte first, matching the canvas decode_gif returns: 40 01
        // in hex gives 320.
        size = Size2{std::uint32_t(bytes[6] | bytes[7] << 8), std::uint32_t(bytes[8] | bytes[9] << 8)};
      }
      break;
    case ImageFormat::Webp: {
      int w = 0, h = 0;
      if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) size = Size2{std::uint32_t(w), std::uint32_t(h)};
      break;
    }
    case ImageFormat::Tiff: size = tiff_dimensions(*memory_source(bytes)); break;
    default: break;
  }
  if (size && (size->first == 0 || size->second == 0)) return std::nullopt;
  return size;
}

std::optional<Size2> source_dimensions(const ByteSource& source, ImageFormat format) {
  // A TIFF's directory may sit anywhere in the file, so libtiff has to seek for it through the
  // source.
  if (format == ImageFormat::Tiff) {
    auto size = tiff_dimensions(source);
    if (size && (size->first == 0 || size->second == 0)) return std::nullopt;
    return size;
  }
  // The headers of the other formats sit in their first bytes.
  const auto head = source.read_exact(0, static_cast<std::size_t>(std::min<std::uint64_t>(source.size(), kHeadBytes)));
  if (head.empty()) return std::nullopt;
  return image_dimensions(head, format);
}

core::Result<DecodedPicture> decode_tiff_source(const ByteSource& source) { return decode_tiff(source); }

}  // namespace moxel::image
