#include "core/log.hpp"

#include <cstdio>
#include <string>

#include "core/held_mutex.hpp"

namespace moxel::core {

void log_line(std::string_view line) {
  // Serialises the write and the flush of a line, so that the lines of several threads never
  // interleave and each reaches the terminal whole.
  static HeldMutex stderr_lock;
  std::string text(line);
  text += '\n';
  MutexLock lock(stderr_lock);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void log_failure(std::string_view doing, const CoreError& error) {
  std::string text(doing);
  text += " failed: ";
  text += error_display(error);
  log_line(text);
}

void log_caught_exception(std::string_view doing) {
  std::string text(doing);
  text += " failed: ";
  text += current_exception_text();
  log_line(text);
}

}  // namespace moxel::core
