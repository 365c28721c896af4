#include "image/posters.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/cloud_refs.hpp"
#include "core/disk_full.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "image/temp_files.hpp"

namespace moxel::image {
namespace {

constexpr std::uint32_t kMaxPosterSide = 512;
// A poster is a frame drawn at most 360 px long: a side under 16 px is no frame of a real video but
// what a page that could not decode one drew (1 x 1), and kept it would stand for the video for good.
constexpr std::uint32_t kMinPosterSide = 16;

core::Status write_all(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  core::FileHandle file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd() < 0) return core::core_error_from_errno(errno);
  if (const int error = core::write_all(file.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      error != 0)
    return core::core_error_from_errno(error);
  if (const int error = core::close_file(file); error != 0) return core::core_error_from_errno(error);
  return {};
}

// The frame header's width and height, read from the markers (a zero side is reported as it is).
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(std::span<const std::uint8_t> bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (length < 7) return std::nullopt;
      const std::uint32_t height = std::uint32_t(bytes[at + 5]) << 8 | bytes[at + 6];
      const std::uint32_t width = std::uint32_t(bytes[at + 7]) << 8 | bytes[at + 8];
      return std::make_pair(width, height);
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path poster_path(const std::filesystem::path& posters_folder, std::int64_t id, std::int64_t mtime,
                                  std::int64_t size) {
  return posters_folder / (std::to_string(id) + "-" + std::to_string(mtime) + "-" + std::to_string(size) + ".jpg");
}

std::optional<std::string> check_poster_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxPosterBytes) return "poster has an unreasonable size";
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return "poster is not a JPEG";
  auto size = frame_size(bytes);
  if (!size) return "poster is not a readable JPEG";
  if (size->first == 0 || size->second == 0 || size->first > kMaxPosterSide || size->second > kMaxPosterSide) {
    return "poster dimensions are out of range";
  }
  if (size->first < kMinPosterSide || size->second < kMinPosterSide)
    return "poster is too small to be a frame of the video (under 16 pixels on a side)";
  return std::nullopt;
}

core::Status write_file_via_tmp(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                bool replace) {
  auto temp = create_temp_beside(target);
  if (!temp) return std::move(temp).error();
  if (auto written = write_all(*temp, bytes); !written.ok()) {
    std::error_code ec;
    std::filesystem::remove(*temp, ec);
    return written;
  }
  return commit_temp_file(*temp, target, replace, true);
}

std::optional<std::string> read_poster(const std::filesystem::path& posters_folder, std::int64_t id, std::int64_t mtime,
                                       std::int64_t size) {
  auto bytes = core::read_file_bytes(poster_path(posters_folder, id, mtime, size));
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

core::Result<std::string> fetch_cloud_poster(const std::string& item_path, const std::filesystem::path& poster_file) {
  auto local = core::fetch_cloud_item(item_path, false);
  if (!local) return std::move(local).error();
  auto bytes = core::read_file_bytes(*local);
  if (!bytes) return bytes;
  // The poster is sent either way; one not kept is fetched again next time.
  core::log_if_failed(
      write_file_via_tmp(poster_file, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                         true),
      "[poster] keeping the poster of " + item_path);
  return bytes;
}

std::optional<std::string> save_poster(const std::filesystem::path& posters_folder,
                                       const std::optional<PosterTarget>& row, std::span<const std::uint8_t> bytes) {
  if (!row || !row->is_video) return "not a video";
  if (auto refused = check_poster_jpeg(bytes)) return refused;
  // A poster sent again was drawn again (the first may have been a black or half-decoded frame):
  // the newer one replaces it.
  auto written = write_file_via_tmp(poster_path(posters_folder, row->id, row->mtime, row->size), bytes, true);
  // Posters live in the data folder: their writes tell whether its disk has room.
  core::data_folder_disk().note(written);
  if (!written.ok() && core::is_disk_full(written.error())) return core::disk_full_sentence();
  if (!written.ok()) return written.error().detail();
  return std::nullopt;
}

}  // namespace moxel::image
