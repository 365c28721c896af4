// Writing files: a new file under a free name, whole writes, a close that tells its error, and the
// wake-ups of an eventfd. The one way this program makes a file that must not replace another
// (its temporary files and the files it saves under a free name) is `open_fresh_file`.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace moxel::core {

// A new file that did not exist before, open for writing, or the errno value of the failure (the
// path then names the file tried, or the folder when every name was taken).
struct FreshFile {
  std::filesystem::path path;
  FileHandle file;
  int error = 0;
  bool ok() const { return error == 0; }
};

// Creates it (no symbolic link followed), trying the names `name_for(0)`, `name_for(1)`, … in
// `folder` until one is free, at most `attempts` of them.
FreshFile open_fresh_file(const std::filesystem::path& folder, const std::function<std::string(int attempt)>& name_for,
                          int attempts = 10000);

// Writes all of `bytes`, going on after a signal or a short write. 0, or the errno value.
int write_all(int fd, std::string_view bytes);

// Closes the file now: 0, or the errno value, which for a written file says that its last bytes
// may not have reached the disk.
int close_file(FileHandle& file);

// Adds one to an eventfd, waking whoever polls it; a counter that cannot take more is awake
// already, so that is no failure.
void wake_eventfd(int fd);
// Takes the count of a non-blocking eventfd, so that its next poll waits again.
void clear_eventfd(int fd);

}  // namespace moxel::core
