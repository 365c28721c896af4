/*
 * Stops the whole process with SIGSTOP when a temporary file about to be published lies in a
 * folder named by an environment variable. The folder list is parsed on the first call and kept,
 * and an empty list ends each call early.
 */
#include "core/publish_pause.hpp"

#include <signal.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"

namespace moxel::core {

namespace {

std::vector<std::filesystem::path> folders_to_pause_in() {
  std::vector<std::filesystem::path> folders;
  const char* listed = std::getenv(kPauseBeforePublishingVariable);
  if (listed == nullptr) return folders;
  std::string_view rest = listed;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // Empty entries are skipped and the others normalized, as the temporary's path is before the
    // comparison: "/a::/b/../c" gives "/a" and "/c".
    if (!folder.empty()) folders.emplace_back(std::filesystem::path(folder).lexically_normal());
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

}  // namespace

void pause_before_publishing(const std::filesystem::path& temporary) {
  // Read once: the variable is the test's and never changes while the program runs.
  static const std::vector<std::filesystem::path> folders = folders_to_pause_in();
  if (folders.empty()) return;
  const std::string name = temporary.filename().string();
  if (!name.starts_with(".moxel-") || !name.ends_with(".part")) return;
  const std::filesystem::path normal = temporary.lexically_normal();
  for (const auto& folder : folders) {
    if (!path_is_below(folder.native(), normal.native())) continue;
    // Must come before the signal, since no thread runs once the process has stopped.
    log_line("[test] paused before publishing " + temporary.string());
    ::raise(SIGSTOP);
    // One stop per call, even when listed folders overlap.
    return;
  }
}

}  // namespace moxel::core
