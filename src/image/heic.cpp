/*
 * Opens HEIC and HEIF data with libheif and takes three things from the primary image: its pixels
 * as RGB, its size and its EXIF block. Opening from a handle or from memory runs the one-time
 * library setup, fills a context kept in a shared State and turns a library error into a
 * CoreError. Decoding works on such an open HeifFile, while the size and EXIF functions open one
 * just for the call and answer nothing on failure. Path overloads first get a checked handle, so
 * libheif is given a descriptor's path.
 */
#include "image/heic.hpp"

#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/files.hpp"
#include "core/text.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {

// Must not be copied, as two copies would free the same context; HeifFile shares it through a
// shared_ptr instead. The context stays null when its allocation fails, which the destructor
// allows for.
struct HeifFile::State {
  heif_context* context = nullptr;
  ~State() {
    if (context) heif_context_free(context);
  }
};

namespace {

const char* code_name(heif_error_code code) {
  switch (code) {
    case heif_error_Ok: return "Ok";
    case heif_error_Input_does_not_exist: return "InputDoesNotExist";
    case heif_error_Invalid_input: return "InvalidInput";
    case heif_error_Unsupported_filetype: return "UnsupportedFileType";
    case heif_error_Unsupported_feature: return "UnsupportedFeature";
    case heif_error_Usage_error: return "UsageError";
    case heif_error_Memory_allocation_error: return "MemoryAllocationError";
    case heif_error_Decoder_plugin_error: return "DecoderPluginError";
    case heif_error_Encoder_plugin_error: return "EncoderPluginError";
    case heif_error_Encoding_error: return "EncodingError";
    case heif_error_Color_profile_does_not_exist: return "ColorProfileDoesNotExist";
    default: return "Unknown";
  }
}

// Builds text such as "InvalidInput(0): reason", or just "InvalidInput(0)" when the message is
// null or empty. snprintf cuts anything past 511 characters.
core::CoreError heif_failure(const heif_error& error) {
  char text[512];
  std::snprintf(text, sizeof text, "%s(%d)%s%s", code_name(error.code), static_cast<int>(error.subcode),
                error.message && *error.message ? ": " : "", error.message ? error.message : "");
  return core::CoreError::image(core::library_message(text));
}

// libheif registers its decoders and scans for plugins in heif_init; once per process is enough.
void init_heif_once() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// Declared before the library fills it, so each later return releases the handle; a request that
// fails leaves it null and nothing is released.
struct HandleOwner {
  heif_image_handle* handle = nullptr;
  ~HandleOwner() {
    if (handle) heif_image_handle_release(handle);
  }
};

// Takes its own share of the state, so the context is still alive while heif_failure copies the
// message, whose text libheif may keep inside the context. On failure the last share then goes and
// frees the context.
core::Result<HeifFile> finish_open(std::shared_ptr<HeifFile::State> state, const heif_error& error) {
  if (error.code != heif_error_Ok) return heif_failure(error);
  return HeifFile(std::move(state));
}

std::optional<std::vector<std::uint8_t>> exif_of(const HeifFile& file) {
  HandleOwner primary;
  if (heif_context_get_primary_image_handle(file.state().context, &primary.handle).code != heif_error_Ok) {
    return std::nullopt;
  }
  heif_item_id id = 0;
  // There is room for one ID, so only the first Exif block is looked at.
  if (heif_image_handle_get_list_of_metadata_block_IDs(primary.handle, "Exif", &id, 1) < 1) return std::nullopt;
  std::size_t size = heif_image_handle_get_metadata_size(primary.handle, id);
  // At least four bytes are needed for the offset read below, and without this test size - 4 would
  // wrap round to a huge number. The upper limit of 64 MiB bounds the allocation that follows.
  if (size < 4 || size > (64u << 20)) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (heif_image_handle_get_metadata(primary.handle, id, data.data()).code != heif_error_Ok) return std::nullopt;
  // The block starts with the big-endian offset of the TIFF header past these four bytes.
  std::uint32_t skip = std::uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  // With 100 bytes starting 00 00 00 06, skip is 6 and the TIFF block is the 90 bytes from index
  // 10. A skip of exactly size - 4 passes and gives an empty block, not nothing.
  if (skip > size - 4) return std::nullopt;
  return std::vector<std::uint8_t>(data.begin() + 4 + skip, data.end());
}

// The primary image's displayed size; nothing on any failure.
std::optional<std::pair<std::uint32_t, std::uint32_t>> primary_size(const HeifFile& file) {
  HandleOwner primary;
  if (heif_context_get_primary_image_handle(file.state().context, &primary.handle).code != heif_error_Ok) {
    return std::nullopt;
  }
  int w = heif_image_handle_get_width(primary.handle), h = heif_image_handle_get_height(primary.handle);
  // Tested while still signed: a width of -1 would turn into 4294967295 in the casts below.
  if (w <= 0 || h <= 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

}  // namespace

core::Result<HeifFile> open_heif_file(const std::filesystem::path& path) {
  if (!core::is_valid_utf8(path.native())) return core::CoreError::io("non-UTF-8 path");
  // The library opens by name and would wait for ever on a FIFO: only a regular file is handed on,
  // through its descriptor, so a file swapped in after the check is not what the library reads.
  MOXEL_ASSIGN_OR_RETURN(core::FileHandle checked, core::open_library_file(path));
  return open_heif_file(checked);
}

core::Result<HeifFile> open_heif_file(const core::FileHandle& checked) {
  init_heif_once();
  auto state = std::make_shared<HeifFile::State>();
  state->context = heif_context_alloc();
  if (!state->context) return core::CoreError::image("MemoryAllocationError(0): cannot allocate a context");
  // The state is copied, not moved, into the call: the order in which arguments are evaluated is
  // not fixed, and the other one still reads state->context.
  return finish_open(state,
                     heif_context_read_from_file(state->context, core::descriptor_path(checked).c_str(), nullptr));
}

core::Result<HeifFile> open_heif_bytes(std::span<const std::uint8_t> bytes) {
  init_heif_once();
  auto state = std::make_shared<HeifFile::State>();
  state->context = heif_context_alloc();
  if (!state->context) return core::CoreError::image("MemoryAllocationError(0): cannot allocate a context");
  // The library keeps pointing into the bytes after this returns. The size and EXIF functions meet
  // that rule because their context is gone before they return, and what they return is a copy.
  return finish_open(state,
                     heif_context_read_from_memory_without_copy(state->context, bytes.data(), bytes.size(), nullptr));
}

core::Result<DecodedPicture> decode_heif_primary(const HeifFile& file) {
  HandleOwner primary;
  heif_error error = heif_context_get_primary_image_handle(file.state().context, &primary.handle);
  if (error.code != heif_error_Ok) return heif_failure(error);
  const std::uint64_t shown_w = static_cast<std::uint32_t>(heif_image_handle_get_width(primary.handle));
  const std::uint64_t shown_h = static_cast<std::uint32_t>(heif_image_handle_get_height(primary.handle));
  // Tested on the size the container states, before libheif allocates any pixels. At three bytes a
  // pixel, 16384 x 10922 still fits and 16384 x 10923 is refused.
  if (shown_w * shown_h * 3 > kMaxPictureBytes) {
    return core::CoreError::image("the picture would need more than 512 MiB of memory");
  }
  heif_image* image = nullptr;
  error = heif_decode_image(primary.handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
  if (error.code != heif_error_Ok) return heif_failure(error);
  // Set up only once the decode has succeeded, so the release never sees a null image.
  struct ImageOwner {
    heif_image* image;
    ~ImageOwner() { heif_image_release(image); }
  } owner{image};
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (!plane) return core::CoreError::image("no interleaved plane");
  // The copy goes by the size of the decoded image, not by the size the handle gave above.
  int width = heif_image_get_width(image, heif_channel_interleaved);
  int height = heif_image_get_height(image, heif_channel_interleaved);
  if (width <= 0 || height <= 0 || stride < width * 3) return core::CoreError::image("bad pixel buffer");
  DecodedPicture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgb8, {}};
  const std::size_t row = std::size_t(width) * 3;
  picture.samples.resize(row * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    // Rows in the plane may be padded, while the picture's are packed. With a width of 101 and a
    // stride of 320, row 2 is read at byte 640 and written at byte 606, 303 bytes long.
    std::memcpy(picture.samples.data() + row * std::size_t(y), plane + std::size_t(y) * std::size_t(stride), row);
  }
  return picture;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(const std::filesystem::path& path) {
  auto file = core::open_library_file(path);
  if (!file) return std::nullopt;
  return heic_size(*file);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(const core::FileHandle& opened) {
  auto file = open_heif_file(opened);
  if (!file) return std::nullopt;
  return primary_size(*file);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> heic_size(std::span<const std::uint8_t> bytes) {
  auto file = open_heif_bytes(bytes);
  if (!file) return std::nullopt;
  return primary_size(*file);
}

std::optional<std::vector<std::uint8_t>> heif_exif_block(const std::filesystem::path& path) {
  auto file = core::open_library_file(path);
  if (!file) return std::nullopt;
  return heif_exif_block(*file);
}

std::optional<std::vector<std::uint8_t>> heif_exif_block(const core::FileHandle& opened) {
  auto file = open_heif_file(opened);
  if (!file) return std::nullopt;
  return exif_of(*file);
}

std::optional<std::vector<std::uint8_t>> heif_exif_block(std::span<const std::uint8_t> bytes) {
  auto file = open_heif_bytes(bytes);
  if (!file) return std::nullopt;
  return exif_of(*file);
}

}  // namespace moxel::image
