/*
 * Finds the EXIF block of a JPEG, PNG, WebP, HEIF or TIFF picture and reads its tags. The
 * read_exif forms wrap a file or memory in a byte source, exif_block picks the container by its
 * leading bytes, and ExifData::parse_tiff turns the block into entries keyed by directory and tag.
 * Each entry holds a copy of its value and the block's byte order, so the block can go once
 * parsing is done and the accessors decode on demand. What cannot be read comes back as an empty
 * optional, which orientation_of turns into 1.
 */
#include "image/exif.hpp"

#include <charconv>
#include <cstring>

#include "image/byte_source.hpp"
#include "image/heic.hpp"

namespace moxel::image {
namespace {

// An entry count is 16 bits and could claim 65535; entries past this cap are not read.
constexpr std::size_t kMaxEntriesPerIfd = 1000;
// A plain TIFF is read from its start up to 64 MiB; values stored beyond that are skipped as out
// of bounds.
constexpr std::uint64_t kMaxTiffRead = 64ull << 20;

// Bytes for one value of a TIFF type. The 0 for other types gives an entry length 0, which makes
// parse_tiff skip it.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

struct TiffView {
  std::span<const std::uint8_t> bytes;
  bool big_endian;
  // The offset is compared first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow.
  bool has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= bytes.size() && count <= bytes.size() - offset;
  }
  // Neither reader checks bounds; the range must have been tested before the call.
  std::uint16_t u16(std::size_t at) const {
    return big_endian ? std::uint16_t(bytes[at] << 8 | bytes[at + 1]) : std::uint16_t(bytes[at + 1] << 8 | bytes[at]);
  }
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t a = bytes[at], b = bytes[at + 1], c = bytes[at + 2], d = bytes[at + 3];
    return big_endian ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
  }
};

std::uint32_t decode_u32(const ExifEntry& e, std::size_t at) { return TiffView{e.value, e.big_endian}.u32(at); }

std::uint16_t decode_u16(const ExifEntry& e, std::size_t at) { return TiffView{e.value, e.big_endian}.u16(at); }

// The TIFF block behind an "Exif\0\0" prefix, or the block itself.
std::span<const std::uint8_t> strip_exif_prefix(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= 6 && std::memcmp(block.data(), kExifPrefix, 6) == 0) return block.subspan(6);
  return block;
}

// Walks the segments from just behind the two-byte start marker to the first APP1 that holds EXIF,
// and returns its data without the prefix.
std::optional<std::vector<std::uint8_t>> jpeg_exif_block(const ByteSource& source) {
  std::uint64_t at = 2;
  std::uint8_t head[4];
  while (source.read_at(at, head) == 4) {
    if (head[0] != 0xFF) return std::nullopt;
    std::uint8_t marker = head[1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }                                                           // fill byte
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
    // These markers stand alone with no length field, so reading one would take the following
    // bytes for a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    std::size_t length = std::size_t(head[2]) << 8 | head[3];
    if (length < 2) return std::nullopt;
    // 8 is the two length bytes plus the six of the prefix. APP1 also carries other data such as
    // XMP, so one without the prefix is passed over and the search goes on.
    if (marker == 0xE1 && length >= 8) {
      auto payload = source.read_exact(at + 4, length - 2);
      if (payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
        return std::vector<std::uint8_t>(payload.begin() + 6, payload.end());
      }
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
    // followed by one at 20.
    at += 2 + length;
  }
  return std::nullopt;
}

// Chunks start after the 8-byte signature and have a big-endian length and a type in front. Some
// writers keep the JPEG prefix inside the chunk, hence the stripping.
std::optional<std::vector<std::uint8_t>> png_exif_block(const ByteSource& source) {
  std::uint64_t at = 8;
  std::uint8_t head[8];
  while (source.read_at(at, head) == 8) {
    std::uint64_t length = std::uint64_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    if (std::memcmp(head + 4, "eXIf", 4) == 0) {
      auto payload = source.read_exact(at + 8, static_cast<std::size_t>(length));
      if (payload.empty()) return std::nullopt;
      auto block = strip_exif_prefix(payload);
      return std::vector<std::uint8_t>(block.begin(), block.end());
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) return std::nullopt;
    // 12 is the length, the type and the checksum behind the data, 4 bytes each.
    at += 12 + length;
  }
  return std::nullopt;
}

// Chunks start after the 12-byte RIFF header. Unlike PNG, the type comes first and the length is
// little-endian.
std::optional<std::vector<std::uint8_t>> webp_exif_block(const ByteSource& source) {
  std::uint64_t at = 12;
  std::uint8_t head[8];
  while (source.read_at(at, head) == 8) {
    std::uint64_t length = std::uint64_t(head[7]) << 24 | head[6] << 16 | head[5] << 8 | head[4];
    if (std::memcmp(head, "EXIF", 4) == 0) {
      auto payload = source.read_exact(at + 8, static_cast<std::size_t>(length));
      if (payload.empty()) return std::nullopt;
      auto block = strip_exif_prefix(payload);
      return std::vector<std::uint8_t>(block.begin(), block.end());
    }
    // RIFF pads odd chunks to an even size: length 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return std::nullopt;
}

bool is_tiff_header(const std::uint8_t* p) {
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

bool is_heif_header(const std::uint8_t* p) { return std::memcmp(p + 4, "ftyp", 4) == 0; }

// `source` serves all formats but HEIF, whose reader takes the file itself, or `bytes` when `file`
// is null.
std::optional<std::vector<std::uint8_t>> exif_block(const ByteSource& source, const core::FileHandle* file,
                                                    std::span<const std::uint8_t> bytes) {
  std::uint8_t head[12] = {};
  std::size_t got = source.read_at(0, head);
  // Four bytes are enough for the JPEG and TIFF tests; those that look further check `got`
  // themselves.
  if (got < 4) return std::nullopt;
  if (head[0] == 0xFF && head[1] == 0xD8) return jpeg_exif_block(source);
  if (is_tiff_header(head)) {
    auto all = source.read_exact(0, static_cast<std::size_t>(std::min(source.size(), kMaxTiffRead)));
    if (all.empty()) return std::nullopt;
    return all;
  }
  if (got >= 8 && std::memcmp(head, "\x89PNG", 4) == 0) return png_exif_block(source);
  if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
    return webp_exif_block(source);
  }
  if (got >= 8 && is_heif_header(head)) return file ? heif_exif_block(*file) : heif_exif_block(bytes);
  return std::nullopt;
}

}  // namespace

// Reads the primary directory and the Exif and GPS directories it points to; all offsets count
// from the block's start. Only a bad header or an unreachable primary directory fails the whole
// parse. A damaged entry or sub-directory is left out and the rest is kept.
std::optional<ExifData> ExifData::parse_tiff(std::span<const std::uint8_t> block) {
  if (block.size() < 8 || !is_tiff_header(block.data())) return std::nullopt;
  TiffView view{block, block[0] == 'M'};
  ExifData data;
  struct Pending {
    ExifIfd ifd;
    std::uint32_t offset;
  };
  std::vector<Pending> todo{{ExifIfd::Primary, view.u32(4)}};
  // Each pointer is followed once, so repeated pointers cannot keep the loop going: at most three
  // directories are read.
  bool seen_exif = false, seen_gps = false;
  while (!todo.empty()) {
    Pending next = todo.back();
    todo.pop_back();
    if (!view.has(next.offset, 2)) {
      if (next.ifd == ExifIfd::Primary) return std::nullopt;
      continue;
    }
    std::size_t count = view.u16(next.offset);
    if (count > kMaxEntriesPerIfd) count = kMaxEntriesPerIfd;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = next.offset + 2 + 12 * i;
      // Later entries lie further out still, so the directory ends here.
      if (!view.has(at, 12)) break;
      ExifEntry entry;
      std::uint16_t tag = view.u16(at);
      entry.type = view.u16(at + 2);
      entry.count = view.u32(at + 4);
      entry.big_endian = view.big_endian;
      // Computed in 64 bits, since a 32-bit count times 8 could overflow and slip past the bounds
      // test.
      std::uint64_t length = std::uint64_t{entry.count} * type_size(entry.type);
      if (length == 0) continue;
      // A value of up to 4 bytes sits in the entry itself, a longer one at the offset stored
      // there. One 16-bit number (2 bytes) is read in place; three rationals (24 bytes) are read
      // elsewhere in the block.
      std::uint64_t value_at = length <= 4 ? at + 8 : view.u32(at + 8);
      if (!view.has(value_at, length)) continue;
      entry.value.assign(block.begin() + static_cast<std::ptrdiff_t>(value_at),
                         block.begin() + static_cast<std::ptrdiff_t>(value_at + length));
      // The pointer has to be decoded here, before the entry is moved into the map below.
      if (next.ifd == ExifIfd::Primary && (tag == 0x8769 || tag == 0x8825) && entry.value.size() >= 4 &&
          (entry.type == 4 || entry.type == 13)) {
        bool is_exif = tag == 0x8769;
        bool& seen = is_exif ? seen_exif : seen_gps;
        if (!seen) {
          seen = true;
          todo.push_back({is_exif ? ExifIfd::Exif : ExifIfd::Gps, decode_u32(entry, 0)});
        }
      }
      data.entries_.emplace(std::make_pair(next.ifd, tag), std::move(entry));
    }
  }
  return data;
}

const ExifEntry* ExifData::find(ExifIfd ifd, std::uint16_t tag) const {
  auto it = entries_.find({ifd, tag});
  return it == entries_.end() ? nullptr : &it->second;
}

// The first number of an entry with an integer type. Signed types are not sign-extended or
// converted: a 16-bit -1 comes out as 65535. The value holds whole elements, because parse_tiff
// stores count times type size, so the decoding stays in range.
std::optional<std::uint32_t> ExifData::first_unsigned(ExifIfd ifd, std::uint16_t tag) const {
  const ExifEntry* e = find(ifd, tag);
  if (!e || e->value.empty()) return std::nullopt;
  switch (e->type) {
    case 1:
    case 6: return e->value[0];
    case 3:
    case 8: return decode_u16(*e, 0);
    case 4:
    case 9: return decode_u32(*e, 0);
    default: return std::nullopt;
  }
}

std::optional<std::string> ExifData::first_ascii(ExifIfd ifd, std::uint16_t tag) const {
  const ExifEntry* e = find(ifd, tag);
  if (!e || e->type != 2 || e->value.empty()) return std::nullopt;
  std::string text(e->value.begin(), e->value.end());
  // The text ends at the first NUL; one stored without a NUL is kept whole.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::optional<std::vector<double>> ExifData::rationals(ExifIfd ifd, std::uint16_t tag) const {
  const ExifEntry* e = find(ifd, tag);
  if (!e || (e->type != 5 && e->type != 10)) return std::nullopt;
  std::vector<double> out;
  // Each rational is a numerator and a denominator of 4 bytes, so 2964 and 100 give 29.64. A zero
  // denominator is not filtered and yields infinity or NaN.
  for (std::size_t at = 0; at + 8 <= e->value.size(); at += 8) {
    std::uint32_t n = decode_u32(*e, at), d = decode_u32(*e, at + 4);
    if (e->type == 10) {
      out.push_back(double(static_cast<std::int32_t>(n)) / double(static_cast<std::int32_t>(d)));
    } else {
      out.push_back(double(n) / double(d));
    }
  }
  return out;
}

// Takes an angle stored as unsigned rationals or written out as text. Rationals come back as they
// are, in whatever number is stored; only the text form is checked and padded to three.
std::optional<std::vector<double>> ExifData::degree_parts(ExifIfd ifd, std::uint16_t tag) const {
  const ExifEntry* e = find(ifd, tag);
  if (!e) return std::nullopt;
  if (e->type == 5) return rationals(ifd, tag);
  if (e->type != 2) return std::nullopt;
  auto text = first_ascii(ifd, tag);
  if (!text) return std::nullopt;
  return parse_degree_text(*text);
}

namespace {

// One decimal ("29.64") or fraction ("2964/100") with nothing else in it.
std::optional<double> degree_part(std::string_view token) {
  auto number = [](std::string_view digits) -> std::optional<double> {
    // from_chars would accept ".5" and "5."; here a point needs digits on both sides.
    if (digits.empty() || digits.front() == '.' || digits.back() == '.') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto slash = token.find('/');
  if (slash == std::string_view::npos) return number(token);
  auto top = number(token.substr(0, slash)), bottom = number(token.substr(slash + 1));
  // A zero denominator refuses the text.
  if (!top || !bottom || *bottom == 0) return std::nullopt;
  return *top / *bottom;
}

}  // namespace

// First cuts out the runs of digits, points and slashes, then checks what stood between them. A
// comma separates and is no decimal mark, so "41,5" reads as 41 degrees 5 minutes.
std::optional<std::vector<double>> parse_degree_text(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  auto is_part = [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '/'; };
  while (at < text.size()) {
    if (!is_part(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_part(text[end])) ++end;
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  // Only separators may stand between the numbers: spaces, commas, semicolons and the marks of
  // degrees, minutes and seconds.
  for (unsigned char c : text) {
    // Bytes from 0x80 up let the UTF-8 degree and prime signs through. A letter such as N refuses
    // the text.
    if (is_part(static_cast<char>(c)) || c == ' ' || c == ',' || c == ';' || c == '\'' || c == '"' || c >= 0x80)
      continue;
    return std::nullopt;
  }
  if (tokens.empty() || tokens.size() > 3) return std::nullopt;
  std::vector<double> parts;
  for (auto token : tokens) {
    auto value = degree_part(token);
    if (!value) return std::nullopt;
    parts.push_back(*value);
  }
  // Minutes and seconds must stay below 60; the degrees are not limited here.
  for (std::size_t i = 1; i < parts.size(); ++i)
    if (parts[i] >= 60) return std::nullopt;
  // Missing parts become 0, so "41.5" gives 41.5, 0, 0.
  parts.resize(3, 0.0);
  return parts;
}

std::optional<ExifData> read_exif(const std::filesystem::path& path) {
  auto file = core::open_library_file(path);
  if (!file) return std::nullopt;
  return read_exif(*file);
}

std::optional<ExifData> read_exif(const core::FileHandle& file) {
  auto source = file_source(file);
  if (!source) return std::nullopt;
  // The handle goes along with the source because the HEIF branch reads through it.
  auto block = exif_block(**source, &file, {});
  if (!block) return std::nullopt;
  return ExifData::parse_tiff(*block);
}

std::optional<ExifData> read_exif(std::span<const std::uint8_t> bytes) {
  auto source = memory_source(bytes);
  auto block = exif_block(*source, nullptr, bytes);
  if (!block) return std::nullopt;
  return ExifData::parse_tiff(*block);
}

// Gives 1, the upright orientation, when there is no EXIF, no tag, a type that is not an integer
// or a value outside 1 to 8, so callers can use the result without a check.
int orientation_of(const std::optional<ExifData>& exif) {
  if (!exif) return 1;
  auto value = exif->first_unsigned(ExifIfd::Primary, 0x0112);
  if (!value || *value < 1 || *value > 8) return 1;
  return static_cast<int>(*value);
}

int exif_orientation(const std::filesystem::path& path) { return orientation_of(read_exif(path)); }
int exif_orientation(const core::FileHandle& file) { return orientation_of(read_exif(file)); }
int exif_orientation_of_bytes(std::span<const std::uint8_t> bytes) { return orientation_of(read_exif(bytes)); }

}  // namespace moxel::image
