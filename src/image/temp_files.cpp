#include "image/temp_files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "core/disk_full.hpp"
#include "core/files.hpp"
#include "image/image_codecs.hpp"

namespace moxel::image {
namespace {
std::atomic<std::uint64_t> temp_counter{0};
}

std::uint64_t next_temp_number() { return temp_counter.fetch_add(1, std::memory_order_relaxed); }

std::filesystem::path temp_path_for(const std::filesystem::path& final_path, std::uint64_t n) {
  std::filesystem::path temp = final_path;
  temp.replace_extension(std::to_string(n) + ".tmp");
  return temp;
}

core::Result<std::filesystem::path> create_temp_beside(const std::filesystem::path& final_path) {
  const std::filesystem::path folder = final_path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return core::core_error_from_io(ec);
  }
  // One temporary file per writer: two writers of one final path never write into the same file.
  return core::create_fresh_file(folder.empty() ? std::filesystem::path(".") : folder, [&](int) {
    return temp_path_for(final_path, next_temp_number()).filename().string();
  });
}

core::Status commit_temp_file(const std::filesystem::path& temp, const std::filesystem::path& final_path, bool replace,
                              bool remove_temp_on_error) {
  std::error_code ec;
  int error = 0;
  if (replace) {
    if (::rename(temp.c_str(), final_path.c_str()) != 0) error = errno;
  } else {
    error = core::rename_no_replace(temp, final_path);
    if (error == EEXIST) {
      std::filesystem::remove(temp, ec);
      return {};
    }
  }
  if (error == 0) return {};
  if (remove_temp_on_error) std::filesystem::remove(temp, ec);
  return core::core_error_from_errno(error);
}

core::Status write_jpeg_file(const DecodedPicture& picture, int quality, const std::filesystem::path& final_path,
                             bool replace, bool remove_temp_on_encode_failure) {
  auto temp = create_temp_beside(final_path);
  if (!temp) return std::move(temp).error();
  core::FileHandle file(::open(temp->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd() < 0) return core::core_error_from_errno(errno);
  std::FILE* out = ::fdopen(file.fd(), "wb");
  if (!out) return core::core_error_from_errno(errno);
  file.release();  // the stream closes it now
  std::setvbuf(out, nullptr, _IOFBF, 8192);
  errno = 0;
  core::Status written = encode_jpeg_file(picture, quality, out);
  // The encoder words a failed write in its own way; a full disk is told by the system's error.
  if (!written.ok() && core::is_disk_full_error(errno)) written = core::core_error_from_errno(errno);
  if (std::fclose(out) != 0 && written.ok()) written = core::core_error_from_errno(errno);
  if (!written.ok()) {
    // A temporary file left by a failed write is never used again: on a full disk they would pile
    // up with every retry. `remove_temp_on_encode_failure` is kept for the callers' sake.
    (void)remove_temp_on_encode_failure;
    std::error_code ec;
    std::filesystem::remove(*temp, ec);
    return written;
  }
  return commit_temp_file(*temp, final_path, replace, true);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // Only our own names, "{stem}.{n}.tmp", and only files: nothing else in the folder is touched.
    if (!it->is_regular_file(type_ec) || type_ec || !is_temp_file_name(name)) continue;
    std::error_code remove_ec;
    if (std::filesystem::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

bool is_temp_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  name.remove_suffix(kSuffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace moxel::image
