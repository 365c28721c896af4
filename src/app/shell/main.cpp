#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/shell/application.hpp"
#include "core/log.hpp"

namespace {

// This process's threads other than the calling one, by id, with their names.
std::map<std::string, std::string> other_threads() {
  std::map<std::string, std::string> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  const std::string self = std::to_string(gettid());
  while (dirent* entry = readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id == "." || id == ".." || id == self) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::getline(comm, threads[id]);
  }
  closedir(tasks);
  return threads;
}

// Threads that the libraries start for themselves and never end: those already running when main
// begins, and GLib's worker, which it starts on first use of its main loop.
bool owned_by_a_library(const std::map<std::string, std::string>& at_start, const std::string& id,
                        const std::string& name) {
  return at_start.count(id) != 0 || name == "gmain";
}

}  // namespace

int main(int argc, char** argv) {
  const auto at_start = other_threads();
  const int exit_code =
      moxel::app::run_application(std::vector<std::string>(argv, argv + argc), moxel::app::process_environment());
  // Every service has stopped and joined its threads by now; one still running is a thread that
  // nobody owns.
  std::string survivors;
  for (const auto& [id, name] : other_threads())
    if (!owned_by_a_library(at_start, id, name)) survivors += " " + id + " (" + name + ")";
  if (!survivors.empty()) moxel::core::log_line("[shell] threads still running at the end of main:" + survivors);
  return exit_code;
}
