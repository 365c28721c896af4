#include "app/folders/folder_states.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/cloud_refs.hpp"
#include "platform/network_mounts.hpp"

namespace moxel::app {

namespace {

bool readable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// "/media/me/CARD/DCIM" → "/media/me/CARD": removable drives are mounted one level below the
// user's folder there, and directly below /mnt.
std::optional<std::string> media_root(const std::string& path) {
  const auto first_parts = [&path](std::size_t count) -> std::optional<std::string> {
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      at = path.find('/', at + 1);
      if (at == std::string::npos) return i + 1 == count ? std::optional<std::string>(path) : std::nullopt;
    }
    return path.substr(0, at);
  };
  if (path.starts_with("/media/")) return first_parts(3);
  if (path.starts_with("/run/media/")) return first_parts(4);
  if (path.starts_with("/mnt/")) return first_parts(2);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> volume_root_of(const std::string& path) {
  if (auto root = media_root(path)) return root;
  if (platform::is_network_path(path)) {
    // The mount point itself; only the table is read, nothing on the network.
    std::string text;
    if (FILE* file = std::fopen("/proc/self/mountinfo", "rb")) {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
      std::fclose(file);
    }
    const auto mounts = platform::parse_mountinfo(text);
    if (const platform::MountEntry* mount = platform::mount_holding(mounts, path)) return mount->mount_point;
  }
  return std::nullopt;
}

std::string folder_state(const std::string& path) {
  if (core::is_cloud_ref(path)) return "ok";
  if (auto root = volume_root_of(path); root && !readable(*root)) return "disconnected";
  if (!readable(path)) return "missing";
  return "ok";
}

struct FolderProbes::Look {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<std::string> word;
};

struct FolderProbes::Shared {
  Probe probe;
  mutable std::mutex running_mutex;  // guards running
  std::map<std::string, std::shared_ptr<Look>> running;
};

FolderProbes::FolderProbes(Probe probe) : shared_(std::make_shared<Shared>()) { shared_->probe = std::move(probe); }

std::vector<std::string> FolderProbes::states(const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<Look>> looks;
  {
    std::lock_guard lock(shared_->running_mutex);
    for (const std::string& path : paths) {
      auto& look = shared_->running[path];
      if (!look) {
        look = std::make_shared<Look>();
        try {
          // Detached on purpose: a look that hangs in the system cannot be stopped, and nothing
          // waits for it beyond the deadline. It holds only shared copies.
          std::thread([shared = shared_, path, look] {
            std::string word = shared->probe(path);
            {
              std::lock_guard answer_lock(look->mutex);
              look->word = std::move(word);
            }
            look->answered.notify_all();
            std::lock_guard running_lock(shared->running_mutex);
            auto it = shared->running.find(path);
            if (it != shared->running.end() && it->second == look) shared->running.erase(it);
          }).detach();
        } catch (const std::system_error&) {
          look->word = "disconnected";
          shared_->running.erase(path);
        }
      }
      looks.push_back(look);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<std::string> out;
  for (const auto& look : looks) {
    std::unique_lock lock(look->mutex);
    look->answered.wait_until(lock, deadline, [&look] { return look->word.has_value(); });
    out.push_back(look->word.value_or("disconnected"));
  }
  return out;
}

std::size_t FolderProbes::running() const {
  std::lock_guard lock(shared_->running_mutex);
  return shared_->running.size();
}

FolderProbes& folder_probes() {
  static FolderProbes probes;
  return probes;
}

}  // namespace moxel::app
