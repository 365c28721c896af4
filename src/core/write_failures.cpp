#include "core/write_failures.hpp"

#include <cerrno>

#include "core/disk_full.hpp"

namespace moxel::core {

std::string write_failure_reason(int error_number) {
  if (is_disk_full_error(error_number)) return "the disk is full";
  switch (error_number) {
    case EROFS: return "the folder is read-only";
    case EACCES:
    case EPERM: return "Moxel has no permission to write in the folder";
    case ENOENT: return "the folder is not there any more";
    // A file stands where a folder on the way should be.
    case ENOTDIR: return "there is a file where the folder should be";
    case ENAMETOOLONG: return "the name is too long";
    case EIO: return "the drive could not write it";
    // The system's own text stays in the log of whoever wrote the file.
    default: return "it could not be written";
  }
}

std::string write_failure_reason(const CoreError& error) {
  // A full disk as the error's maker marked it, whatever system or library answered it.
  if (is_disk_full(error)) return write_failure_reason(ENOSPC);
  if (const auto number = os_error_number(error)) return write_failure_reason(*number);
  return error.detail();
}

std::string could_not_save_sentence(const std::string& path, const std::string& reason) {
  return "Could not save " + path + ": " + reason + ".";
}

}  // namespace moxel::core
