#include "core/part_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <system_error>

namespace moxel::core {

namespace {

// The writer's process id from "{prefix}{pid}.part" or "{prefix}{pid}-….part", none for any other name.
std::optional<pid_t> part_file_owner(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".part")) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(5);
  const std::string_view digits = name.substr(0, name.find('-'));
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

bool process_is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_part_files(const std::filesystem::path& folder, std::string_view prefix, bool below) {
  std::size_t removed = 0;
  std::error_code error;
  auto sweep = [&](const std::filesystem::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    const auto owner = part_file_owner(name, prefix);
    if (!owner || *owner == ::getpid() || process_is_running(*owner)) return;
    struct stat facts {};
    if (::lstat(entry.path().c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  };
  if (below) {
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      sweep(*it);
  } else {
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) sweep(*it);
  }
  return removed;
}

void remove_stale_part_files_once(const std::filesystem::path& folder, std::string_view prefix) {
  static std::mutex swept_mutex;  // guards `swept`
  static std::set<std::string> swept;
  {
    std::lock_guard lock(swept_mutex);
    if (!swept.insert(std::string(prefix) + '\n' + folder.string()).second) return;
  }
  remove_stale_part_files(folder, prefix);
}

}  // namespace moxel::core
