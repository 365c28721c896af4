/*
 * Starts a program with its three standard streams on pipes, feeds it input, and gathers what it
 * prints until it ends or its deadline passes. run_program does this in one thread: it alternates
 * a non-blocking waitpid with short polls of the two output pipes, and drain empties them. At the
 * deadline the program's process group is killed, or its pid goes onto a mutex-guarded list shared
 * by all runs. Each run first collects the ended programs on that list, so they are cleared
 * without a thread of their own.
 */
#include "platform/child_programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/held_mutex.hpp"
#include "core/environment.hpp"
#include "core/files.hpp"

namespace moxel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Programs left running at their time limit (a mail client the user keeps open): their exit
// statuses are collected by later runs, so none stays a zombie and no thread waits on them.
core::HeldMutex left_mutex;
// A pid enters at its time limit and leaves once waitpid no longer answers "still running". An
// uncollected child keeps its pid reserved, so an entry cannot come to mean some other process.
std::vector<pid_t> left_pids MOXEL_GUARDED_BY(left_mutex);

void leave_running(pid_t pid) {
  core::MutexLock lock(left_mutex);
  left_pids.push_back(pid);
}

struct Pipe {
  core::FileHandle read;
  core::FileHandle write;
};

// Close-on-exec keeps these descriptors out of every program started meanwhile. A stray copy of a
// write end in another program would hold back the end of file that drain looks for.
core::Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::core_error_from_errno(errno);
  return Pipe{core::FileHandle(fds[0]), core::FileHandle(fds[1])};
}

// The environment of this process with `changes` applied, as posix_spawn wants it.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  for (std::string& entry : core::environment_entries()) {
    // The name ends at the first '=', so "A=B=C" is variable A. The view points into the entry,
    // which is why the entry is moved away only after the comparison.
    auto name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (!replaced) entries.push_back(std::move(entry));
  }
  // Replaced entries were left out above, so with LANG=de inherited and LANG=C asked for, the
  // program sees LANG once, as C.
  for (const auto& [name, value] : changes) entries.push_back(std::string(name).append("=").append(value));
  return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result and stay
// unchanged. The closing null is how posix_spawnp finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there without waiting; false once the other end is closed.
bool drain(int fd, std::string& into, std::size_t cap) {
  std::array<char, 16384> buffer;
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      // Bytes beyond the cap are still read but dropped; if they stayed in the pipe, the program
      // would block on its next write. With a cap of 100, 90 bytes held and 30 read, room is 10
      // and 20 are thrown away.
      std::size_t room = cap > into.size() ? cap - into.size() : 0;
      into.append(buffer.data(), std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe that is still open answers true. Other read errors count as closed, so the
    // caller stops watching the pipe.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// A real exit status lies between 0 and 255, so -1 cannot be mistaken for one.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is taken as a path and PATH is not searched, as in a shell.
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const std::string path = core::env_value(core::kEnvPath).value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view folders = path;
  while (!folders.empty()) {
    auto end = folders.find(':');
    auto folder = folders.substr(0, end);
    // The last folder has no colon after it; the rest then becomes empty and the loop ends.
    // "/usr/bin::/bin" tries /usr/bin, skips the empty part and tries /bin.
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::size_t collect_left_programs() {
  core::MutexLock lock(left_mutex);
  // With WNOHANG, waitpid answers 0 for a program still running, its pid once collected, and -1
  // when it is no longer a child. Only 0 keeps the entry.
  std::erase_if(left_pids, [](pid_t pid) {
    int ignored = 0;
    pid_t answer = 0;
    while ((answer = ::waitpid(pid, &ignored, WNOHANG)) < 0 && errno == EINTR) {
    }
    return answer != 0;  // ended and collected, or not ours to wait for any more
  });
  return left_pids.size();
}

core::Result<ProgramOutcome> run_program(const ProgramRun& run) {
  collect_left_programs();
  if (run.arguments.empty() || run.arguments.front().empty())
    return core::CoreError::invalid("No program was named to run.");
  MOXEL_ASSIGN_OR_RETURN(Pipe input, make_pipe());
  MOXEL_ASSIGN_OR_RETURN(Pipe output, make_pipe());
  MOXEL_ASSIGN_OR_RETURN(Pipe errors, make_pipe());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies that dup2 makes do not carry close-on-exec, so the program keeps exactly these
  // three while the originals close.
  posix_spawn_file_actions_adddup2(&actions, input.read.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.write.fd(), STDERR_FILENO);
  if (run.working_folder) posix_spawn_file_actions_addchdir_np(&actions, run.working_folder->c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a time limit ends whatever it started as well.
  posix_spawnattr_setpgroup(&attributes, 0);
  // Ignored signals and the signal mask pass through exec. Resetting both lets the program react
  // to these signals normally, whatever this process has set for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The attributes set above take effect only when their flags are named here.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> arguments = run.arguments;
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<std::string> environment = environment_with(run.environment);
  std::vector<char*> envp = pointers_to(environment);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so `spawned` itself is turned
  // into text.
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    return core::CoreError::io("could not start " + run.arguments.front() + ": " + core::os_error_text(spawned));
  }
  // The program holds its own copies now. If this process kept the write ends open, its reads
  // would never reach end of file.
  input.read = core::FileHandle();
  output.write = core::FileHandle();
  errors.write = core::FileHandle();

  if (run.input) {
    // Written before reading: the inputs we hand programs are small, and a pipe holds 64 KiB.
    std::string_view left = *run.input;
    while (!left.empty()) {
      ssize_t put = ::write(input.write.fd(), left.data(), left.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  // Closed even when no input was given: a program that reads to end of file would otherwise wait
  // until its time limit.
  input.write = core::FileHandle();
  // drain reads until nothing is left, so on a blocking pipe its last read would hang past the
  // deadline.
  set_nonblocking(output.read.fd());
  set_nonblocking(errors.read.fd());

  ProgramOutcome outcome;
  auto deadline = Clock::now() + run.time_limit;
  bool output_open = true;
  bool errors_open = true;
  bool ended = false;
  int status = 0;
  while (true) {
    if (!ended) {
      pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) ended = true;
    }
    // A launcher may hand its output pipes to the program it starts; once it has ended, what is
    // already there is kept and the pipes are not waited on.
    if (ended) {
      if (output_open) drain(output.read.fd(), outcome.output, run.output_cap);
      if (errors_open) drain(errors.read.fd(), outcome.errors, run.output_cap);
      break;
    }
    // Tested after the waitpid, so a program that ended just before the limit still counts as
    // ended.
    if (Clock::now() >= deadline) break;
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    if (output_open) watched[count++] = pollfd{output.read.fd(), POLLIN, 0};
    if (errors_open) watched[count++] = pollfd{errors.read.fd(), POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Waits at most 20 ms, because a program's end does not wake poll while someone else holds its
    // pipes. With 5 ms left it waits 5; past the deadline, 0.
    int slice = static_cast<int>(std::clamp<long long>(left, 0, 20));
    // Both pipes are closed but the program still runs, so only its end or the deadline remains to
    // wait for.
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    ::poll(watched.data(), count, slice);
    if (output_open) output_open = drain(output.read.fd(), outcome.output, run.output_cap);
    if (errors_open) errors_open = drain(errors.read.fd(), outcome.errors, run.output_cap);
  }

  if (ended) {
    outcome.exit_code = exit_code_of(status);
    return outcome;
  }
  outcome.timed_out = true;
  if (run.at_time_limit == AtTimeLimit::Leave) {
    outcome.left_running = true;
    leave_running(pid);
    return outcome;
  }
  ::kill(-pid, SIGKILL);
  // The kill went to the whole group, whose number is the program's pid. This wait collects the
  // program itself, so no zombie remains; exit_code stays -1.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace moxel::platform
