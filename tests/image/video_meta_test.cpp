/*
 * Checks how a video's facts are read from its boxes and merged with those of a second reader. The
 * helpers write MP4 boxes byte by byte, inner box first: put32 and text fill a payload, box wraps
 * it with size and type, and the result becomes part of the next payload, up to moov.
 * read_video_meta then gets the file and a callback; no_reader leaves the container's facts on
 * their own, while callbacks returning VideoReaderFacts show which side wins.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fixtures.hpp"
#include "image/video_meta.hpp"

namespace moxel::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  // Box fields are big-endian, so the highest byte goes first. s has to be signed, or the test for
  // s >= 0 would not end the loop.
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v >> 32));
  put32(b, static_cast<std::uint32_t>(v));
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes box(std::string_view type, const Bytes& payload) {
  Bytes b;
  // The size counts its own 8 header bytes: 3 bytes of payload give 11.
  put32(b, static_cast<std::uint32_t>(payload.size() + 8));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Version 0 movie header.
Bytes mvhd(std::uint32_t creation_1904, std::uint32_t scale, std::uint32_t duration) {
  // Version and flags. Creation time, change time, time scale and duration follow, and the zero
  // fill up to 100 bytes gives a version 0 header its fixed length.
  Bytes p(4, 0);
  put32(p, creation_1904);
  put32(p, 0);
  put32(p, scale);
  put32(p, duration);
  p.resize(100, 0);
  return box("mvhd", p);
}

// Version 0 track header with a matrix (a, b, c, d) and a 16.16 size.
Bytes trak(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::uint32_t w, std::uint32_t h) {
  // 40 bytes come before the matrix. The fill to 76 covers the matrix entries not written here, so
  // width and height land at their fixed place at the end.
  Bytes p(40, 0);
  put32(p, static_cast<std::uint32_t>(a));
  put32(p, static_cast<std::uint32_t>(b));
  put32(p, 0);
  put32(p, static_cast<std::uint32_t>(c));
  put32(p, static_cast<std::uint32_t>(d));
  p.resize(76, 0);
  put32(p, w << 16);
  put32(p, h << 16);
  return box("trak", box("tkhd", p));
}

Bytes xyz(std::string_view location) {
  // The length takes two bytes with the high one fixed at 0, so the location may have at most 255.
  Bytes p = {0, static_cast<std::uint8_t>(location.size()), 0x15, 0xC7};
  auto t = text(location);
  p.insert(p.end(), t.begin(), t.end());
  return box("\xA9xyz", p);
}

Bytes meta(const std::vector<std::pair<std::string, std::string>>& items, bool with_header) {
  Bytes keys(8, 0);
  keys[7] = static_cast<std::uint8_t>(items.size());
  Bytes ilst;
  std::uint32_t index = 1;
  for (const auto& [k, v] : items) {
    put32(keys, static_cast<std::uint32_t>(k.size() + 8));
    auto ns = text("mdta");
    keys.insert(keys.end(), ns.begin(), ns.end());
    auto kt = text(k);
    keys.insert(keys.end(), kt.begin(), kt.end());
    Bytes data(8, 0);
    data[3] = 1;
    auto vt = text(v);
    data.insert(data.end(), vt.begin(), vt.end());
    Bytes item;
    // An item's type field holds the key's number, counted from 1, in place of four letters, so it
    // is put together by hand. Value v1 gives a data box of 18 bytes and an item of 26.
    put32(item, static_cast<std::uint32_t>(box("data", data).size() + 8));
    put32(item, index++);
    auto inner = box("data", data);
    item.insert(item.end(), inner.begin(), inner.end());
    ilst.insert(ilst.end(), item.begin(), item.end());
  }
  Bytes hdlr(8, 0);
  auto mdta = text("mdta");
  hdlr.insert(hdlr.end(), mdta.begin(), mdta.end());
  hdlr.resize(25, 0);
  Bytes payload = cat({box("hdlr", hdlr), box("keys", keys), box("ilst", ilst)});
  // One form of the box has four bytes of version and flags before its children, the other starts
  // with the children at once; the reader has to tell them apart.
  if (with_header) payload.insert(payload.begin(), 4, 0);
  return box("meta", payload);
}

// The sum is 3755376000, which fits in 32 bits only when unsigned.
constexpr std::uint32_t k2023 = 1672531200u + 2082844800u;  // 2023-01-01 00:00:00 UTC, 1904-based

std::optional<VideoReaderFacts> no_reader(const std::filesystem::path&) { return std::nullopt; }

class VideoFiles : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    auto path = folder / name;
    testing::write_bytes(path, bytes);
    return path;
  }
};

TEST_F(VideoFiles, MoovAfterALargeMdatWithA64BitSize) {
  Bytes mdat;
  // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes. The moov
  // behind it is found only if the reader skips by that size.
  put32(mdat, 1);
  auto t = text("mdat");
  mdat.insert(mdat.end(), t.begin(), t.end());
  put64(mdat, 16 + 1000);
  mdat.resize(16 + 1000, 0xAB);
  Bytes moov = box("moov", cat({mvhd(k2023, 600, 9000), trak(0, 0, 0, 0, 0, 0) /* sound */,
                                trak(0, 0x10000, -0x10000, 0, 1920, 1080), box("udta", xyz("-33.8688+151.2093/"))}));
  auto path = write("a.mp4", cat({box("ftyp", text("isom")), mdat, moov}));
  MediaMeta m = read_video_meta(path, no_reader);
  EXPECT_TRUE(m.is_video);
  // The sound track has no size and is passed over. The other's matrix is a quarter turn, with
  // 0x10000 standing for 1, so 1920 x 1080 changes places.
  EXPECT_EQ(m.width, 1080u);
  EXPECT_EQ(m.height, 1920u);
  EXPECT_EQ(m.duration_ms, 15000);
  EXPECT_EQ(m.gps_lat, -33.8688);
  EXPECT_EQ(m.gps_lon, 151.2093);
  // 151.2093 / 15 is 10.08, so the shift is 10 whole hours.
  EXPECT_EQ(m.taken_at, 1672531200 + 10 * 3600);  // moved to the place's local time
}

TEST_F(VideoFiles, ASizeZeroBoxRunsToTheEnd) {
  Bytes rest = box("moov", mvhd(k2023, 600, 9000));
  // Size 0 lets this box claim all that follows, so the moov behind it is payload and its facts
  // stay unread.
  Bytes zero = {0, 0, 0, 0, 'f', 'r', 'e', 'e'};
  auto path = write("b.mp4", cat({box("ftyp", text("isom")), zero, rest}));
  MediaMeta m = read_video_meta(path, no_reader);
  EXPECT_FALSE(m.duration_ms);
  EXPECT_FALSE(m.taken_at);
}

TEST_F(VideoFiles, AnOversizedMoovGivesNoContainerFactsButTheReadersStillApply) {
  auto path = folder / "big.mp4";
  Bytes head;
  put32(head, 67'108'865 + 8);
  auto t = text("moov");
  head.insert(head.end(), t.begin(), t.end());
  testing::write_bytes(path, head);
  // Stretches the file to the size the box claims, a payload of 64 MiB and one byte; otherwise the
  // box would reach past the end of the file, which is a different case.
  ASSERT_EQ(::truncate(path.c_str(), 67'108'865 + 8), 0);  // sparse: nothing is written
  VideoReaderFacts facts;
  facts.duration_ms = 1234;
  facts.width = 640;
  facts.height = 480;
  facts.camera_model = "Camera";
  MediaMeta m = read_video_meta(path, [&](const std::filesystem::path&) { return facts; });
  EXPECT_EQ(m.duration_ms, 1234);
  EXPECT_EQ(m.width, 640u);
  EXPECT_EQ(m.camera, "Camera");
}

TEST_F(VideoFiles, MovieHeaderValidity) {
  struct Case {
    std::uint32_t creation, scale, duration;
    std::optional<std::int64_t> taken, length;
  };
  // A creation time of 1904 or 1970 exactly counts as unset. The container's length wins over the
  // reader's 777 where it can be worked out: 9000 / 600 is 15 s.
  const Case cases[] = {
      {2082844800u, 600, 9000, std::nullopt, 15000},
      {0, 600, 9000, std::nullopt, 15000},
      {k2023, 0, 9000, 1672531200, 777},  // time scale 0: the reader's duration
      {k2023, 1000, 1, 1672531200, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = write("m" + std::to_string(n++) + ".mov", box("moov", mvhd(c.creation, c.scale, c.duration)));
    VideoReaderFacts facts;
    facts.duration_ms = 777;
    MediaMeta m = read_video_meta(path, [&](const std::filesystem::path&) { return facts; });
    EXPECT_EQ(m.taken_at, c.taken) << c.creation;
    EXPECT_EQ(m.duration_ms, c.length) << c.scale;
  }
}

TEST_F(VideoFiles, ReaderTimeAndPositionWin) {
  auto path = write("r.mp4", box("moov", cat({mvhd(k2023, 600, 600), box("udta", xyz("+10.0+20.0/"))})));
  VideoReaderFacts facts;
  // Counted from 1970, unlike the container's time. The file's own longitude of 20 would shift it
  // by +1 hour, so the result shows that the reader's position sets the local time too.
  facts.creation_seconds = 1000000;
  facts.latitude = 1.0;
  facts.longitude = -100.0;  // -6.67 h rounds to -7
  MediaMeta m = read_video_meta(path, [&](const std::filesystem::path&) { return facts; });
  EXPECT_EQ(m.gps_lat, 1.0);
  EXPECT_EQ(m.taken_at, 1000000 - 7 * 3600);
}

TEST_F(VideoFiles, AndroidCameraFromMetaItems) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;
    bool header;
    std::optional<std::string> camera;
  };
  // A model that already starts with the maker's name is trimmed and stands alone, a maker without
  // a model gives no camera, and a model alone is enough.
  const Case cases[] = {
      {{{"com.android.manufacturer", "samsung"}, {"com.android.model", "SM-G991B"}}, true, "samsung SM-G991B"},
      {{{"com.android.manufacturer", "Google"}, {"com.android.model", "Pixel 7"}}, false, "Google Pixel 7"},
      {{{"com.android.manufacturer", "motorola"}, {"com.android.model", " motorola edge "}}, true, "motorola edge"},
      {{{"com.android.manufacturer", "Google"}}, true, std::nullopt},
      {{{"com.android.model", "Pixel 7"}}, false, "Pixel 7"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = write("c" + std::to_string(n++) + ".mp4", box("moov", meta(c.items, c.header)));
    EXPECT_EQ(read_video_meta(path, no_reader).camera, c.camera) << n;
  }
}

TEST(MetaItems, WithAndWithoutTheVersionHeaderGiveTheSameItems) {
  std::vector<std::pair<std::string, std::string>> items = {{"k1", "v1"}, {"k2", "v2"}};
  auto a = meta(items, true), b = meta(items, false);
  // read_meta_items takes the payload, so the 8 bytes of size and type are skipped.
  auto items_a = read_meta_items(std::span(a).subspan(8)), items_b = read_meta_items(std::span(b).subspan(8));
  EXPECT_EQ(items_a, items_b);
  EXPECT_EQ(items_a, (std::vector<MetaItem>{{"k1", "v1"}, {"k2", "v2"}}));
}

TEST(ParseBoxes, StopsAtTheFirstMalformedBox) {
  Bytes good = box("free", {1, 2, 3});
  Bytes bad = {0, 0, 0, 4, 'b', 'a', 'd', '!'};  // smaller than its header
  // The good box after the bad one is not returned: without a valid size there is no telling where
  // the next box starts.
  auto boxes = parse_boxes(cat({good, bad, good}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, box_type("free"));
  EXPECT_EQ(boxes[0].payload.size(), 3u);
  Bytes beyond = {0, 0, 0, 99, 'b', 'i', 'g', '!'};
  EXPECT_TRUE(parse_boxes(beyond).empty());
  // Size 1 promises eight more bytes of size, but two are left.
  Bytes short64 = {0, 0, 0, 1, 'l', 'o', 'n', 'g', 0, 0};
  EXPECT_TRUE(parse_boxes(short64).empty());
}

// A height after the two numbers is ignored, as are outer spaces and a second slash. The leading
// sign is required, a latitude of 95 is refused, and 0, 0 counts as no position.
TEST(ParseIso6709, Table) {
  using P = std::optional<std::pair<double, double>>;
  EXPECT_EQ(parse_iso6709("+48.8577+002.2950+035.000/"), P({48.8577, 2.295}));
  EXPECT_EQ(parse_iso6709("-33.8688+151.2093/"), P({-33.8688, 151.2093}));
  EXPECT_EQ(parse_iso6709("+00.0000+000.0000/"), std::nullopt);
  EXPECT_EQ(parse_iso6709("48.8+2.2/"), std::nullopt);
  EXPECT_EQ(parse_iso6709("+95.0+2.2/"), std::nullopt);
  EXPECT_EQ(parse_iso6709("+4x.0+2.2/"), std::nullopt);
  EXPECT_EQ(parse_iso6709(" +1.5-2.5// "), P({1.5, -2.5}));
}

TEST(VideoMetaWithFfmpeg, RealClipGivesTimePlaceLengthAndSize) {
  testing::TempFolder folder;
  auto plain = folder / "plain.mp4", clip = folder / "clip.mp4";
  ASSERT_TRUE(testing::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=320x240:duration=1:rate=10", "-c:v", "mpeg4", plain.string()}));
  // A remux writes the quarter turn into the track matrix.
  ASSERT_TRUE(testing::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", plain.string(), "-c", "copy",
                                 "-metadata", "creation_time=2023-01-01T00:00:00Z", "-metadata",
                                 "location=+48.8577+002.2950/", "-metadata:s:v:0", "rotate=90", clip.string()}));
  MediaMeta m = read_video_meta(clip);
  EXPECT_TRUE(m.is_video);
  EXPECT_EQ(m.width, 240u);
  EXPECT_EQ(m.height, 320u);
  // Ten frames at 10 per second.
  EXPECT_EQ(m.duration_ms, 1000);
  ASSERT_TRUE(m.gps_lat);
  EXPECT_NEAR(*m.gps_lat, 48.8577, 1e-9);
  EXPECT_EQ(m.taken_at, 1672531200);  // 2.295 / 15 rounds to 0 hours
}

}  // namespace
}  // namespace moxel::image
