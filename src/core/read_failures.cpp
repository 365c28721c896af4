/*
 * Turns a CoreError into a short reason a user can read, preferring the system's error number over
 * the broader error kind.
 */
#include "core/read_failures.hpp"

#include <cerrno>

namespace moxel::core {

std::string read_failure_reason(const CoreError& error) {
  if (const auto number = os_error_number(error)) {
    switch (*number) {
      case ENOENT:
      case ENOTDIR: return "the file is not there any more";
      case EACCES:
      case EPERM: return "Moxel has no permission to read it";
      case EIO: return "the drive could not read it";
      case ENAMETOOLONG: return "its name is too long";
      case ELOOP: return "its path leads through too many links";
      case EISDIR: return "it is a folder";
      case EMFILE:
      case ENFILE: return "too many files are open at once";
      // The system's own text stays in the log of whoever read the file.
      default: return "it could not be opened";
    }
  }
  // Reached only when the error carries no system number, because every case of the switch above
  // returns.
  switch (error.kind()) {
    case ErrorKind::Invalid: return error.detail();  // already the user's words
    case ErrorKind::NotFound: return "the file is not there any more";
    case ErrorKind::Image: return "it is damaged or is no picture Moxel can read";
    case ErrorKind::Unsupported: return "Moxel cannot read this kind of file";
    default: return "it could not be opened";
  }
}

// The reasons carry no full stop of their own, as it is added here: ENOENT for "a.jpg" gives
// "a.jpg could not be read: the file is not there any more."
std::string could_not_read_sentence(const std::string& name, const CoreError& error) {
  return name + " could not be read: " + read_failure_reason(error) + ".";
}

}  // namespace moxel::core
