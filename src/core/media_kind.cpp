#include "core/media_kind.hpp"

#include <array>

#include "core/text.hpp"

namespace moxel::core {

namespace {

constexpr std::array<std::string_view, 8> kPhotoExtensions = {"jpg", "jpeg", "png", "tif", "tiff", "webp", "heic", "heif"};
constexpr std::array<std::string_view, 3> kVideoExtensions = {"mp4", "mov", "m4v"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The lower-cased extension of a path that may be a library item, or none.
std::optional<std::string> item_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  if (is_valid_utf8(*name) && name->starts_with("._")) return std::nullopt;
  auto ext = file_name_extension(*name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  return to_lower_ascii(*ext);
}

template <std::size_t N>
bool listed(const std::optional<std::string>& ext, const std::array<std::string_view, N>& list) {
  if (!ext) return false;
  for (auto item : list)
    if (*ext == item) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  std::string_view name = path.substr(begin, end - begin);
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  return name;
}

std::optional<std::string_view> file_name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_photo_file(std::string_view path) { return listed(item_extension(path), kPhotoExtensions); }

bool is_video_file(std::string_view path) { return listed(item_extension(path), kVideoExtensions); }

std::optional<MediaKind> media_kind_of_path(std::string_view path) {
  auto ext = item_extension(path);
  if (listed(ext, kPhotoExtensions)) return MediaKind::Photo;
  if (listed(ext, kVideoExtensions)) return MediaKind::Video;
  return std::nullopt;
}

std::string_view media_kind_name(MediaKind kind) { return kind == MediaKind::Video ? "video" : "photo"; }

std::optional<MediaKind> media_kind_from_name(std::string_view name) {
  if (name == "photo") return MediaKind::Photo;
  if (name == "video") return MediaKind::Video;
  return std::nullopt;
}

}  // namespace moxel::core
