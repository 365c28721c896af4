#include "platform/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file_writes.hpp"
#include "core/held_mutex.hpp"
#include "core/own_data_folder.hpp"
#include "core/log.hpp"
#include "core/worker_thread.hpp"

namespace moxel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Said once per run, however many trees hit the limit.
void say_limit_reached() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  core::log_line(
      "[folders] the system's limit of folder watches (fs.inotify.max_user_watches) is reached; folders left "
      "unwatched are rescanned on a timer instead");
}

class TreeWatch;

// One inotify instance and one reading thread for the whole process: the system allows a user
// only a few instances (fs.inotify.max_user_instances), shared with every other program, so trees
// share one and only the watches, which are many, are per folder.
class InotifyHub {
 public:
  static core::Result<std::shared_ptr<InotifyHub>> shared() {
    // Held while a hub is made, so that two trees watched at once share one.
    static core::HeldMutex made_mutex;
    static std::weak_ptr<InotifyHub> made MOXEL_GUARDED_BY(made_mutex);
    core::MutexLock lock(made_mutex);
    if (auto hub = made.lock()) return hub;
    core::FileHandle inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.fd() < 0) return core::CoreError::io(core::os_error_text(errno));
    core::FileHandle stop_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_event.fd() < 0) return core::CoreError::io(core::os_error_text(errno));
    auto hub = std::shared_ptr<InotifyHub>(new InotifyHub(std::move(inotify), std::move(stop_event)));
    MOXEL_RETURN_IF_ERROR(hub->start());
    made = hub;
    return hub;
  }

  ~InotifyHub() { worker_.stop(); }

  // Watches one folder for `owner`; false when it cannot (out of watches sets `limit_reached`).
  // The system looks the folder up outside the lock: a folder that does not answer holds up only
  // the tree being watched, never the events of the others.
  bool add(TreeWatch* owner, const fs::path& folder, bool& limit_reached) {
    const int wd = add_watch(folder, limit_reached);
    if (wd < 0) return false;
    core::MutexLock lock(dispatch_mutex_);
    keep(wd, owner, folder);
    return true;
  }

  // After this returns no event of `owner` is being delivered or will be.
  void remove_owner(TreeWatch* owner) {
    core::MutexLock lock(dispatch_mutex_);
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second.owner == owner) {
        ::inotify_rm_watch(inotify_.fd(), it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Watches `folder` and what lies below it.
  bool add_tree_locked(TreeWatch* owner, const fs::path& folder, bool& limit_reached) MOXEL_REQUIRES(dispatch_mutex_);

 private:
  struct Watched {
    TreeWatch* owner;
    fs::path folder;
  };

  InotifyHub(core::FileHandle inotify, core::FileHandle stop_event)
      : inotify_(std::move(inotify)), stop_event_(std::move(stop_event)) {}

  core::Status start() {
    MOXEL_ASSIGN_OR_RETURN(worker_, core::WorkerThread::start([this](core::WorkerSignal& signal) { run(signal); },
                                                              [fd = stop_event_.fd()] { core::wake_eventfd(fd); }));
    return {};
  }

  int add_watch(const fs::path& folder, bool& limit_reached) {
    const int wd = ::inotify_add_watch(inotify_.fd(), folder.c_str(), kWatchMask);
    if (wd < 0 && errno == ENOSPC) {
      limit_reached = true;
      say_limit_reached();
    }
    return wd;
  }

  // A folder watched twice (two library folders, one inside the other) keeps one descriptor; the
  // later owner gets its events.
  void keep(int wd, TreeWatch* owner, const fs::path& folder) MOXEL_REQUIRES(dispatch_mutex_) {
    assert(dispatch_mutex_.held_here());
    folders_.insert_or_assign(wd, Watched{owner, folder});
  }

  bool add_locked(TreeWatch* owner, const fs::path& folder, bool& limit_reached) MOXEL_REQUIRES(dispatch_mutex_) {
    const int wd = add_watch(folder, limit_reached);
    if (wd < 0) return false;
    keep(wd, owner, folder);
    return true;
  }

  void run(core::WorkerSignal& signal);
  void handle(const inotify_event& event) MOXEL_REQUIRES(dispatch_mutex_);

  core::FileHandle inotify_;
  core::FileHandle stop_event_;
  core::HeldMutex dispatch_mutex_;  // also held while an event is delivered
  std::unordered_map<int, Watched> folders_ MOXEL_GUARDED_BY(dispatch_mutex_);
  core::WorkerThread worker_;
};

class TreeWatch final : public FolderWatch {
 public:
  TreeWatch(std::shared_ptr<InotifyHub> hub, fs::path root, OnChange on_change)
      : hub_(std::move(hub)),
        root_(std::move(root)),
        left_out_(core::own_data_folder_below(root_.native())),
        on_change_(std::move(on_change)) {}
  ~TreeWatch() override { hub_->remove_owner(this); }

  bool incomplete() const override { return incomplete_.load(); }

  bool start() {
    bool limit = false;
    if (!hub_->add(this, root_, limit)) {
      if (limit) incomplete_ = true;
      return false;
    }
    add_below();
    return true;
  }

  // The program's own data folder inside the tree: its files change all the time and none is the
  // user's, so it is not watched and what is said of it is not passed on.
  bool leaves_out(const fs::path& folder) const { return left_out_ && folder.native() == *left_out_; }
  void deliver(const FolderEvent& event) { on_change_(event); }
  void lost_events() { on_change_({FolderEvent::Kind::Create, {root_}}); }
  void mark_incomplete() { incomplete_ = true; }

 private:
  void add_below() {
    std::error_code ec;
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
      if (leaves_out(it->path())) {
        it.disable_recursion_pending();
        continue;
      }
      bool limit = false;
      if (!hub_->add(this, it->path(), limit)) {
        if (limit) {
          incomplete_ = true;
          break;  // out of watches: the rest cannot be watched either
        }
        it.disable_recursion_pending();
      }
    }
  }

  std::shared_ptr<InotifyHub> hub_;
  fs::path root_;
  std::optional<std::string> left_out_;
  OnChange on_change_;
  std::atomic<bool> incomplete_{false};
};

bool InotifyHub::add_tree_locked(TreeWatch* owner, const fs::path& folder, bool& limit_reached) {
  assert(dispatch_mutex_.held_here());
  if (owner->leaves_out(folder)) return true;
  if (!add_locked(owner, folder, limit_reached)) return false;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    if (owner->leaves_out(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    if (!add_locked(owner, it->path(), limit_reached)) {
      if (limit_reached) break;
      it.disable_recursion_pending();
    }
  }
  return true;
}

void InotifyHub::run(core::WorkerSignal& signal) {
  alignas(inotify_event) char buffer[64 * 1024];
  while (!signal.stop_requested()) {
    pollfd fds[2] = {{inotify_.fd(), POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      core::log_failure("watching folders", core::CoreError::io(core::os_error_text(errno)));
      return;
    }
    if (fds[1].revents != 0) return;
    const ssize_t got = ::read(inotify_.fd(), buffer, sizeof buffer);
    if (got <= 0) continue;
    core::MutexLock lock(dispatch_mutex_);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      handle(*event);
    }
  }
}

void InotifyHub::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    // Which trees lost events is unknown: every one looks again.
    std::vector<TreeWatch*> owners;
    for (const auto& [wd, watched] : folders_)
      if (std::find(owners.begin(), owners.end(), watched.owner) == owners.end()) owners.push_back(watched.owner);
    for (TreeWatch* owner : owners) owner->lost_events();
    return;
  }
  auto found = folders_.find(event.wd);
  if (found == folders_.end()) return;
  if (event.mask & IN_IGNORED) {
    folders_.erase(found);
    return;
  }
  if (event.mask & IN_DELETE_SELF) return;  // its parent reports the removal
  TreeWatch* owner = found->second.owner;
  const fs::path path = event.len > 0 ? found->second.folder / event.name : found->second.folder;
  if (owner->leaves_out(path)) return;
  FolderEvent change;
  change.paths.push_back(path);
  if (event.mask & IN_CREATE) change.kind = FolderEvent::Kind::Create;
  else if (event.mask & IN_DELETE) change.kind = FolderEvent::Kind::Remove;
  else if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) change.kind = FolderEvent::Kind::ModifyName;
  else if (event.mask & IN_CLOSE_WRITE) change.kind = FolderEvent::Kind::ModifyData;
  else if (event.mask & IN_ATTRIB) change.kind = FolderEvent::Kind::ModifyMetadata;
  // A folder that arrives (made, or moved in) is watched with everything already inside it.
  if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
    bool limit = false;
    // A folder that went again before it could be watched has nothing left to report.
    if (!add_tree_locked(owner, path, limit) && !limit)
      core::log_line("[watch] a folder that arrived is gone already: " + path.string());
    if (limit) owner->mark_incomplete();
  }
  owner->deliver(change);
}

}  // namespace

core::Result<std::unique_ptr<FolderWatch>> watch_folder_tree(const std::filesystem::path& root,
                                                             FolderWatch::OnChange on_change) {
  auto hub = InotifyHub::shared();
  if (!hub) {
    if (errno == EMFILE) say_limit_reached();
    return std::move(hub).error();
  }
  auto watch = std::make_unique<TreeWatch>(std::move(hub).value(), root, std::move(on_change));
  if (!watch->start()) return core::CoreError::io("cannot watch " + root.string());
  return std::unique_ptr<FolderWatch>(std::move(watch));
}

}  // namespace moxel::platform
