// The small helpers every timed benchmark program shares: wall time, sizes read from the
// environment, and running the tool a figure is compared with (or a piece of our own work in a
// child process, so that its peak memory is its own).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace moxel::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A positive number from the environment, else `fallback`.
inline int env_or(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// One line of a copy benchmark: our time and throughput beside the tool's over the same bytes, and
// the tool's time over ours against the goal (0.8 unless told).
inline void report_copy_speed(const char* what, double ours, double reference, double bytes, const char* reference_name,
                              double goal = 0.8) {
  std::printf("%-28s %8.2f s  %7.1f MB/s   %-10s %8.2f s  %7.1f MB/s   ratio %.2f (goal >= %.2f)\n", what, ours,
              bytes / ours / 1e6, reference_name, reference, bytes / reference / 1e6, reference / ours, goal);
}

// How a child ended: `ok` when with status 0; its wall time, peak resident size and processor time.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peak_kb = 0;
  double cpu_seconds = 0;
};

struct RunOptions {
  std::filesystem::path cwd;    // empty: ours
  bool discard_output = false;  // standard output to /dev/null
  // "NAME=value" entries that replace the inherited ones of the same names.
  std::vector<std::string> environment;
};

// The regular files directly in a folder: a thumbnail folder's count once its pictures are written.
inline std::size_t files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) count += entry.is_regular_file();
  return count;
}

// A figure of /proc/self/status in kB (VmHWM, VmRSS, RssAnon…), 0 when it is not there.
inline long proc_status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
      return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

// User and system time together.
inline double cpu_seconds_of(const struct rusage& usage) {
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

namespace detail {

inline ChildRun waited(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds_since(start), usage.ru_maxrss, cpu_seconds_of(usage)};
}

}  // namespace detail

// Runs a program from its argument list (never a shell), timed from its start to its end.
inline ChildRun run_timed(std::vector<std::string> args, const RunOptions& options = {}) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = options.environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& own : options.environment)
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1);
    if (!replaced) env_text.emplace_back(entry);
  }
  std::vector<char*> env;
  env.reserve(env_text.size() + 1);
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  if (options.discard_output) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return {};
  return detail::waited(pid, start);
}

// Runs a program from its argument list, optionally in `cwd`; true when it ends with status 0.
inline bool run(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
  RunOptions options;
  options.cwd = cwd;
  return run_timed(std::move(args), options).ok;
}

// Runs `work` (returning true on success) in a forked child, timed from the fork to its end.
template <class Work>
ChildRun run_in_child(Work work) {
  std::fflush(stdout);  // or the child would print the parent's buffered lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = work();
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  if (pid < 0) return {};
  return detail::waited(pid, start);
}

}  // namespace moxel::bench
