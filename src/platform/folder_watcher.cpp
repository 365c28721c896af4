#include "platform/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "core/log.hpp"
#include "core/worker_thread.hpp"

namespace moxel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Said once per run, however many trees hit the limit.
void say_limit_reached() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  core::log_line(
      "[folders] the system's limit of folder watches (fs.inotify.max_user_watches) is reached; folders left "
      "unwatched are rescanned on a timer instead");
}

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(fs::path root, int inotify_fd, int stop_fd, OnChange on_change)
      : root_(std::move(root)), inotify_fd_(inotify_fd), stop_fd_(stop_fd), on_change_(std::move(on_change)) {}

  ~InotifyWatch() override {
    worker_.stop();
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  bool incomplete() const override { return incomplete_.load(); }

  // Watches `folder` and the folders below it. False when `folder` itself could not be watched.
  bool add_tree(const fs::path& folder) {
    if (!add_one(folder)) return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
      if (!add_one(it->path())) {
        if (incomplete_) break;  // out of watches: the rest cannot be watched either
        it.disable_recursion_pending();
      }
    }
    return true;
  }

  core::Status start() {
    MOXEL_ASSIGN_OR_RETURN(worker_, core::WorkerThread::start([this](core::WorkerSignal& signal) { run(signal); },
                                                              [fd = stop_fd_] {
                                                                const std::uint64_t one = 1;
                                                                (void)!::write(fd, &one, sizeof one);
                                                              }));
    return {};
  }

 private:
  bool add_one(const fs::path& folder) {
    const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        incomplete_ = true;
        say_limit_reached();
      }
      return false;
    }
    folders_[wd] = folder;
    return true;
  }

  void run(core::WorkerSignal& signal) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!signal.stop_requested()) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      on_change_({FolderEvent::Kind::Create, {root_}});
      return;
    }
    auto folder = folders_.find(event.wd);
    if (folder == folders_.end()) return;
    if (event.mask & IN_IGNORED) {
      folders_.erase(folder);
      return;
    }
    if (event.mask & IN_DELETE_SELF) return;  // its parent reports the removal
    const fs::path path = event.len > 0 ? folder->second / event.name : folder->second;
    FolderEvent change;
    change.paths.push_back(path);
    if (event.mask & IN_CREATE) change.kind = FolderEvent::Kind::Create;
    else if (event.mask & IN_DELETE) change.kind = FolderEvent::Kind::Remove;
    else if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) change.kind = FolderEvent::Kind::ModifyName;
    else if (event.mask & IN_CLOSE_WRITE) change.kind = FolderEvent::Kind::ModifyData;
    else if (event.mask & IN_ATTRIB) change.kind = FolderEvent::Kind::ModifyMetadata;
    // A folder that arrives (made, or moved in) is watched with everything already inside it.
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) (void)add_tree(path);
    on_change_(change);
  }

  fs::path root_;
  int inotify_fd_;
  int stop_fd_;
  OnChange on_change_;
  // Watch descriptors to folders: filled before the thread starts, then only on the thread.
  std::unordered_map<int, fs::path> folders_;
  std::atomic<bool> incomplete_{false};
  core::WorkerThread worker_;
};

}  // namespace

core::Result<std::unique_ptr<FolderWatch>> watch_folder_tree(const std::filesystem::path& root,
                                                             FolderWatch::OnChange on_change) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    const int error = errno;
    if (error == EMFILE) say_limit_reached();
    return core::CoreError::io(core::os_error_text(error));
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(inotify_fd);
    return core::CoreError::io(core::os_error_text(error));
  }
  auto watch = std::make_unique<InotifyWatch>(root, inotify_fd, stop_fd, std::move(on_change));
  if (!watch->add_tree(root)) return core::CoreError::io("cannot watch " + root.string());
  MOXEL_RETURN_IF_ERROR(watch->start());
  return std::unique_ptr<FolderWatch>(std::move(watch));
}

}  // namespace moxel::platform
