// Distinct small JPEG photos made by the benchmarks that run the program on a folder of them: each
// a crop of its own of one made-up picture, tinted, re-encoded, with its own EXIF date, camera and
// GPS position after SOI, in folders of a hundred.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/decoded_picture.hpp"
#include "image/jpeg_copies.hpp"

namespace moxel::bench {

inline constexpr int kPhotosPerFolder = 100;
inline constexpr std::uint32_t kCropWidth = 800, kCropHeight = 600;
inline constexpr std::uint32_t kBaseWidth = 1200, kBaseHeight = 900;

// A made-up picture with the texture of a photo: smooth shapes of colour over fine grain.
inline image::DecodedPicture base_picture() {
  image::DecodedPicture picture;
  picture.width = kBaseWidth;
  picture.height = kBaseHeight;
  picture.layout = image::PixelLayout::Rgb8;
  picture.samples.resize(std::size_t{kBaseWidth} * kBaseHeight * 3);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> grain(-14, 14);
  for (std::uint32_t y = 0; y < kBaseHeight; ++y)
    for (std::uint32_t x = 0; x < kBaseWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const double wave = std::sin(x * (0.011 + 0.004 * c) + y * 0.007) * 60 +
                            std::cos(y * (0.019 - 0.005 * c) - x * 0.003) * 45 + std::sin((x + y) * 0.043) * 12;
        const int value = 128 + static_cast<int>(wave) + grain(random);
        picture.samples[(std::size_t{y} * kBaseWidth + x) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
  return picture;
}

// A little-endian TIFF block of EXIF: IFD0 with Make, Model and the pointers to the Exif and GPS
// IFDs, DateTimeOriginal in the first, latitude and longitude in the second.
class ExifWriter {
 public:
  std::vector<std::uint8_t> segment(const std::string& make, const std::string& model, const std::string& date,
                                    double lat, double lon) {
    tiff_ = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // IFD0: 4 entries; the Exif IFD: 1; the GPS IFD: 4. Values past 4 bytes go after all three.
    const std::uint32_t ifd0 = 8, exif = ifd0 + ifd_size(4), gps = exif + ifd_size(1);
    data_at_ = gps + ifd_size(4);
    std::vector<Entry> ifd0_entries = {
        ascii(0x010F, make), ascii(0x0110, model), {0x8769, 4, 1, exif, {}}, {0x8825, 4, 1, gps, {}}};
    std::vector<Entry> exif_entries = {ascii(0x9003, date)};
    std::vector<Entry> gps_entries = {ascii(0x0001, lat < 0 ? "S" : "N"), rationals(0x0002, std::abs(lat)),
                                      ascii(0x0003, lon < 0 ? "W" : "E"), rationals(0x0004, std::abs(lon))};
    write_ifd(ifd0_entries);
    write_ifd(exif_entries);
    write_ifd(gps_entries);
    tiff_.insert(tiff_.end(), data_.begin(), data_.end());
    constexpr std::uint8_t kHead[] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::vector<std::uint8_t> out(sizeof kHead + tiff_.size());
    std::copy(std::begin(kHead), std::end(kHead), out.begin());
    std::copy(tiff_.begin(), tiff_.end(), out.begin() + sizeof kHead);
    const std::size_t length = out.size() - 2;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length & 0xFF);
    return out;
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, inline_value;
    std::vector<std::uint8_t> bytes;  // a value longer than 4 bytes
  };
  static std::uint32_t ifd_size(std::uint32_t entries) { return 2 + 12 * entries + 4; }
  static Entry ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(bytes.size()), 0, bytes};
  }
  static Entry rationals(std::uint16_t tag, double degrees) {
    const auto whole = static_cast<std::uint32_t>(degrees);
    const double minutes_left = (degrees - whole) * 60;
    const auto minutes = static_cast<std::uint32_t>(minutes_left);
    const auto seconds = static_cast<std::uint32_t>((minutes_left - minutes) * 60 * 1000);
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : {whole, 1u, minutes, 1u, seconds, 1000u}) put32(bytes, value);
    return {tag, 5, 3, 0, bytes};
  }
  static void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  void write_ifd(std::vector<Entry>& entries) {
    put16(tiff_, static_cast<std::uint16_t>(entries.size()));
    for (Entry& entry : entries) {
      put16(tiff_, entry.tag);
      put16(tiff_, entry.type);
      put32(tiff_, entry.count);
      if (entry.bytes.empty()) {
        put32(tiff_, entry.inline_value);
      } else if (entry.bytes.size() <= 4) {
        entry.bytes.resize(4, 0);
        tiff_.insert(tiff_.end(), entry.bytes.begin(), entry.bytes.end());
      } else {
        put32(tiff_, data_at_ + static_cast<std::uint32_t>(data_.size()));
        data_.insert(data_.end(), entry.bytes.begin(), entry.bytes.end());
        if (data_.size() % 2) data_.push_back(0);
      }
    }
    put32(tiff_, 0);
  }
  std::vector<std::uint8_t> tiff_;
  std::vector<std::uint8_t> data_;
  std::uint32_t data_at_ = 0;
};

inline std::string exif_date(int index) {
  // One photo a few minutes after the other from 2012 on, as years of a camera's shots.
  const std::time_t at = 1'325'376'000 + static_cast<std::time_t>(index) * 347;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[20];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &parts);
  return text;
}

// Photo `index`: a crop of its own of the base picture, tinted, re-encoded, with EXIF of its own
// after SOI.
inline std::vector<std::uint8_t> photo_of(const image::DecodedPicture& base, int index) {
  const std::uint32_t spare_x = kBaseWidth - kCropWidth, spare_y = kBaseHeight - kCropHeight;
  const std::uint32_t left = static_cast<std::uint32_t>(index * 7919) % spare_x;
  const std::uint32_t top = static_cast<std::uint32_t>(index / 13 * 104729) % spare_y;
  const int tint[3] = {index % 23 - 11, index / 23 % 19 - 9, index / 437 % 17 - 8};
  image::DecodedPicture crop;
  crop.width = kCropWidth;
  crop.height = kCropHeight;
  crop.layout = image::PixelLayout::Rgb8;
  crop.samples.resize(std::size_t{kCropWidth} * kCropHeight * 3);
  for (std::uint32_t y = 0; y < kCropHeight; ++y) {
    const std::uint8_t* from = &base.samples[(std::size_t{top + y} * kBaseWidth + left) * 3];
    std::uint8_t* to = &crop.samples[std::size_t{y} * kCropWidth * 3];
    for (std::size_t i = 0; i < std::size_t{kCropWidth} * 3; ++i)
      to[i] = static_cast<std::uint8_t>(std::clamp(from[i] + tint[i % 3], 0, 255));
  }
  auto encoded = image::encode_jpeg(crop, 82 + index % 10);
  if (!encoded.ok()) return {};
  static const char* const kCameras[][2] = {{"Canon", "Canon EOS 80D"}, {"NIKON CORPORATION", "NIKON D750"},
                                            {"SONY", "ILCE-6000"},      {"Apple", "iPhone 12"},
                                            {"samsung", "SM-G991B"},    {"FUJIFILM", "X-T3"}};
  const auto& camera = kCameras[index % 6];
  const double lat = 35 + (index % 1500) / 100.0, lon = -10 + (index % 3000) / 100.0;
  std::vector<std::uint8_t> exif = ExifWriter().segment(camera[0], camera[1], exif_date(index), lat, lon);
  std::vector<std::uint8_t> out(encoded->begin(), encoded->begin() + 2);
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), encoded->begin() + 2, encoded->end());
  return out;
}

inline std::filesystem::path photo_path(const std::filesystem::path& folder, int index) {
  char album[32], name[32];
  std::snprintf(album, sizeof album, "%04d_ALBUM", index / kPhotosPerFolder);
  std::snprintf(name, sizeof name, "IMG_%07d.JPG", index);
  return folder / album / name;
}

// Photos `first` … `first + count - 1` written into `folder` on three threads; false when one
// could not be.
inline bool write_photos(const image::DecodedPicture& base, const std::filesystem::path& folder, int first, int count) {
  for (int i = first; i < first + count; i += kPhotosPerFolder)
    std::filesystem::create_directories(photo_path(folder, i).parent_path());
  std::atomic<int> next{first};
  std::atomic<bool> failed{false};
  std::vector<std::thread> makers;
  for (int t = 0; t < 3; ++t)
    makers.emplace_back([&] {
      for (int i = next++; i < first + count && !failed; i = next++) {
        const auto bytes = photo_of(base, i);
        std::ofstream out(photo_path(folder, i), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty() || !out) failed = true;
      }
    });
  for (auto& maker : makers) maker.join();
  return !failed;
}

// The first `count` photos of `from` as a library folder of their own, hard links to the same files.
inline bool link_photos(const std::filesystem::path& from, const std::filesystem::path& folder, int count) {
  std::error_code error;
  for (int i = 0; i < count && !error; ++i) {
    if (i % kPhotosPerFolder == 0) std::filesystem::create_directories(photo_path(folder, i).parent_path(), error);
    if (!error) std::filesystem::create_hard_link(photo_path(from, i), photo_path(folder, i), error);
  }
  return !error;
}

inline std::vector<std::filesystem::path> photo_paths(const std::filesystem::path& folder, int count) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < count; ++i) paths.push_back(photo_path(folder, i));
  return paths;
}

}  // namespace moxel::bench
