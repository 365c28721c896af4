/*
 * Gathers a video's size, length, camera, position and date from two sources: the file's own
 * `moov` box, parsed here, and what FFmpeg reports on opening the file. read_video_meta fetches
 * both and video_meta_of merges them field by field. The boxes win for size and length, FFmpeg for
 * camera, position and date, and the other source fills the gaps. Damaged or absent data leaves
 * fields empty instead of raising an error. Parsed boxes are views into the bytes they came from,
 * so those bytes must outlive them.
 */
#include "image/video_meta.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "core/files.hpp"
#include "core/calendar.hpp"
#include "core/text.hpp"
#include "image/byte_source.hpp"

namespace moxel::image {
namespace {

// 64 MiB. A larger `moov` is treated as absent, which bounds the memory that a size field in the
// file can claim.
constexpr std::uint64_t kMaxMoovPayload = 64ull << 20;
// MP4 and QuickTime count seconds from 1904: 24107 days of 86400 seconds up to 1970.
constexpr std::uint64_t kSecondsFrom1904To1970 = 2082844800ull;
// The first value too large for a signed 64-bit integer; unsigned values are compared with it
// before they are cast.
constexpr std::uint64_t kTwoTo63 = 1ull << 63;

// Each byte is widened to unsigned before its shift, since a high first byte shifted by 24 would
// not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// The pointer leads into the given vector and is valid only as long as that vector is left alone.
const Box* first_of(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Exactly 0, 0 counts as no position, along with values out of range.
bool position_ok(double lat, double lon) {
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0 &&
         !(lat == 0.0 && lon == 0.0);
}

std::optional<double> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign has been taken off by hand, so a second one is refused here; from_chars would accept
  // "-5" out of "+-5".
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  // The fixed format knows no exponent: "1e5" stops at the "e" and fails the test of the end.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// The top-level walk by offset: only box headers and the payload of `moov` are read.
std::vector<std::uint8_t> read_moov_payload(core::Result<std::unique_ptr<ByteSource>> opened) {
  if (!opened) return {};
  const std::unique_ptr<ByteSource> source = std::move(opened).value();
  const std::uint64_t length = source->size();
  std::uint64_t offset = 0;
  // The offset is compared first, so the subtraction cannot wrap below zero.
  while (offset <= length && length - offset >= 8) {
    std::uint8_t head[16];
    // Reads enough for the long header at once. Near the end of the file fewer than 16 bytes may
    // come, which matters only for a box with a 64-bit size.
    std::size_t got = source->read_at(offset, head);
    if (got < 8) return {};
    std::uint64_t size = be32(head);
    const std::uint32_t type = be32(head + 4);
    std::uint64_t header = 8;
    // Size 0 means that the box runs to the end of the file; size 1 means that the real size
    // follows the type as 64 bits.
    if (size == 0) {
      size = length - offset;
    } else if (size == 1) {
      if (got < 16) return {};
      size = be64(head + 8);
      header = 16;
    }
    // Besides refusing damaged sizes, this makes each step at least 8 bytes long and keeps the
    // offset within the file, so the walk ends.
    if (size < header || size > length - offset) return {};
    if (type == box_type("moov")) {
      const std::uint64_t payload = size - header;
      if (payload > kMaxMoovPayload) return {};
      auto bytes = source->read_exact(offset + header, static_cast<std::size_t>(payload));
      if (bytes.size() != payload) return {};
      return bytes;
    }
    // Skips the payload unread, so media data of many gigabytes placed before `moov` costs one
    // header read.
    offset += size;
  }
  return {};
}

struct TrackSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Gives the display size of the first track whose header is usable; a track without a picture has
// size 0 and is passed over.
std::optional<TrackSize> track_size(const std::vector<Box>& moov) {
  for (const Box& trak : moov) {
    if (trak.type != box_type("trak")) continue;
    auto children = parse_boxes(trak.payload);
    const Box* tkhd = first_of(children, box_type("tkhd"));
    if (!tkhd || tkhd->payload.empty()) continue;
    const auto& p = tkhd->payload;
    // Version 1 stores two times and the duration in 64 bits instead of 32, which moves the matrix
    // 12 bytes further on.
    const std::size_t matrix = p[0] == 1 ? 52 : 40;
    // 36 bytes of matrix, then 4 each for width and height.
    if (p.size() < matrix + 44) continue;
    const std::uint32_t a = be32(&p[matrix]), b = be32(&p[matrix + 4]), c = be32(&p[matrix + 12]),
                        d = be32(&p[matrix + 16]);
    const std::uint32_t w = be32(&p[matrix + 36]), h = be32(&p[matrix + 40]);
    // The sizes are 16.16 fixed point, so 0x10000 is one pixel. 0x07800000 shifted right by 16
    // gives 1920.
    if (w < 0x10000 || h < 0x10000) continue;
    TrackSize size{w >> 16, h >> 16};
    // A matrix with only b and c set is a quarter turn, so a track of 1920 × 1080 is shown as 1080
    // × 1920. A half turn keeps a and d and needs no swap.
    if (a == 0 && d == 0 && b != 0 && c != 0) std::swap(size.width, size.height);
    return size;
  }
  return std::nullopt;
}

struct MovieHeader {
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> length_ms;
};

MovieHeader movie_header(const std::vector<Box>& moov) {
  MovieHeader out;
  const Box* mvhd = nullptr;
  for (const Box& box : moov) {
    // Passing over an empty box makes the read of the version byte below valid.
    if (box.type == box_type("mvhd") && !box.payload.empty()) {
      mvhd = &box;
      break;
    }
  }
  if (!mvhd) return out;
  const auto& p = mvhd->payload;
  std::uint64_t creation = 0, duration = 0;
  std::uint32_t scale = 0;
  // Version 1 has 64-bit times and duration, version 0 has 32-bit ones; each length test covers
  // the last field read.
  if (p[0] == 1) {
    if (p.size() < 32) return out;
    creation = be64(&p[4]);
    scale = be32(&p[20]);
    duration = be64(&p[24]);
  } else {
    if (p.size() < 20) return out;
    creation = be32(&p[4]);
    scale = be32(&p[12]);
    duration = be32(&p[16]);
  }
  // Zero or any time up to 1970 counts as not set. 3782844800 becomes 1700000000.
  if (creation > kSecondsFrom1904To1970 && creation - kSecondsFrom1904To1970 < kTwoTo63) {
    out.created = static_cast<std::int64_t>(creation - kSecondsFrom1904To1970);
  }
  if (scale != 0) {
    // The product is capped instead of wrapping round. In the usual case a duration of 9000 at
    // scale 600 gives 9000000 / 600 = 15000 ms.
    const std::uint64_t scaled = duration > std::numeric_limits<std::uint64_t>::max() / 1000
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : duration * 1000;
    const std::uint64_t ms = scaled / scale;
    if (ms < kTwoTo63) out.length_ms = static_cast<std::int64_t>(ms);
  }
  return out;
}

std::optional<std::pair<double, double>> udta_position(const std::vector<Box>& moov) {
  const Box* udta = first_of(moov, box_type("udta"));
  if (!udta) return std::nullopt;
  auto children = parse_boxes(udta->payload);
  const Box* xyz = first_of(children, 0xA978797Au);
  // The text starts after four leading bytes. A payload of just those four gives an empty text,
  // which parse_iso6709 refuses.
  if (!xyz || xyz->payload.size() < 4) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(xyz->payload.data()) + 4, xyz->payload.size() - 4);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return parse_iso6709(text);
}

// Pools the items of all `meta` boxes and takes the first with each key. Without a model there is
// no camera, even if the maker is known.
std::optional<std::string> android_camera(const std::vector<Box>& moov) {
  std::vector<MetaItem> items;
  for (const Box& box : moov) {
    if (box.type != box_type("meta")) continue;
    auto found = read_meta_items(box.payload);
    items.insert(items.end(), found.begin(), found.end());
  }
  auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& item : items) {
      if (item.key == key) return std::string(core::trim_unicode_space(item.value));
    }
    return std::nullopt;
  };
  auto model = value_of("com.android.model");
  if (!model || model->empty()) return std::nullopt;
  auto maker = value_of("com.android.manufacturer");
  if (!maker || maker->empty()) return model;
  // Avoids naming the maker twice: "Acme" with "ACME X1" stays "ACME X1", while "Acme" with "X1"
  // becomes "Acme X1".
  if (core::to_lower_unicode(*model).starts_with(core::to_lower_unicode(*maker))) return model;
  return *maker + " " + *model;
}

// ISO 8601 as FFmpeg reports it: "YYYY-MM-DD[T ]HH:MM:SS[.frac][Z|±HH[:]MM]".
std::optional<std::int64_t> parse_creation_text(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // The fields sit at fixed places and the characters between them are not looked at, so "T" and a
  // space both pass.
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
       second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  const std::int64_t days = core::days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  }
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00. With "Z" or nothing
  // here the time is taken as UTC already.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    auto oh = digits(at + 1, 2);
    // The colon is optional, and so are the minutes: "+02" alone shifts by two hours.
    std::size_t m_at = at + 3 < text.size() && text[at + 3] == ':' ? at + 4 : at + 3;
    auto om = digits(m_at, 2);
    if (oh) seconds -= sign * (*oh * 3600 + (om ? *om * 60 : 0));
  }
  return seconds;
}

// Without flags the look-up takes whole keys and ignores case. The text belongs to the dictionary
// and is gone once the container is closed.
const char* dict_value(AVDictionary* dict, const char* key) {
  AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
  return entry && entry->value ? entry->value : nullptr;
}

}  // namespace

std::vector<Box> parse_boxes(std::span<const std::uint8_t> bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  // `at` never passes the end, because each size is checked against what is left, so the
  // subtraction cannot wrap.
  while (bytes.size() - at >= 8) {
    const std::uint8_t* p = bytes.data() + at;
    const std::size_t left = bytes.size() - at;
    std::uint64_t size = be32(p);
    std::uint64_t header = 8;
    if (size == 0) {
      size = left;
    } else if (size == 1) {
      if (left < 16) break;
      size = be64(p + 8);
      header = 16;
    }
    // A damaged box ends the walk, but the boxes before it are kept.
    if (size < header || size > left) break;
    // The payload is a view, not a copy: the caller keeps the bytes alive while it uses the boxes.
    boxes.push_back({be32(p + 4), bytes.subspan(at + header, static_cast<std::size_t>(size - header))});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

std::optional<MetaItem> read_ilst_item(const Box& child, const std::vector<std::string>& keys) {
  // In this list a child's type is no name but a number counted from 1 into the keys, so type 1
  // means keys[0].
  const std::uint32_t index = child.type;
  if (index == 0 || index > keys.size()) return std::nullopt;
  auto children = parse_boxes(child.payload);
  const Box* data = first_of(children, box_type("data"));
  // The value follows 8 bytes of type and locale; a payload of exactly 8 gives an empty value.
  if (!data || data->payload.size() <= 7) return std::nullopt;
  auto rest = data->payload.subspan(std::min<std::size_t>(8, data->payload.size()));
  return MetaItem{keys[index - 1],
                  core::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()))};
}

std::vector<MetaItem> read_meta_items(std::span<const std::uint8_t> payload) {
  // `meta` comes in two forms. If `hdlr` stands at byte 8, four bytes of version and flags precede
  // the first child and are cut off; without them the type would be at byte 4.
  if (payload.size() >= 12 && be32(&payload[8]) == box_type("hdlr")) payload = payload.subspan(4);
  auto children = parse_boxes(payload);
  const Box* keys_box = first_of(children, box_type("keys"));
  const Box* ilst = first_of(children, box_type("ilst"));
  if (!keys_box || !ilst) return {};
  std::vector<std::string> keys;
  const auto& k = keys_box->payload;
  // Skips version, flags and entry count. The count is not used: the walk goes by the entries' own
  // sizes.
  std::size_t at = 8;
  while (at + 8 <= k.size()) {
    const std::uint32_t size = be32(&k[at]);
    // Stops at a damaged entry; items that point to keys after it are then dropped by
    // read_ilst_item.
    if (size < 8 || size > k.size() - at) break;
    keys.push_back(core::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(&k[at + 8]), size - 8)));
    at += size;
  }
  std::vector<MetaItem> items;
  for (const Box& child : parse_boxes(ilst->payload)) {
    if (auto item = read_ilst_item(child, keys)) items.push_back(std::move(*item));
  }
  return items;
}

// Splits at the signs: "+52.5200+013.4050+034.000/" has them at 0, 8 and 17, which gives latitude
// 52.52 and longitude 13.405. A third number, the altitude, is ignored.
std::optional<std::pair<double, double>> parse_iso6709(std::string_view raw) {
  std::string_view text = core::trim_unicode_space(raw);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::vector<std::size_t> signs;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' || text[i] == '-') signs.push_back(i);
  }
  if (signs.size() < 2 || signs[0] != 0) return std::nullopt;
  const std::size_t lon_end = signs.size() > 2 ? signs[2] : text.size();
  auto lat = parse_signed_decimal(text.substr(0, signs[1]));
  auto lon = parse_signed_decimal(text.substr(signs[1], lon_end - signs[1]));
  if (!lat || !lon || !position_ok(*lat, *lon)) return std::nullopt;
  return std::make_pair(*lat, *lon);
}

std::optional<VideoReaderFacts> read_video_facts_ffmpeg(const std::filesystem::path& path) {
  auto checked = core::open_library_file(path);
  if (!checked) return std::nullopt;
  return read_video_facts_ffmpeg(*checked);
}

std::optional<VideoReaderFacts> read_video_facts_ffmpeg(const core::FileHandle& checked) {
  // The log level is one setting for the whole process, so it also silences FFmpeg for other code.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // The library opens by name and would wait for ever on a FIFO: only a regular file is handed on,
  // through its descriptor, so a file swapped in after the check is not what the library reads.
  AVFormatContext* context = nullptr;
  // On failure FFmpeg frees the context itself, so the closer is set up only after this line.
  if (avformat_open_input(&context, core::descriptor_path(checked).c_str(), nullptr, nullptr) < 0) return std::nullopt;
  struct Closer {
    AVFormatContext** context;
    ~Closer() { avformat_close_input(context); }
  } closer{&context};
  VideoReaderFacts facts;
  AVDictionary* meta = context->metadata;
  for (const char* key : {"com.apple.quicktime.model", "model"}) {
    if (const char* v = dict_value(meta, key)) {
      facts.camera_model = v;
      break;
    }
  }
  for (const char* key : {"com.apple.quicktime.creationdate", "creation_time"}) {
    // A date that does not parse lets the next key have its turn, whereas for the model above the
    // first key present decides.
    if (const char* v = dict_value(meta, key)) {
      facts.creation_seconds = parse_creation_text(v);
      if (facts.creation_seconds) break;
    }
  }
  // FFmpeg counts in microseconds: 2500000 becomes 2500 ms. An unknown duration stays empty.
  if (context->duration != AV_NOPTS_VALUE && context->duration >= 0) {
    facts.duration_ms = static_cast<std::uint64_t>(context->duration) / (AV_TIME_BASE / 1000);
  }
  // This is the coded size, without the quarter turn that track_size allows for.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && codec->width > 0 && codec->height > 0) {
      facts.width = static_cast<std::uint32_t>(codec->width);
      facts.height = static_cast<std::uint32_t>(codec->height);
      break;
    }
  }
  for (const char* key : {"com.apple.quicktime.location.ISO6709", "location"}) {
    if (const char* v = dict_value(meta, key)) {
      std::string_view text(v);
      // The reader's own parse of the position: the same notation, without our range rules.
      std::vector<std::size_t> signs;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' || text[i] == '-') signs.push_back(i);
      }
      if (signs.size() >= 2 && signs[0] == 0) {
        auto lat = parse_signed_decimal(text.substr(0, signs[1]));
        // With only two signs the longitude ends at the slash: in "+52.52+013.40/" that is
        // position 13.
        std::size_t end = signs.size() > 2 ? signs[2] : text.find('/');
        if (end == std::string_view::npos) end = text.size();
        auto lon = parse_signed_decimal(text.substr(signs[1], end - signs[1]));
        if (lat && lon) {
          facts.latitude = lat;
          facts.longitude = lon;
          break;
        }
      }
    }
  }
  return facts;
}

namespace {

// Merges both sources. With no `moov` the box list is empty and FFmpeg's facts stand alone;
// without facts the boxes do.
MediaMeta video_meta_of(const std::vector<std::uint8_t>& moov_bytes, const std::optional<VideoReaderFacts>& facts) {
  MediaMeta meta;
  meta.is_video = true;
  const std::vector<Box> moov = parse_boxes(moov_bytes);

  const auto track = track_size(moov);
  if (track) {
    meta.width = track->width;
    meta.height = track->height;
  }
  const MovieHeader header = movie_header(moov);
  meta.duration_ms = header.length_ms;

  if (facts) {
    if (!meta.duration_ms && facts->duration_ms && *facts->duration_ms < kTwoTo63) {
      meta.duration_ms = static_cast<std::int64_t>(*facts->duration_ms);
    }
    if (facts->camera_model && !facts->camera_model->empty()) meta.camera = facts->camera_model;
    // Width and height come as a pair from one source, never mixed.
    if (!track) {
      meta.width = facts->width;
      meta.height = facts->height;
    }
    // The reader's position has not been range-checked yet; a bad one is dropped here, so that the
    // box below can still supply it.
    if (facts->latitude && facts->longitude && position_ok(*facts->latitude, *facts->longitude)) {
      meta.gps_lat = facts->latitude;
      meta.gps_lon = facts->longitude;
    }
  }
  // Latitude and longitude are set together, so testing one is enough.
  if (!meta.gps_lat) {
    if (auto position = udta_position(moov)) {
      meta.gps_lat = position->first;
      meta.gps_lon = position->second;
    }
  }
  if (!meta.camera) meta.camera = android_camera(moov);

  if (facts && facts->creation_seconds && *facts->creation_seconds > 0) {
    meta.taken_at = facts->creation_seconds;
  } else {
    meta.taken_at = header.created;
  }
  // Moves the UTC time to roughly local time at 15 degrees an hour: longitude 13.4 rounds to 1 and
  // adds 3600 seconds, -74 rounds to -5 and takes off 18000. Time zone borders and summer time
  // play no part, and without a position the time stays UTC.
  if (meta.taken_at && meta.gps_lon) {
    const double hours = std::clamp(std::round(*meta.gps_lon / 15.0), -12.0, 12.0);
    meta.taken_at = *meta.taken_at + static_cast<std::int64_t>(hours) * 3600;
  }
  return meta;
}

}  // namespace

MediaMeta read_video_meta(const std::filesystem::path& path) {
  return read_video_meta(path, [](const std::filesystem::path& file) { return read_video_facts_ffmpeg(file); });
}

MediaMeta read_video_meta(const std::filesystem::path& path, const VideoReader& reader) {
  const std::vector<std::uint8_t> moov_bytes = read_moov_payload(open_file_source(path));
  // An empty reader is allowed and leaves only what the boxes tell.
  return video_meta_of(moov_bytes, reader ? reader(path) : std::nullopt);
}

// Both sources read through the same open handle, so they describe the same file even if its path
// is replaced meanwhile.
MediaMeta read_video_meta(const core::FileHandle& file) {
  const std::vector<std::uint8_t> moov_bytes = read_moov_payload(file_source(file));
  return video_meta_of(moov_bytes, read_video_facts_ffmpeg(file));
}

}  // namespace moxel::image
