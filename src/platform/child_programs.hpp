// Running the desktop's own programs (xdg-open, xdg-email, gsettings, systemctl…). A program is
// started from an argument list with posix_spawnp, never through a shell, so a path or a name the
// user typed is always one argument and can never become a second command. Every run has a time
// limit: a program that hangs (an asleep network share, a dialog nobody answers) is ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"

namespace moxel::platform {

enum class AtTimeLimit {
  Stop,   // the program and its children are killed; the run answers that it timed out
  Leave,  // the program goes on by itself (a launcher that stays open); the run answers at once
};

struct ProgramRun {
  std::vector<std::string> arguments;  // arguments[0] is the program, looked up in PATH
  std::chrono::milliseconds time_limit{10'000};
  AtTimeLimit at_time_limit = AtTimeLimit::Stop;
  std::optional<std::string> input{};  // written to its standard input, which is then closed
  // Variables set (or replaced) for the program only; the rest of the environment is passed on.
  std::vector<std::pair<std::string, std::string>> environment{};
  std::optional<std::filesystem::path> working_folder{};
  std::size_t output_cap = 1 << 20;  // bytes kept of each of standard output and standard error
};

struct ProgramOutcome {
  int exit_code = -1;      // -1 when it ended by a signal or was left running
  bool timed_out = false;  // the time limit was reached
  bool left_running = false;
  std::string output;  // standard output, at most `output_cap` bytes
  std::string errors;  // standard error, at most `output_cap` bytes

  bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Runs one program to its end or its time limit. An error only when it could not be started
// (not installed, not executable); its own failure is an outcome with its exit code.
core::Result<ProgramOutcome> run_program(const ProgramRun& run);

// Collects the exit status of each program left running that has ended since (every run does so
// first), and answers how many are still running.
std::size_t collect_left_programs();

// Where `name` would be found in PATH, if anywhere.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace moxel::platform
