#include "core/write_failures.hpp"

#include <cerrno>
#include <charconv>
#include <string_view>

#include "core/disk_full.hpp"

namespace moxel::core {

std::string write_failure_reason(int error_number) {
  if (is_disk_full_error(error_number)) return "the disk is full";
  switch (error_number) {
    case EROFS: return "the folder is read-only";
    case EACCES:
    case EPERM: return "Moxel has no permission to write in the folder";
    // A folder on the way that is gone, or a file where a folder should be.
    case ENOENT:
    case ENOTDIR: return "the folder is not there any more";
    case ENAMETOOLONG: return "the name is too long";
    default: return os_error_text(error_number);
  }
}

std::string write_failure_reason(const CoreError& error) {
  if (const auto number = os_error_number(error)) return write_failure_reason(*number);
  return error.detail();
}

std::optional<int> os_error_number(const CoreError& error) {
  std::string_view detail = error.detail();
  constexpr std::string_view kMark = " (os error ";
  if (!detail.ends_with(')')) return std::nullopt;
  const std::size_t at = detail.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = detail.substr(at + kMark.size(), detail.size() - 1 - at - kMark.size());
  int number = 0;
  const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (failed != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return number;
}

std::string could_not_save_sentence(const std::string& path, const std::string& reason) {
  return "Could not save " + path + ": " + reason + ".";
}

}  // namespace moxel::core
