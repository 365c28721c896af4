// The keys that find copies of one file: a cheap quick key from the size and the first and last
// 64 KiB, and the full SHA-256 read only when quick keys collide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "core/files.hpp"

namespace moxel::index {

// How many bytes of each end of a file the quick key reads.
inline constexpr std::uint64_t kQuickKeyEndBytes = 65'536;

// "{size}:{sha256 of head and tail}" of the file, or the error that stopped the reading.
core::Result<std::string> hash_file_quick(const std::filesystem::path& path);
// The same of a file already open (read at offsets: where it stands does not matter).
core::Result<std::string> hash_file_quick(const core::FileHandle& file);
// The same key for a file whose whole content is `bytes`.
std::string quick_key_of_bytes(std::string_view bytes);
// SHA-256 of the whole file, read in blocks of 1 MiB.
core::Result<std::string> hash_file_full(const std::filesystem::path& path);
// The same of a file already open, read from where it stands.
core::Result<std::string> hash_file_full(const core::FileHandle& file);
// The file's size from its metadata; 0 when that cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);

// A quick key that starts with "!" marks an item that is not keyed ("!unreadable", "!cloud").
inline bool is_quick_key_marker(std::string_view key) { return key.starts_with('!'); }
// The quick key of an item whose file cannot be read for its keys: it is never offered again.
inline constexpr std::string_view kUnreadableKey = "!unreadable";
// The quick key of an item known only by a cloud reference, whose content is not read.
inline constexpr std::string_view kCloudKey = "!cloud";
// The quick key of an empty file: an empty file holds no picture, so it is never a copy of another.
inline constexpr std::string_view kEmptyFileKey = "!empty";
// SHA-256 of no bytes; a stored hash of this value comes from an empty file.
inline constexpr std::string_view kEmptyContentSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace moxel::index
