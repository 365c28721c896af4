// File operations that never replace a file by accident.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/core_error.hpp"

namespace moxel::core {

// Creates a new empty file that did not exist before (no symbolic link followed), trying the names
// `name_for(0)`, `name_for(1)`, … in `folder` until one is free. Returns its path.
Result<std::filesystem::path> create_fresh_file(const std::filesystem::path& folder,
                                                const std::function<std::string(int attempt)>& name_for);

// Renames `from` to `to` unless `to` exists. Returns 0 or the errno value (EEXIST when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A file descriptor that is closed when dropped.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int fd() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens a file for reading only when it is a regular file. The open does not wait (a FIFO or a
// device named like a photo would hold the reader for ever); what was opened is checked with
// fstat, so a file swapped for something else after a listing is refused too. A FIFO, socket or
// device is `Unsupported`: no read of it will ever give a file's bytes.
Result<FileHandle> open_regular_file(const std::filesystem::path& path);
// The same for a file of the library, as its readers (the media routes, the decoders) open it: a
// link at the file's own name is refused (`NotFound`), never followed, since the scan lists none.
Result<FileHandle> open_library_file(const std::filesystem::path& path);
// The same, reached from the library folder `folder` as the scan reaches it: the folder through
// whatever links lie on its own path, then one plain name after another with no link followed, so
// a folder below it that was swapped for a link to elsewhere leads to nothing (`NotFound`), and so
// does a path that does not lie below `folder`.
Result<FileHandle> open_library_file(const std::filesystem::path& folder, const std::filesystem::path& path);

// The name under which a library that opens files by name reaches the file `file` holds
// (/proc/self/fd/N): it opens the regular file that was checked, not whatever the path names by then.
std::string descriptor_path(const FileHandle& file);

// Whether a failed open found no file of the library at the name: nothing there (ENOENT, ENOTDIR)
// or what the library's opener refuses as none (`NotFound`: a link, a path outside its folder),
// where any other failure means a file is there that cannot be read. The open's own error says
// so, so that no second look at the name (which may have changed since) is needed.
bool found_nothing(const CoreError& error);

// The whole file as bytes, or the system's reason it cannot be read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The bytes of an open file from where it stands to its end.
Result<std::string> read_open_file(const FileHandle& file);

// Whether `path` names a folder, following links; false for anything that cannot be looked at.
bool is_directory(const std::filesystem::path& path);

// The part of `path` within `folder`, by their text ('/' between names, exact bytes, whole names):
// "" for the folder itself, the rest after the separating '/' for a path below it, none for any
// other path. Trailing '/' of the folder are no part of its name, so "/" and "" are the root.
std::optional<std::string_view> path_within(std::string_view folder, std::string_view path);
// Whether `path` lies strictly below `folder`: `path_within` answers a part that is not empty.
bool path_is_below(std::string_view folder, std::string_view path);

// A file name cut at its last dot. A name whose only dot is its first character is all stem
// (".profile").
struct FileNameParts {
  std::string stem;
  std::string extension;  // with its dot; empty when there is none
};
FileNameParts split_file_name(std::string_view name);

}  // namespace moxel::core
