// The `moxel` binary as the benchmarks run it: started `--headless` on a data folder, told what to
// do over its command server as the front end tells it (the ready line on its standard output gives
// the address and the token), asked how far it got, and ended with SIGTERM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/model_store.hpp"
#include "bench_support.hpp"
#include "loopback_client.hpp"

extern char** environ;

namespace moxel::bench {

using Json = nlohmann::json;

// A figure of /proc/PID/status in kB (VmHWM, VmRSS…), 0 when it is not there.
inline long process_status_kb(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':')
      return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

// The lines of an offline model table for the test models of `models` (tools/make-test-models),
// each file copied into `data`'s model folders as if downloaded; the addresses are a closed
// loopback port, so nothing is ever fetched. Without `models`, the table only names the files:
// none is there and every download fails at once, as on a machine that is offline.
inline bool write_model_table(const std::filesystem::path& table_path, const std::filesystem::path& models,
                              const std::filesystem::path* data) {
  namespace fs = std::filesystem;
  std::ifstream digests(models / "digests.txt");
  std::ofstream table(table_path);
  if (!digests || !table) return false;
  std::string path, sha;
  std::uint64_t size = 0;
  while (digests >> path >> size >> sha) {
    std::string version;
    if (path.rfind("clip/", 0) == 0) version = analysis::kSearchModelVersion;
    if (path.rfind("faces/", 0) == 0) version = analysis::kFaceModelVersion;
    if (version.empty()) continue;
    const std::string name = path.substr(path.find('/') + 1);
    if (data) {
      std::error_code error;
      fs::create_directories(*data / "models" / version, error);
      fs::copy_file(models / path, *data / "models" / version / name, fs::copy_options::overwrite_existing, error);
      if (error) return false;
    }
    table << version << ' ' << name << " http://127.0.0.1:1/" << name << ' ' << size << ' ' << sha << '\n';
  }
  return static_cast<bool>(table);
}

// One answer of a command: the HTTP status (0 when none came), the body parsed when it is JSON,
// and the wall time from the request to the whole reply.
struct Answer {
  int status = 0;
  Json body;
  double ms = 0;
  bool timed_out = false;  // no reply within the program's reply limit
  bool ok() const { return status == 200; }
};

// One run of the program. Its standard error goes to `log`, so a long run never blocks on a pipe.
class MoxelProgram {
 public:
  MoxelProgram(const std::filesystem::path& binary, const std::filesystem::path& data,
               const std::vector<std::string>& environment, const std::filesystem::path& log) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text = environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      // A display would open a window; the variables given replace the inherited ones.
      if (name == "DISPLAY=" || name == "WAYLAND_DISPLAY=") continue;
      if (std::none_of(environment.begin(), environment.end(),
                       [&name](const std::string& own) { return own.rfind(name, 0) == 0; }))
        env_text.push_back(entry);
    }
    std::vector<std::string> args = {binary.string(), "--headless", "--data-dir", data.string()};
    std::vector<char*> argv, envp;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const bool spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (!spawned) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    read_ready_line(out[0]);
    close(out[0]);
    seconds_to_ready_ = seconds_since(start);
  }

  ~MoxelProgram() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  MoxelProgram(const MoxelProgram&) = delete;
  MoxelProgram& operator=(const MoxelProgram&) = delete;

  bool ready() const { return connection_ != nullptr; }
  double seconds_to_ready() const { return seconds_to_ready_; }
  pid_t pid() const { return pid_; }
  // The peak resident size of the program so far (VmHWM).
  long peak_kb() const { return process_status_kb(pid_, "VmHWM"); }
  // The processor time of the program so far, user and system, of every thread.
  double cpu_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the name in parentheses, which may hold spaces; utime and stime are the
    // 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
      if (i >= 12) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // The longest any later answer is waited for.
  void set_reply_limit(std::chrono::seconds limit) {
    if (connection_) connection_->set_reply_limit(limit);
  }

  // Calls a command with JSON arguments, as the front end's fetch of /ipc/NAME does.
  Answer call(const std::string& name, const Json& args = Json::object()) {
    Answer answer;
    if (!connection_) return answer;
    const std::string body = args.dump();
    const std::string request = "POST /ipc/" + name + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-Moxel-Token: " + token_ +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const auto start = std::chrono::steady_clock::now();
    answer.status = connection_->get(request);
    answer.ms = seconds_since(start) * 1e3;
    answer.timed_out = connection_->timed_out();
    answer.body = Json::parse(connection_->body(), nullptr, false);
    return answer;
  }

  // Asks `name` every `period` until `done` holds of its answer; false when the program stops
  // answering or `limit` passes first.
  template <class Done>
  bool wait_until(const std::string& name, const Json& args, Done done, std::chrono::seconds limit,
                  std::chrono::milliseconds period = std::chrono::milliseconds(250)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const Answer answer = call(name, args);
      if (!answer.ok()) return false;
      if (done(answer.body)) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(period);
    }
  }

  // SIGTERM, then the seconds until the program ended (SIGKILL after a minute); negative when it
  // had to be killed or did not end cleanly.
  double stop() {
    if (pid_ <= 0 || ended_) return -1;
    connection_.reset();
    const auto start = std::chrono::steady_clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (seconds_since(start) > 60) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended_ = true;
    const double seconds = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -seconds;
  }

 private:
  // Reads standard output until the ready line (a large library may take minutes to open).
  void read_ready_line(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::smatch match;
    static const std::regex form(R"(Moxel is ready at http://(127\.\d+\.\d+\.\d+):(\d+)/\?token=([0-9a-f]+))");
    const std::string line = text.substr(0, text.find('\n'));
    if (!std::regex_match(line, match, form)) return;
    host_ = match[1].str() + ":" + match[2].str();
    token_ = match[3];
    connection_ = std::make_unique<Connection>(match[1].str(), static_cast<std::uint16_t>(std::stoi(match[2])));
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  double seconds_to_ready_ = 0;
  std::string host_, token_;
  std::unique_ptr<Connection> connection_;
};

}  // namespace moxel::bench
