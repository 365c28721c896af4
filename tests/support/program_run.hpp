// Runs the real program window-less, as whoever starts it does, and talks to it the way the front
// end does: its ready line, its commands over HTTP, its end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/made_once.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace moxel::test_support::program_run {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a run may take to answer before it counts as hung. It is a guard against a run that
// never answers, not a measure of speed: a ThreadSanitizer run on a busy machine takes half a
// minute to print its first line.
inline constexpr auto kDeadline = std::chrono::seconds(120);

// One run of the program with its standard output and error in pipes.
class ProgramRun {
 public:
  // With `error_file`, standard error goes there instead of a pipe, so that a long run never
  // fills the pipe while nobody reads it.
  // With `launcher`, the program is started through that command line (the program's path and
  // `args` follow it).
  ProgramRun(const std::vector<std::string>& args, const fs::path& runtime_dir,
             const std::vector<std::string>& extra_env = {}, const std::optional<fs::path>& error_file = {},
             const std::vector<std::string>& launcher = {}) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (error_file)
      posix_spawn_file_actions_addopen(&actions, 2, error_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
          entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
        continue;
      // A variable of `extra_env` replaces the inherited one.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::any_of(extra_env.begin(), extra_env.end(),
                      [&name](const std::string& extra) { return extra.rfind(name, 0) == 0; }))
        continue;
      env_text.push_back(entry);
    }
    // An empty folder: the run has no XDG_RUNTIME_DIR at all.
    if (!runtime_dir.empty()) env_text.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    const std::string program = std::string(MOXEL_BINARY_DIR) + "/src/app/moxel";
    for (const auto& word : launcher) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ProgramRun() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads standard output until a whole line came.
  std::optional<std::string> first_line() {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      if (!read_some(out_, text)) return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
  }

  // Reads standard error until it holds `wanted`.
  bool error_output_holds(const std::string& wanted) {
    while (err_text_.find(wanted) == std::string::npos)
      if (!read_some(err_, err_text_)) return false;
    return true;
  }

  // Waits at most `limit` for the run to end; none when it has not ended by then.
  std::optional<int> wait_exit(std::chrono::seconds limit = kDeadline) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  void stop(int signal = SIGTERM) { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

 private:
  static bool read_some(int fd, std::string& text) {
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string err_text_;
  std::optional<int> exit_code_;
};

// Where a run serves, from its ready line.
struct Ready {
  std::string address;  // a loopback address of its own
  int port;
  std::string token;
  std::string host() const { return address + ":" + std::to_string(port); }
};

// Connects to a run's address; -1 when that fails.
inline int connect_to(const Ready& ready) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(ready.port));
  inet_pton(AF_INET, ready.address.c_str(), &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One HTTP/1.1 exchange on a fresh connection; gives the status line's code and the whole reply.
inline std::pair<int, std::string> http(const Ready& ready, const std::string& request) {
  int fd = connect_to(ready);
  if (fd < 0) return {0, {}};
  (void)!write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (reply.size() < 12) return {0, reply};
  return {std::stoi(reply.substr(9, 3)), reply};
}

// Makes a small JPEG of its own content with ffmpeg's test pattern.
inline bool make_jpeg(const fs::path& path, int width, int height) {
  const std::string size = "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1";
  return moxel::test_support::run_tool(
             {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", size, "-frames:v", "1", path.string()}) &&
         fs::exists(path);
}

// A number field of a flat JSON reply.
inline std::optional<long> json_number(const std::string& json, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + key + "\":(\\d+)"))) return std::nullopt;
  return std::stol(match[1]);
}

// What a clean end leaves on standard error: no thread that outlived the services, and no report
// of a sanitizer.
inline void expect_clean_end(const std::string& errors) {
  for (const char* mark : {"threads still running at the end of the run", "AddressSanitizer", "LeakSanitizer",
                           "UndefinedBehaviorSanitizer", "runtime error:", "ThreadSanitizer"})
    EXPECT_EQ(errors.find(mark), std::string::npos) << mark << " in:\n" << errors;
}

inline std::optional<Ready> parse_ready(const std::optional<std::string>& line) {
  if (!line) return std::nullopt;
  std::smatch match;
  static const std::regex form(R"(Moxel is ready at http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]{64}))");
  if (!std::regex_match(*line, match, form)) return std::nullopt;
  return Ready{match[1], std::stoi(match[2]), match[3]};
}

inline std::string get(const Ready& ready, const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + ready.host() + "\r\n" + extra + "Connection: close\r\n\r\n";
}

inline std::pair<int, std::string> ipc(const Ready& ready, const std::string& name, const std::string& body) {
  return http(ready, "POST /ipc/" + name + " HTTP/1.1\r\nHost: " + ready.host() + "\r\nX-Moxel-Token: " + ready.token +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body);
}

// Waits until the search and the face analyses both have their models and say they have seen
// all `rows` rows of the library.
inline bool wait_until_analysed(const Ready& ready, long rows) {
  const auto seen_all = [&](const std::string& command) {
    auto status = ipc(ready, command, "{}");
    auto done = json_number(status.second, "done");
    auto total = json_number(status.second, "total");
    return status.first == 200 && status.second.find("\"models\":\"ready\"") != std::string::npos && done && total &&
           *total == rows && *done == rows;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!(seen_all("analysis_status") && seen_all("people_status")))
    if (Clock::now() > deadline) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return true;
}

}  // namespace moxel::test_support::program_run
