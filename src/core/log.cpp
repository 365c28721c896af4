#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace moxel::core {

void log_line(std::string_view line) {
  static std::mutex stderr_lock;
  std::string text(line);
  text += '\n';
  std::lock_guard lock(stderr_lock);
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
