// The local SMTP server of the tests (tests/support/smtp_server.py) run as a child process:
// STARTTLS on its own certificate, AUTH for one user, each message kept as N.eml and N.json; or a
// server that goes silent at one point of each exchange (see the script for the points).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace moxel::test_support {

class SmtpTestServer {
 public:
  // Starts the server keeping messages in `dir`; `port()` is 0 when it did not come up.
  // `stall_at` names the point where the server stops answering (none when empty); it closes the
  // connection itself only after `give_up_seconds`, long past any limit a test gives its client.
  // `refuse_at` names a point the server answers with a temporary refusal (none when empty).
  SmtpTestServer(std::filesystem::path dir, std::string user, std::string password, std::string stall_at = {},
                 int give_up_seconds = 60, std::string refuse_at = {})
      : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string out = (dir_ / "out").string();
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(MOXEL_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                  "--dir",
                                  dir_.string(),
                                  "--user",
                                  std::move(user),
                                  "--password",
                                  std::move(password)};
    if (!stall_at.empty()) {
      argv.insert(argv.end(), {"--stall-at", std::move(stall_at), "--give-up", std::to_string(give_up_seconds)});
    }
    if (!refuse_at.empty()) argv.insert(argv.end(), {"--refuse-at", std::move(refuse_at)});
    std::vector<char*> args;
    args.reserve(argv.size());
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; pid_ > 0 && i < 600 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string text = read_whole_file(out);
      if (text.rfind("port ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(text.substr(5)));
    }
  }
  ~SmtpTestServer() { stop(); }
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  std::uint16_t port() const { return port_; }
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  std::string errors() const { return read_whole_file(dir_ / "out.err"); }
  // The bytes of the n-th message received (from 1), empty when there is none.
  std::string message(int n) const { return read_whole_file(dir_ / (std::to_string(n) + ".eml")); }
  std::string envelope(int n) const { return read_whole_file(dir_ / (std::to_string(n) + ".json")); }
  // What a stalling server noted, a line each: "stalled X", "quit X" when a QUIT came while it was
  // silent, then "client left X" or "gave up X".
  std::string events() const { return read_whole_file(dir_ / "events"); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace moxel::test_support
