/*
 * Blocks the calling thread while a file named by an environment variable exists, looking again
 * every 20 ms.
 */
#include "core/test_hold.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace moxel::core {

void hold_while_file_is_there(const char* variable, std::string_view what, const std::atomic<bool>& stop) {
  const char* named = std::getenv(variable);
  if (named == nullptr || *named == '\0') return;
  const std::filesystem::path file = named;
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) return;
  log_line("[test] holding " + std::string(what) + " while " + file.string() + " is there");
  // With an error_code, exists does not throw: a check that fails reads as false and ends the
  // wait.
  while (!stop.load() && std::filesystem::exists(file, ignored))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  log_line("[test] " + std::string(what) + " goes on");
}

}  // namespace moxel::core
