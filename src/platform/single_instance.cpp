/*
 * Lets one process hold a named lock in a folder and answer later starts over a Unix socket beside
 * it. claim_instance takes the lock and gives the guard; listen_for_raise then binds the socket
 * and starts a worker thread that runs serve until the stop event is signalled. The asking
 * functions are the other end: they send one request line and wait for one answer line. Holding
 * the lock is what makes it right to replace or remove a socket found in place, so it is taken
 * before the socket is touched and let go after it.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/environment.hpp"
#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "platform/own_files.hpp"

namespace moxel::platform {

namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kAddressRequest[] = "address\n";
// Bounds a lock note, an answer sent, and the point where the asking side stops reading: 1023
// bytes of address and the line break fit.
constexpr std::size_t kMostAnswer = 1024;

core::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // On Linux sun_path holds 108 bytes, so 107 is the longest path accepted: the copy takes one
  // byte more than the text, its closing null.
  if (text.size() >= sizeof(address.sun_path)) return core::CoreError::io("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::filesystem::path socket_path_for(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + ".sock");
}

// A later start that went before its answer came has nothing left to tell.
void answer_later_start(int client, std::string_view answer) {
  if (const int failed = core::write_all(client, answer); failed != 0)
    core::log_line("[instance] a later start was not answered: " + core::os_error_text(failed));
}

}  // namespace

core::Status HeldLock::write_note(const std::string& note) {
  // Emptied first, since a shorter note would leave the old tail: "77" written over "12345" would
  // read "77345".
  if (ftruncate(fd(), 0) != 0) return core::core_error_from_errno(errno);
  if (pwrite(fd(), note.data(), note.size(), 0) != static_cast<ssize_t>(note.size()))
    return core::core_error_from_errno(errno);
  return {};
}

core::Result<std::unique_ptr<HeldLock>> take_lock(const std::filesystem::path& path) {
  const auto not_regular = [&path] { return core::CoreError::unsupported(path.string() + " is not a regular file"); };
  // O_CLOEXEC matters to the lock itself: a flock belongs to the open file, so a child program
  // that inherited the descriptor would keep it held after this process ended.
  core::FileHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  // A link (which is not followed) or a folder in the lock's place.
  if (file.fd() < 0 && (errno == ELOOP || errno == EISDIR)) return not_regular();
  if (file.fd() < 0) return core::core_error_from_errno(errno);
  const int fd = file.fd();
  auto lock = std::make_unique<HeldLock>(std::move(file));
  struct stat info {};
  // Asked of the open descriptor, not the path, so the answer is about the very file that gets
  // locked. A FIFO can be opened and is turned away here.
  if (fstat(fd, &info) != 0) return core::core_error_from_errno(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere is a success with a null pointer, so a caller must test the result and
    // then the pointer.
    if (errno == EWOULDBLOCK) return std::unique_ptr<HeldLock>();
    return core::core_error_from_errno(errno);
  }
  return lock;
}

std::optional<std::string> read_lock_note(const std::filesystem::path& path) {
  auto text = read_own_note(path, kMostAnswer);
  // An empty text counts as no note: a newly made lock file is empty until its holder calls
  // write_note.
  if (!text || text->empty()) return std::nullopt;
  return text;
}

InstanceGuard::InstanceGuard(std::unique_ptr<HeldLock> lock, std::filesystem::path socket_path)
    : lock_(std::move(lock)), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
  // The thread uses this object's descriptors, so it ends first. The socket is unlinked while
  // lock_ is still held, as members go only after this body; any later, it could be the socket of
  // a process that had just claimed the name.
  stop_listening();
  if (listen_socket_.fd() >= 0) unlink(socket_path_.c_str());
}

core::Result<std::unique_ptr<InstanceGuard>> claim_instance(const std::filesystem::path& folder,
                                                            const std::string& name) {
  MOXEL_ASSIGN_OR_RETURN(std::unique_ptr<HeldLock> lock, take_lock(folder / name));
  if (!lock) return std::unique_ptr<InstanceGuard>();
  // Plain new, because the constructor is private and make_unique is not a friend.
  return std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(lock), socket_path_for(folder, name)));
}

core::Status InstanceGuard::listen_for_raise(std::function<void()> on_raise, std::function<std::string()> served_at) {
  auto address = socket_address(socket_path_);
  if (!address.ok()) return address.error();
  listen_socket_ = core::FileHandle(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_socket_.fd() < 0) return core::core_error_from_errno(errno);
  // The socket is bound under a name of its own, made 0600 whatever the umask, and only then put in
  // place, so that it is never reachable with a wider mode. We hold the lock, so a socket left
  // under either name by a process that ended without cleaning up is stale.
  const std::filesystem::path fresh = socket_path_.string() + ".new";
  // The longer name sets the real limit: with ".new" added, socket_path_ may have at most 103
  // bytes on Linux.
  auto fresh_address = socket_address(fresh);
  if (!fresh_address.ok()) return fresh_address.error();
  // bind fails on a name that already exists, so a leftover has to go first.
  unlink(fresh.c_str());
  if (bind(listen_socket_.fd(), reinterpret_cast<const sockaddr*>(&*fresh_address), sizeof(sockaddr_un)) != 0)
    return core::core_error_from_errno(errno);
  // rename replaces an old socket in one step, and the bound socket keeps working under its new
  // name.
  if (chmod(fresh.c_str(), 0600) != 0 || rename(fresh.c_str(), socket_path_.c_str()) != 0) {
    // Kept aside because unlink may overwrite errno.
    const int error = errno;
    unlink(fresh.c_str());
    return core::core_error_from_errno(error);
  }
  if (listen(listen_socket_.fd(), 4) != 0) return core::core_error_from_errno(errno);
  stop_event_ = core::FileHandle(eventfd(0, EFD_CLOEXEC));
  if (stop_event_.fd() < 0) return core::core_error_from_errno(errno);
  // The listener waits in poll(), which the eventfd ends; it stays open until the guard goes.
  auto body = [this, on_raise = std::move(on_raise), served_at = std::move(served_at)](core::WorkerSignal&) {
    serve(on_raise, served_at);
  };
  auto wake_listener = [stop_fd = stop_event_.fd()] { core::wake_eventfd(stop_fd); };
  MOXEL_ASSIGN_OR_RETURN(listener_, core::WorkerThread::start(std::move(body), std::move(wake_listener)));
  return {};
}

void InstanceGuard::serve(const std::function<void()>& on_raise, const std::function<std::string()>& address) {
  for (;;) {
    pollfd fds[2] = {{listen_socket_.fd(), POLLIN, 0}, {stop_event_.fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a stop wins over waiting connections.
    if (fds[1].revents != 0) return;
    const core::FileHandle connection(accept4(listen_socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    const int client = connection.fd();
    if (client < 0) continue;
    // Only the owner of the folder can connect (mode 0700), so a request needs no more checks;
    // the read is bounded so that a silent client cannot hold the listener.
    pollfd readable{client, POLLIN, 0};
    // Zeroed and read one byte short, so the text always ends in a null. The longest request,
    // "address\n", has 8 bytes.
    char buffer[16] = {};
    if (poll(&readable, 1, 1000) > 0) {
      ssize_t n = read(client, buffer, sizeof buffer - 1);
      if (n > 0 && std::strncmp(buffer, kRaiseRequest, sizeof kRaiseRequest - 1) == 0) {
        // Runs before the answer goes out, so "ok" means the callback has returned.
        on_raise();
        answer_later_start(client, "ok\n");
      } else if (n > 0 && address && std::strncmp(buffer, kAddressRequest, sizeof kAddressRequest - 1) == 0) {
        const std::string answer = address() + "\n";
        answer_later_start(client, std::string_view(answer).substr(0, kMostAnswer));
      }
    }
  }
}

namespace {

// Sends one request line and gives the one answer line, without its line break.
std::optional<std::string> ask_running_instance(const std::filesystem::path& folder, const std::string& name,
                                                std::string_view request) {
  auto address = socket_address(socket_path_for(folder, name));
  if (!address.ok()) return std::nullopt;
  const core::FileHandle connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = connection.fd();
  if (fd < 0) return std::nullopt;
  std::optional<std::string> answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    std::string text;
    char chunk[256];
    // Each wait has its own 2 seconds, so an answer that comes in pieces may take longer in all.
    while (text.size() < kMostAnswer && text.find('\n') == std::string::npos) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 2000) <= 0) break;
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    // Only a finished line counts: "ok" without its line break, after a timeout or a close, gives
    // none.
    if (auto end = text.find('\n'); end != std::string::npos) answer = text.substr(0, end);
  }
  return answer;
}

}  // namespace

bool ask_running_instance_to_raise(const std::filesystem::path& folder, const std::string& name) {
  // Any finished line counts as a yes; its text is not compared.
  return ask_running_instance(folder, name, kRaiseRequest).has_value();
}

std::optional<std::string> ask_running_instance_address(const std::filesystem::path& folder, const std::string& name) {
  auto answer = ask_running_instance(folder, name, kAddressRequest);
  // A holder whose address is empty sends a bare line break, which arrives here as an empty
  // string.
  if (!answer || answer->empty()) return std::nullopt;
  return answer;
}

std::optional<std::string> not_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return core::os_error_text(errno);
  // The mask picks the bits of group and others: 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    return "the folder " + folder.string() + " is not private to this user";
  return std::nullopt;
}

core::Result<std::filesystem::path> runtime_folder(const std::filesystem::path& fallback) {
  // A relative value is passed over without a log line.
  if (auto runtime = core::env_text(core::kEnvRuntimeDir); runtime && runtime->front() == '/') {
    // Others could reach the socket, and the address and token it answers, in a folder open to them.
    auto problem = not_private_folder(*runtime);
    if (!problem) return std::filesystem::path(*runtime);
    core::log_line("[shell] XDG_RUNTIME_DIR is not used for the instance lock: " + *problem);
  }
  std::error_code ec;
  std::filesystem::create_directories(fallback.parent_path(), ec);
  if (ec) return core::core_error_from_io(ec);
  // An existing folder is accepted here but keeps its mode, so the check below refuses it if
  // others may enter; it is never tightened.
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return core::core_error_from_errno(errno);
  if (auto problem = not_private_folder(fallback)) return core::CoreError::io(*problem);
  return fallback;
}

}  // namespace moxel::platform
