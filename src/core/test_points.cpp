/*
 * Lets a test stop or hold the program at chosen steps, steered by environment variables. The
 * pause and the holds turn a variable into a list of paths: the pause compares a temporary's path
 * with the listed folders and stops the process, while a hold polls until none of the listed files
 * is there or its stop flag is set. The window script is the content of one named file. Without
 * MOXEL_TEST_POINTS the second half supplies the same functions doing nothing, so callers need no
 * conditional code.
 */
#include "core/test_points.hpp"

#if MOXEL_TEST_POINTS

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

namespace moxel::core {

namespace {

// The paths a variable lists, each made lexically normal; none when it is not set.
std::vector<std::filesystem::path> listed_paths(const EnvVariable& variable) {
  std::vector<std::filesystem::path> paths;
  const std::optional<std::string> listed = env_value(variable);
  if (!listed) return paths;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    // After the last colon find gives npos, so substr takes the whole rest and the loop ends
    // below. Empty pieces are skipped: "/a::/b" yields /a and /b.
    const std::string_view path = rest.substr(0, colon);
    if (!path.empty()) paths.emplace_back(std::filesystem::path(path).lexically_normal());
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return paths;
}

// The first of the files that is there.
std::optional<std::filesystem::path> file_there(const std::vector<std::filesystem::path>& files) {
  std::error_code ignored;
  for (const auto& file : files)
    if (std::filesystem::exists(file, ignored)) return file;
  return std::nullopt;
}

}  // namespace

bool test_points_built() { return true; }

void pause_before_publishing(const std::filesystem::path& temporary) {
  // Read once: the variable is the test's and never changes while the program runs.
  static const std::vector<std::filesystem::path> folders = listed_paths(kEnvPauseBeforePublishing);
  if (folders.empty()) return;
  const std::string name = temporary.filename().string();
  if (!name.starts_with(".moxel-") || !name.ends_with(".part")) return;
  // The listed folders were normalised the same way, so /a/./b and /a/b come out as the same text
  // for the comparison.
  const std::filesystem::path normal = temporary.lexically_normal();
  for (const auto& folder : folders) {
    if (!path_is_below(folder.native(), normal.native())) continue;
    // Logged before the signal, because SIGSTOP suspends every thread and nothing more is written
    // until the process is continued.
    log_line("[test] paused before publishing " + temporary.string());
    ::raise(SIGSTOP);
    return;
  }
}

namespace {

// Waits while one of the variable's files is there, or until `stop` is asked.
void hold_while_there(const EnvVariable& variable, std::string_view what, const std::atomic<bool>& stop) {
  const std::vector<std::filesystem::path> files = listed_paths(variable);
  // The first file found is kept for the log line only; the loop below asks for the whole list
  // again, so removing this file does not end the wait while another is there.
  const auto held_by = file_there(files);
  if (!held_by) return;
  log_line("[test] holding " + std::string(what) + " while " + held_by->string() + " is there");
  while (!stop.load() && file_there(files)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  log_line("[test] " + std::string(what) + " goes on");
}

}  // namespace

void hold_source_read(std::string_view what, const std::atomic<bool>& stop) {
  hold_while_there(kEnvHoldSourceRead, what, stop);
}

void hold_regrouping(const std::atomic<bool>& stop) {
  hold_while_there(kEnvHoldRegrouping, "the regrouping of faces", stop);
}

void hold_library_update() {
  // This hold has no stop flag to pass on, so it lends one that stays false: only the removal of
  // the files ends it.
  static const std::atomic<bool> never{false};
  hold_while_there(kEnvHoldLibraryUpdate, "the update of the library", never);
}

void hold_long_statement(const std::atomic<bool>& stop) {
  // Asked again and again while a long statement runs: the variable is read once.
  static const bool set = !listed_paths(kEnvHoldLongStatements).empty();
  if (set) hold_while_there(kEnvHoldLongStatements, "a long statement of the library", stop);
}

std::optional<std::string> window_watch_script() {
  const std::optional<std::string> file = env_text(kEnvWindowWatch);
  if (!file) return std::nullopt;
  auto bytes = read_file_bytes(*file);
  if (!bytes.ok()) {
    log_failure("[test] reading the window watch " + *file, bytes.error());
    return std::nullopt;
  }
  log_line("[test] the windows run " + *file);
  return std::move(bytes).value();
}

}  // namespace moxel::core

#else

namespace moxel::core {

bool test_points_built() { return false; }
void pause_before_publishing(const std::filesystem::path&) {}
void hold_source_read(std::string_view, const std::atomic<bool>&) {}
void hold_regrouping(const std::atomic<bool>&) {}
void hold_library_update() {}
void hold_long_statement(const std::atomic<bool>&) {}
std::optional<std::string> window_watch_script() { return std::nullopt; }

}  // namespace moxel::core

#endif
