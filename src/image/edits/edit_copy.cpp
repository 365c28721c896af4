/*
 * Renders a recipe on an open original, encodes the result in the format the destination's name
 * asks for, and writes it into place with a chosen file time. For a JPEG copy the original's Exif
 * block is carried over: found, corrected for the new picture, given new dates if asked, then
 * inserted into the encoded bytes. Each of these steps yields nothing when the block is malformed,
 * and the copy is then saved without it. The block helpers work on positions in a buffer that
 * starts with the Exif signature, and check their bounds because offsets come from the file.
 */
#include "image/edits/edit_copy.hpp"

#include <algorithm>
#include <cstring>

#include "core/cloud_refs.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/read_failures.hpp"
#include "core/write_failures.hpp"
#include "image/byte_source.hpp"
#include "image/edits/edit_render.hpp"
#include "image/photo_decode.hpp"
#include "image/writers/picture_writer.hpp"

namespace moxel::image {

namespace {

// Offsets stored in the block count from the byte-order mark, so each needs this added to become a
// block position: a stored 8 is position 14.
constexpr std::size_t kTiffStart = 6;  // "Exif\0\0" comes first in the block

std::optional<std::uint16_t> read_u16(bool big_endian, std::span<const std::uint8_t> block, std::size_t at) {
  if (at + 2 > block.size()) return std::nullopt;
  return big_endian ? static_cast<std::uint16_t>(block[at] << 8 | block[at + 1])
                    : static_cast<std::uint16_t>(block[at + 1] << 8 | block[at]);
}

// Returns false with the block untouched when the two bytes do not fit; callers then give up the
// whole block.
bool write_u16(bool big_endian, std::vector<std::uint8_t>& block, std::size_t at, std::uint16_t value) {
  if (at + 2 > block.size()) return false;
  block[at] = static_cast<std::uint8_t>(big_endian ? value >> 8 : value);
  block[at + 1] = static_cast<std::uint8_t>(big_endian ? value : value >> 8);
  return true;
}

bool write_u32(bool big_endian, std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value) {
  if (at + 4 > block.size()) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // For 0x01020304 the first byte written is 01 in big-endian order (shift 24) and 04 in
    // little-endian (shift 0).
    const std::size_t shift = big_endian ? 24 - 8 * i : 8 * i;
    block[at + i] = static_cast<std::uint8_t>(value >> shift);
  }
  return true;
}

// "MM" or "II" at 6 and 42 after it; the byte order, or none.
std::optional<bool> tiff_byte_order(std::span<const std::uint8_t> block, std::size_t minimum) {
  if (block.size() < 8 || block[6] != block[7] || (block[6] != 'M' && block[6] != 'I')) return std::nullopt;
  if (block.size() < minimum) return std::nullopt;
  const bool big = block[6] == 'M';
  // A failed read is an empty optional, which also compares unequal to 42.
  if (read_u16(big, block, 8) != 42) return std::nullopt;
  // Little-endian is a present `false`, so callers must test whether the optional holds a value
  // before using it as the order.
  return big;
}

// An entry takes 12 bytes: tag, type, count, then four bytes at `position` + 8 holding the value
// itself or, when it is longer than four bytes, its offset.
struct IfdEntry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::size_t position;  // of the entry in the block
};

// The entries of the IFD at `ifd` (a block position); none when any lies outside the block.
std::optional<std::vector<IfdEntry>> ifd_entries(bool big, std::span<const std::uint8_t> block, std::size_t ifd) {
  auto count = read_u16(big, block, ifd);
  if (!count) return std::nullopt;
  std::vector<IfdEntry> entries;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = ifd + 2 + 12 * i;
    auto tag = read_u16(big, block, at);
    auto type = read_u16(big, block, at + 2);
    auto n = read_tiff_u32(big, block, at + 4);
    // One entry past the end rejects the whole directory, so later code can rely on each entry's
    // value field lying inside the block.
    if (!tag || !type || !n || at + 12 > block.size()) return std::nullopt;
    entries.push_back({*tag, *type, *n, at});
  }
  return entries;
}

// Sets a one-value SHORT or LONG entry to `value`: a SHORT too small for it becomes a LONG, which
// the entry's own four bytes hold.
bool write_dimension(bool big, std::vector<std::uint8_t>& block, const IfdEntry& entry, std::uint32_t value) {
  constexpr std::uint16_t kShort = 3, kLong = 4;
  // An entry of another shape is left alone and counts as success, so it does not cost the copy
  // its whole block.
  if (entry.count != 1 || (entry.type != kShort && entry.type != kLong)) return true;
  // A SHORT occupies the first two of the four value bytes in either byte order; the other two are
  // cleared.
  if (entry.type == kShort && value <= 0xFFFF) {
    return write_u16(big, block, entry.position + 8, static_cast<std::uint16_t>(value)) &&
           write_u16(big, block, entry.position + 10, 0);
  }
  // A width of 70000 in a SHORT entry changes the type to 4 and stores 0x00011170. An entry that
  // is already LONG stays LONG even for small values.
  return write_u16(big, block, entry.position + 2, kLong) && write_u32(big, block, entry.position + 8, value);
}

// `length` includes its own two bytes, so 8 is the least that holds the six-byte signature. The
// caller must have checked that the segment ends inside `jpeg`.
bool is_exif_segment(std::span<const std::uint8_t> jpeg, std::size_t at, std::size_t length) {
  return jpeg[at + 1] == 0xE1 && length >= 8 && std::memcmp(jpeg.data() + at + 4, "Exif\0\0", 6) == 0;
}

}  // namespace

std::optional<std::uint32_t> read_tiff_u32(bool big_endian, std::span<const std::uint8_t> block, std::size_t at) {
  // Subtracting instead of adding 4 to `at` keeps a huge position from wrapping past the check.
  if (at > block.size() || block.size() - at < 4) return std::nullopt;
  const std::uint8_t* p = block.data() + at;
  return big_endian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                    : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

// Walks the segments after the start marker and returns the first Exif payload, signature included
// but without marker and length, which is the form the other block functions expect.
std::optional<std::vector<std::uint8_t>> find_exif_segment(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    // End of image or start of scan: compressed data follows a scan header, so the walk by segment
    // lengths stops here.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    const std::size_t data = at + 4, data_length = length - 2;
    // Other metadata, such as XMP, uses the same marker, so the signature decides.
    if (marker == 0xE1 && data_length >= 6 && std::memcmp(jpeg.data() + data, "Exif\0\0", 6) == 0)
      return std::vector<std::uint8_t>(jpeg.begin() + data, jpeg.begin() + data + data_length);
    // The length counts itself but not the marker: a segment of length 16 puts the next marker 18
    // bytes on.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> exif_for_copy(std::vector<std::uint8_t> block, std::uint32_t width,
                                                       std::uint32_t height) {
  // 14 is the signature plus the eight-byte TIFF header, whose last four bytes give the offset of
  // the first directory.
  const auto big = tiff_byte_order(block, 14);
  if (!big) return std::nullopt;
  const auto ifd0 = read_tiff_u32(*big, block, 10);
  if (!ifd0) return std::nullopt;
  const std::size_t ifd = std::size_t{*ifd0} + kTiffStart;
  auto entries = ifd_entries(*big, block, ifd);
  if (!entries) return std::nullopt;
  // The sizes the block states are the copy's: a reader that trusts them lays the picture out so.
  const auto set_sizes = [&](const IfdEntry& entry, std::uint16_t width_tag, std::uint16_t height_tag) {
    if (entry.tag == width_tag) return write_dimension(*big, block, entry, width);
    if (entry.tag == height_tag) return write_dimension(*big, block, entry, height);
    return true;
  };
  for (const IfdEntry& entry : *entries) {
    // The decoded picture is already upright, so orientation becomes 1; with the old value a
    // viewer would turn the copy again. Writes change entries in place and never resize the block,
    // so the collected positions stay valid.
    if (entry.tag == 0x0112 && !write_u16(*big, block, entry.position + 8, 1)) return std::nullopt;
    if (!set_sizes(entry, 0x0100, 0x0101)) return std::nullopt;
    // This entry points to the Exif directory, which states the picture's size a second time under
    // tags of its own.
    if (entry.tag == 0x8769) {
      const auto exif_ifd = read_tiff_u32(*big, block, entry.position + 8);
      if (!exif_ifd) return std::nullopt;
      auto exif_entries = ifd_entries(*big, block, std::size_t{*exif_ifd} + kTiffStart);
      if (!exif_entries) return std::nullopt;
      for (const IfdEntry& exif_entry : *exif_entries)
        if (!set_sizes(exif_entry, 0xA002, 0xA003)) return std::nullopt;
    }
  }
  // The link to the next directory follows the last entry: with a directory at 14 and 10 entries
  // it is at 14 + 2 + 120 = 136. Clearing it detaches the embedded thumbnail, which would still
  // show the unedited photo.
  const std::size_t next = ifd + 2 + 12 * entries->size();
  if (next + 4 > block.size()) return std::nullopt;
  std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(next), 4, 0);
  return block;
}

std::optional<std::vector<std::uint8_t>> restamp_exif_dates(const std::optional<CopyDate>& date,
                                                            std::vector<std::uint8_t> block) {
  // No new date is not a failure: the block goes back as it came.
  if (!date) return block;
  const std::string& text = date->first;
  // An Exif date is 19 ASCII characters and a closing NUL; text of another length would not fill
  // the field exactly.
  if (text.size() != 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  const auto big = tiff_byte_order(block, 10);
  if (!big) return std::nullopt;
  const auto ifd0 = read_tiff_u32(*big, block, 10);
  if (!ifd0) return std::nullopt;
  auto entries = ifd_entries(*big, block, std::size_t{*ifd0} + kTiffStart);
  if (!entries) return std::nullopt;
  std::vector<std::size_t> positions;
  std::optional<std::size_t> exif_ifd;
  // Twenty bytes cannot fit in the entry, so its value field holds an offset to the text.
  // Positions are gathered from both directories first and overwritten together below.
  auto note_date = [&](const IfdEntry& entry) -> bool {
    auto value = read_tiff_u32(*big, block, entry.position + 8);
    if (!value) return false;
    positions.push_back(std::size_t{*value} + kTiffStart);
    return true;
  };
  for (const IfdEntry& entry : *entries) {
    // A date entry of another type or length is passed over and keeps its old text.
    if (entry.tag == 0x0132 && entry.type == 2 && entry.count == 20 && !note_date(entry)) return std::nullopt;
    if (entry.tag == 0x8769) {
      auto value = read_tiff_u32(*big, block, entry.position + 8);
      if (!value) return std::nullopt;
      exif_ifd = std::size_t{*value} + kTiffStart;
    }
  }
  if (exif_ifd) {
    auto exif_entries = ifd_entries(*big, block, *exif_ifd);
    if (!exif_entries) return std::nullopt;
    for (const IfdEntry& entry : *exif_entries)
      if ((entry.tag == 0x9003 || entry.tag == 0x9004) && entry.type == 2 && entry.count == 20 && !note_date(entry))
        return std::nullopt;
  }
  for (std::size_t at : positions) {
    if (at + 20 > block.size()) return std::nullopt;
    // Only 19 bytes are written, so the field's twentieth byte, its terminator, stays as it was.
    std::memcpy(block.data() + at, text.data(), 19);
  }
  return block;
}

std::vector<std::uint8_t> insert_exif_segment(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> block) {
  // A segment length is 16 bits and counts its own two bytes, which leaves 65533 for the block. A
  // larger block, or bytes that do not start as a JPEG, return the picture unchanged.
  if (block.size() > 65533 || jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  std::size_t point = 2;
  // A leading JFIF segment must stay right after the start marker, so the block goes behind it:
  // with a JFIF length of 16 the insertion point is 4 + 16 = 20.
  if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) point = 4 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
  if (jpeg.size() < point) return jpeg;
  std::vector<std::uint8_t> out;
  out.reserve(jpeg.size() + block.size() + 4);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(point));
  const std::size_t length = block.size() + 2;
  out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), block.begin(), block.end());
  // An Exif segment the picture had is left out, up to the picture data: readers take the first.
  std::size_t at = point;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    // Scan data follows the first of these, and the others carry no length field, so stepping on
    // by a length would misread what comes after.
    if (marker == 0xDA || marker == 0xD9 || marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      break;
    const std::size_t segment = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (segment < 2 || at + 2 + segment > jpeg.size()) break;
    if (!is_exif_segment(jpeg, at, segment))
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + segment));
    at += 2 + segment;
  }
  // Everything from where the walk stopped is copied as it is, including the scan data and a
  // segment whose length did not fit.
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

namespace {

using FileTime = std::filesystem::file_time_type;

core::Status write_edited_copy(const core::FileHandle& original, const std::filesystem::path& name,
                               const Recipe& recipe, const std::filesystem::path& destination, std::uint8_t quality,
                               const std::optional<CopyDate>& copy_date, std::optional<FileTime> mtime) {
  // The format is settled before rendering, so an unsupported extension fails without the cost of
  // a decode.
  const auto format = save_format_for_path(destination);
  if (!format) return core::CoreError::invalid(kSaveFormatSentence);
  auto rendered = render_edit(original, name, recipe);
  if (!rendered.ok()) {
    if (rendered.error().kind() == core::ErrorKind::Invalid) return rendered.error();  // already a sentence
    // The decoder's own words go to the log; the user reads why in plain words.
    core::log_line("[edit] " + name.string() + ": " + core::error_display(rendered.error()));
    return core::CoreError::image(core::could_not_read_sentence(name.filename().string(), rendered.error()));
  }
  auto picture = std::move(rendered).value();
  MOXEL_ASSIGN_OR_RETURN(auto bytes, write_image_as(picture, *format, 72, quality));
  const std::uint32_t width = picture.width, height = picture.height;
  // The size is kept above because this frees the pixels before the original is read whole into
  // memory.
  picture = {};
  if (*format == SaveFormat::Jpeg) {
    // Read at offsets through the file that was decoded, whatever its name leads to by now.
    auto source = file_source(original);
    // A source that cannot be opened costs the copy its metadata, not the save.
    if (source.ok()) {
      const std::vector<std::uint8_t> data = (*source)->read_exact(0, (*source)->size());
      // An original that is not a JPEG yields no block here. The order below matters: sizes and
      // dates are corrected before the block goes into the new bytes.
      auto block = find_exif_segment(data);
      if (block) block = exif_for_copy(std::move(*block), width, height);
      if (block) block = restamp_exif_dates(copy_date, std::move(*block));
      if (block) bytes = insert_exif_segment(std::move(bytes), *block);
    }
  }
  // A given date overrides the original's file time, so the file and its Exif dates agree; its
  // second half is a system-clock time and needs converting.
  if (copy_date) mtime = FileTime::clock::from_sys(copy_date->second);
  const core::Status written = write_bytes_into_place(destination, bytes, false, mtime);
  if (!written.ok())
    return core::CoreError::invalid(
        core::could_not_save_sentence(destination.string(), core::write_failure_reason(written.error())));
  return {};
}

}  // namespace

core::Status save_edited_copy(const core::FileHandle& original, const std::filesystem::path& name, const Recipe& recipe,
                              const std::filesystem::path& destination, std::uint8_t quality,
                              const std::optional<CopyDate>& copy_date) {
  // The time of the open file itself, reached through its descriptor, not through its name.
  std::error_code ec;
  const FileTime time = std::filesystem::last_write_time(core::descriptor_path(original), ec);
  // If the time cannot be read, the save goes on and no file time is passed.
  return write_edited_copy(original, name, recipe, destination, quality, copy_date,
                           ec ? std::nullopt : std::optional(time));
}

core::Status save_edited_copy(const std::filesystem::path& original, const Recipe& recipe,
                              const std::filesystem::path& destination, std::uint8_t quality,
                              const std::optional<CopyDate>& copy_date) {
  MOXEL_ASSIGN_OR_RETURN(OpenedPhoto photo, open_local_photo(original, true));
  // The test looks at the path the caller gave, since `photo.local` names the local file that was
  // opened.
  if (!core::is_cloud_ref(original.string()))
    return save_edited_copy(photo.file, photo.local, recipe, destination, quality, copy_date);
  // A cloud item's cached copy has the cache's time, not the photo's.
  return write_edited_copy(photo.file, photo.local, recipe, destination, quality, copy_date, std::nullopt);
}

}  // namespace moxel::image
