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

}  // namespace moxel::core
