#include "index/scan/folder_probes.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/held_mutex.hpp"
#include "core/shown_value.hpp"

namespace moxel::index {

namespace {

// Looks of every instance whose thread has not ended yet.
std::atomic<int> looks_in_the_system{0};

#if defined(__SANITIZE_ADDRESS__)
// The leak check of an address-checked build stops every thread before it looks, and a thread
// blocked on a path that does not answer can never be stopped: the check, and with it the end of
// the program, would wait forever. With such a look left the process ends here instead, after
// everything else that ends with it has run (the check was installed first, so it runs last).
void end_past_hung_looks(int status, void*) {
  if (looks_in_the_system.load() == 0) return;
  std::fflush(nullptr);
  ::_exit(status);
}

void end_past_hung_looks_at_exit() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::on_exit(end_past_hung_looks, nullptr); });
}
#else
void end_past_hung_looks_at_exit() {}
#endif

}  // namespace

core::CoreError folder_does_not_answer(std::string_view path) {
  return core::CoreError::invalid("Moxel can't reach " + core::shown_value(path) +
                                  ": its drive or share does not answer. Check that it is connected.");
}

struct FolderProbes::Look {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  core::HeldMutex mutex;
  std::condition_variable_any answered;
  std::optional<std::string> word MOXEL_GUARDED_BY(mutex);
};

struct FolderProbes::Shared {
  Probe probe;
  mutable core::HeldMutex running_mutex;
  std::map<std::string, std::shared_ptr<Look>> running MOXEL_GUARDED_BY(running_mutex);

  // The thread of one look: it leaves `running` (unless a later look of the same path took its
  // place), then hands the probe's word to those who wait for it. In this order a question asked
  // once the word is out starts a look of its own: the word tells of the folder before that
  // question, which may since have gone and had another made in its place.
  void answer(const std::string& path, const std::shared_ptr<Look>& look) {
    std::string word = probe(path);
    --looks_in_the_system;
    {
      core::MutexLock running_lock(running_mutex);
      auto it = running.find(path);
      if (it != running.end() && it->second == look) running.erase(it);
    }
    {
      core::MutexLock answer_lock(look->mutex);
      look->word = std::move(word);
    }
    look->answered.notify_all();
  }
};

FolderProbes::FolderProbes(Probe probe) : shared_(std::make_shared<Shared>()) {
  shared_->probe = std::move(probe);
  end_past_hung_looks_at_exit();
}

std::vector<std::optional<std::string>> FolderProbes::answers(const std::vector<std::string>& paths,
                                                              std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<Look>> looks;
  {
    core::MutexLock lock(shared_->running_mutex);
    for (const std::string& path : paths) {
      auto& look = shared_->running[path];
      if (!look) {
        look = std::make_shared<Look>();
        try {
          // Detached on purpose: a look that hangs in the system cannot be stopped, and nothing
          // waits for it beyond the deadline, not even the end of the program. It holds only
          // shared copies.
          ++looks_in_the_system;
          std::thread([shared = shared_, path, look] { shared->answer(path, look); }).detach();
        } catch (const std::system_error&) {
          --looks_in_the_system;
          core::MutexLock word_lock(look->mutex);
          look->word = kFolderDisconnected;
          shared_->running.erase(path);
        }
      }
      looks.push_back(look);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<std::optional<std::string>> out;
  for (const auto& look : looks) {
    // A look that was started by an earlier call has had that much of its time already: one that
    // has hung for a whole wait is not waited for again.
    const auto until = std::min(deadline, look->started + wait);
    core::MutexLock lock(look->mutex);
    look->answered.wait_until(lock, until, [&look]() MOXEL_REQUIRES(look->mutex) { return look->word.has_value(); });
    out.push_back(look->word);
  }
  return out;
}

std::vector<std::string> FolderProbes::states(const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
  std::vector<std::string> out;
  for (auto& answer : answers(paths, wait)) out.push_back(answer.value_or(kFolderDisconnected));
  return out;
}

std::optional<std::string> FolderProbes::answer(const std::string& path, std::chrono::milliseconds wait) {
  return answers({path}, wait).front();
}

std::string FolderProbes::state(const std::string& path, std::chrono::milliseconds wait) {
  return states({path}, wait).front();
}

std::size_t FolderProbes::running() const {
  core::MutexLock lock(shared_->running_mutex);
  return shared_->running.size();
}

}  // namespace moxel::index
