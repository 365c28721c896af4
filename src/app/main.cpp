#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/shell/application.hpp"
#include "core/log.hpp"

namespace {

// The names of this process's threads other than the calling one, from /proc/self/task.
std::vector<std::string> other_thread_names() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  const std::string self = std::to_string(gettid());
  while (dirent* entry = readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id == "." || id == ".." || id == self) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(id + " (" + name + ")");
  }
  closedir(tasks);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int exit_code =
      moxel::app::run_application(std::vector<std::string>(argv, argv + argc), moxel::app::process_environment());
  // Every service has stopped and joined its threads by now; one still running is a worker that
  // nobody owns.
  const auto survivors = other_thread_names();
  if (!survivors.empty()) {
    std::string line = "[shell] threads still running at the end of main:";
    for (const auto& name : survivors) line += " " + name;
    moxel::core::log_line(line);
  }
  return exit_code;
}
