// libjpeg-turbo: full and reduced decodes, header reads and encoding.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "image/image_codecs.hpp"

namespace moxel::image {
namespace {

// base must stay the first member: libjpeg hands back only a pointer to it, and on_fatal casts
// that to the whole trap. The trap lives in the caller of the function that jumps, so its message
// can still be read afterwards.
struct ErrorTrap {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces the library's default handler, which would end the process. The text is formatted
// before the jump because the setjmp branch destroys the codec object it is made from.
[[noreturn]] void on_fatal(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// Image data that ends early (the file, or the segment at a marker) is refused rather than padded
// with grey, so a header that claims more than the file holds costs one row; other warnings pass.
void on_message(j_common_ptr info, int level) {
  // libjpeg passes -1 for a warning about damaged data and zero or more for trace messages, so the
  // latter never stop a decode.
  if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) on_fatal(info);
}

// jpeg_std_error fills in all the handlers, so the two replacements come after it. The caller
// needs this done before jpeg_create_decompress, which keeps the err pointer while it clears the
// rest of the struct.
void install_trap(ErrorTrap& trap, jpeg_decompress_struct& cinfo) {
  cinfo.err = jpeg_std_error(&trap.base);
  trap.base.error_exit = on_fatal;
  trap.base.emit_message = on_message;
  trap.message[0] = '\0';
}

// The file wins when both inputs are set, and is read on from its current position. Call it only
// after setjmp, since libjpeg-turbo treats empty memory input as a fatal error.
void attach_input(jpeg_decompress_struct& cinfo, const JpegInput& input) {
  if (input.file) {
    jpeg_stdio_src(&cinfo, input.file);
  } else {
    jpeg_mem_src(&cinfo, input.bytes.data(), static_cast<unsigned long>(input.bytes.size()));
  }
}

struct DecodeJob {
  const JpegInput* input = nullptr;
  std::uint32_t min_side = 0;
  bool reduced = false;
  DecodedPicture picture;
  bool unsupported = false;
  // Owned here, not on run_decode's stack, because a library failure jumps out of that frame.
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> rgb;
};

// Works on samples where 255 means no ink, so plain CMYK is flipped first. Plain (0, 128, 255, 51)
// becomes (255, 127, 0, 204), and multiplying by k / 255 gives the RGB value (204, 101, 0),
// rounded down.
void cmyk_row_to_rgb(const std::uint8_t* in, std::uint8_t* out, std::size_t width, bool inverted) {
  for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = static_cast<std::uint8_t>(c * k / 255);
    out[1] = static_cast<std::uint8_t>(m * k / 255);
    out[2] = static_cast<std::uint8_t>(y * k / 255);
  }
}

// Returns false with trap.message set on a library failure; `job.unsupported` for sample kinds the
// reduced path does not take.
bool run_decode(DecodeJob& job, ErrorTrap& trap) {
  jpeg_decompress_struct cinfo;
  install_trap(trap, cinfo);
  jpeg_create_decompress(&cinfo);
  // Every fatal library error from here on lands in this branch. The jump runs no destructors, so
  // a local with one, such as a vector, must not be added to this function; it belongs in
  // DecodeJob.
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // The size test further down counts only the output samples; this limits what the library's own
  // memory manager may use. It needs cinfo.mem, which jpeg_create_decompress sets up.
  cinfo.mem->max_memory_to_use = static_cast<long>(kMaxPictureBytes);
  attach_input(cinfo, *job.input);
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = false;
  // Chosen after the header, which sets the library's defaults, and before the output dimensions
  // are worked out from it. libjpeg does not turn CMYK or YCCK into RGB, so those are read as CMYK
  // and converted row by row below.
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
      cmyk = true;
      cinfo.out_color_space = JCS_CMYK;
      break;
    default: cinfo.out_color_space = JCS_RGB; break;
  }
  if (cinfo.data_precision != 8 || (cmyk && job.reduced)) {
    job.unsupported = true;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (job.reduced) {
    std::uint32_t request = std::min<std::uint32_t>(job.min_side, 65535);
    cinfo.scale_num = jpeg_scale_eighths(cinfo.image_width, cinfo.image_height, request);
    cinfo.scale_denom = 8;
  }
  // Gives the scaled output size without starting the decode, so an oversized picture is refused
  // before the library sets up its decoding buffers.
  jpeg_calc_output_dimensions(&cinfo);
  const std::size_t out_channels = cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  const std::uint64_t width = cinfo.output_width, height = cinfo.output_height;
  // CMYK is counted at the four bytes a pixel the library delivers, although three are kept. A
  // 12000 x 12000 CMYK picture comes to 576,000,000 bytes and is refused, while the same size in
  // RGB, at 432,000,000, passes.
  if (width == 0 || height == 0 || width * height * (cmyk ? 4 : out_channels) > kMaxPictureBytes) {
    std::snprintf(trap.message, sizeof trap.message, "the picture would need more than 512 MiB of memory");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Adobe's CMYK files store inverted samples.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);
  DecodedPicture& picture = job.picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.layout = out_channels == 1 ? PixelLayout::Grey8 : PixelLayout::Rgb8;
  const std::size_t row_bytes = width * out_channels;
  // Reserved, not filled: pages are touched only as rows arrive, so a lying header costs nothing.
  picture.samples.reserve(row_bytes * height);
  std::vector<std::uint8_t>& row = job.row;
  std::vector<std::uint8_t>& rgb = job.rgb;
  // Holds one row as the library writes it, so four bytes a pixel for CMYK; rgb is filled only in
  // that case.
  row.resize(width * cinfo.output_components);
  rgb.resize(cmyk ? row_bytes : 0);
  // jpeg_read_scanlines moves output_scanline on, and data that ends early jumps out, so a loop
  // that completes has stored height full rows.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (cmyk) {
      cmyk_row_to_rgb(row.data(), rgb.data(), width, inverted);
      picture.samples.insert(picture.samples.end(), rgb.begin(), rgb.end());
    } else {
      picture.samples.insert(picture.samples.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(row_bytes));
    }
  }
  // Reads on to the end marker, so a file cut off just before it can still fail here with all its
  // rows decoded.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// memory and memory_size must start as null and zero: that tells jpeg_mem_dest to allocate a
// buffer itself. They are used only when file is null.
struct EncodeJob {
  const DecodedPicture* picture;
  int quality;
  std::FILE* file;
  unsigned char* memory = nullptr;
  unsigned long memory_size = 0;
};

bool run_encode(EncodeJob& job, ErrorTrap& trap) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&trap.base);
  trap.base.error_exit = on_fatal;
  trap.message[0] = '\0';
  jpeg_create_compress(&cinfo);
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  if (job.file) {
    jpeg_stdio_dest(&cinfo, job.file);
  } else {
    jpeg_mem_dest(&cinfo, &job.memory, &job.memory_size);
  }
  const DecodedPicture& picture = *job.picture;
  const bool grey = picture.layout == PixelLayout::Grey8;
  cinfo.image_width = picture.width;
  cinfo.image_height = picture.height;
  // Any layout other than Grey8 is taken as three-byte RGB, so the picture has to come through
  // encodable first.
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that is set above, and resets the quality, so jpeg_set_quality has to
  // follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = picture.row_bytes();
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast is there because the library's row type is not const; the samples are only read.
    JSAMPROW rows[1] = {const_cast<std::uint8_t*>(picture.samples.data() + row_bytes * cinfo.next_scanline)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// A result of width 0 means that the given picture can be encoded as it is, which spares a copy.
// Empty pictures are refused first, so that sign stays clear.
core::Result<DecodedPicture> encodable(const DecodedPicture& picture) {
  if (picture.width == 0 || picture.height == 0) return core::CoreError::image("the picture has no pixels");
  if (picture.width > 65500 || picture.height > 65500)
    return core::CoreError::image("the picture is too large for JPEG");
  // run_encode points straight into the samples, so a short buffer would be read past its end.
  if (picture.samples.size() < picture.row_bytes() * picture.height) return core::CoreError::image("bad pixel buffer");
  if (picture.layout == PixelLayout::Grey8 || picture.layout == PixelLayout::Rgb8) return DecodedPicture{};
  return to_rgb8(picture);
}

}  // namespace

// For 4000 x 3000 and a request of 1000, 1/8 gives 500 x 375, too small, and 1/4 gives 1000 x 750,
// where the width alone is enough, so the answer is 2. Sizes round up as in libjpeg: 4001 / 8
// counts as 501. A request of 0 gives 1.
unsigned jpeg_scale_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t request) {
  for (unsigned k : {1u, 2u, 4u}) {
    std::uint64_t w = (std::uint64_t{width} * k + 7) / 8, h = (std::uint64_t{height} * k + 7) / 8;
    if (w >= request || h >= request) return k;
  }
  return 8;
}

std::optional<DecodedPicture> decode_jpeg_reduced(const JpegInput& input, std::uint32_t min_side,
                                                  std::vector<std::uint8_t>* reuse) {
  ErrorTrap trap;
  DecodeJob job;
  if (reuse != nullptr) {
    // clear keeps the capacity, so run_decode's reserve allocates only when the old memory is too
    // small. The caller's vector is given up even when the decode fails.
    job.picture.samples = std::move(*reuse);
    job.picture.samples.clear();
  }
  job.input = &input;
  job.min_side = min_side;
  job.reduced = true;
  if (!run_decode(job, trap)) return std::nullopt;
  return std::move(job.picture);
}

core::Result<DecodedPicture> decode_jpeg_full(const JpegInput& input) {
  ErrorTrap trap;
  DecodeJob job;
  job.input = &input;
  job.min_side = 0;
  job.reduced = false;
  if (!run_decode(job, trap)) {
    // A full decode takes CMYK, so only a precision other than 8 bits sets this flag here. The
    // trap holds no message in that case.
    if (job.unsupported) return core::CoreError::image("unsupported JPEG sample precision");
    return core::CoreError::image(core::library_message(trap.message));
  }
  return std::move(job.picture);
}

std::optional<Size2> jpeg_header_size(const JpegInput& input) {
  ErrorTrap trap;
  jpeg_decompress_struct cinfo;
  install_trap(trap, cinfo);
  jpeg_create_decompress(&cinfo);
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  attach_input(cinfo, input);
  jpeg_read_header(&cinfo, TRUE);
  Size2 size{cinfo.image_width, cinfo.image_height};
  jpeg_destroy_decompress(&cinfo);
  if (size.first == 0 || size.second == 0) return std::nullopt;
  return size;
}

core::Result<std::vector<std::uint8_t>> encode_jpeg_memory(const DecodedPicture& picture, int quality) {
  auto converted = encodable(picture);
  if (!converted) return std::move(converted).error();
  ErrorTrap trap;
  // The job may point into converted, which therefore has to live until run_encode is done.
  EncodeJob job{converted->width ? &*converted : &picture, quality, nullptr};
  bool ok = run_encode(job, trap);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(job.memory, job.memory + job.memory_size);
  std::free(job.memory);
  if (!ok) return core::CoreError::image(core::library_message(trap.message));
  return bytes;
}

core::Status encode_jpeg_file(const DecodedPicture& picture, int quality, std::FILE* out) {
  auto converted = encodable(picture);
  if (!converted) return std::move(converted).error();
  ErrorTrap trap;
  EncodeJob job{converted->width ? &*converted : &picture, quality, out};
  if (!run_encode(job, trap)) return core::CoreError::image(core::library_message(trap.message));
  // Bytes can still sit in the FILE's buffer, so a full disk may show only at this flush. The file
  // is left open.
  if (std::fflush(out) != 0 || std::ferror(out)) return core::core_error_from_errno(errno);
  return {};
}

}  // namespace moxel::image
