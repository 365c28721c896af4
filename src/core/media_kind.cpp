#include "core/media_kind.hpp"

#include <array>

#include "core/text.hpp"

namespace moxel::core {

namespace {

constexpr std::array<std::string_view, 8> kPhotoExtensions = {"jpg",  "jpeg", "png",  "tif",
                                                              "tiff", "webp", "heic", "heif"};
constexpr std::array<std::string_view, 3> kVideoExtensions = {"mp4", "mov", "m4v"};

// The kind of a path that is a library item by its extension, or none. Every listed extension is
// ASCII and at most four letters long, so a longer or other extension is none without lower-casing
// it: a scan asks this of every file it meets.
std::optional<MediaKind> item_kind(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  if (name->starts_with("._") && is_valid_utf8(*name)) return std::nullopt;
  auto ext = file_name_extension(*name);
  constexpr std::size_t kLongest = 4;
  if (!ext || ext->size() > kLongest) return std::nullopt;
  char lower[kLongest];
  for (std::size_t i = 0; i < ext->size(); ++i) {
    const char c = (*ext)[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lowered(lower, ext->size());
  for (auto item : kPhotoExtensions)
    if (lowered == item) return MediaKind::Photo;
  for (auto item : kVideoExtensions)
    if (lowered == item) return MediaKind::Video;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t begin = end;
  while (begin > 0 && path[begin - 1] != '/') --begin;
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

std::optional<MediaKind> media_kind_of_path(std::string_view path) { return item_kind(path); }

std::string_view media_kind_name(MediaKind kind) { return kind == MediaKind::Video ? "video" : "photo"; }

}  // namespace moxel::core
