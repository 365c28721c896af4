// The screen-saver run: its small log in the data folder and the way the saver window ends the
// program.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel::app {

// `slideshow/screen-saver.log` in the data folder.
std::filesystem::path saver_log_path(const std::filesystem::path& data_dir);
// One line, "{seconds} {text}\n", at the end of the log; a log grown beyond 20,000 bytes is
// started afresh. Failures are dropped: the log never stops the screen saver.
void append_saver_log(const std::filesystem::path& data_dir, std::string_view text);
// "start " and the arguments, the program's path first, as a bracketed list of quoted texts.
std::string saver_start_text(const std::vector<std::string>& argv);

// What `quit_app` needs of the running program, which the shell provides before commands run.
struct SaverControls {
  static constexpr std::string_view kServiceKey = "saver";

  std::filesystem::path data_dir;
  std::function<void()> quit;  // ends the run with exit code 0; any thread
};
// Logs "quit" and asks the run to end; false without the run's controls.
bool quit_from_saver(const SaverControls* controls);

}  // namespace moxel::app
