#include "platform/event_loop.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/log.hpp"

namespace moxel::platform {

namespace {

// Where the signal handler tells the watch thread that a termination signal came: a write to a
// pipe is all a handler may safely do.
std::atomic<int> g_signal_pipe{-1};

void note_termination_signal(int) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  const char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

struct EventLoop::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  core::FileHandle signal_read;  // the watch thread's end of the signal pipe
  core::FileHandle signal_write;
  std::optional<std::pair<struct sigaction, struct sigaction>> earlier_actions;  // SIGINT's, SIGTERM's
  // The queue and its pending drain go together: a post that finds no drain pending attaches one.
  core::HeldMutex tasks_mutex;
  std::deque<std::function<void()>> tasks MOXEL_GUARDED_BY(tasks_mutex);
  bool closed MOXEL_GUARDED_BY(tasks_mutex) = false;
  GSource* wake MOXEL_GUARDED_BY(tasks_mutex) = nullptr;  // the pending drain; none when null
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_default();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
}

EventLoop::~EventLoop() {
  // The context outlives this loop; nothing attached to it may call back into a dead object.
  {
    core::MutexLock lock(impl_->tasks_mutex);
    if (impl_->wake != nullptr) {
      g_source_destroy(impl_->wake);
      g_source_unref(impl_->wake);
      impl_->wake = nullptr;
    }
  }
  if (impl_->earlier_actions) {
    ::sigaction(SIGINT, &impl_->earlier_actions->first, nullptr);
    ::sigaction(SIGTERM, &impl_->earlier_actions->second, nullptr);
  }
  signal_watch_.stop();
  g_signal_pipe.store(-1);
  g_main_loop_unref(impl_->loop);
}

int EventLoop::drain(void* self) {
  auto* loop = static_cast<EventLoop*>(self);
  std::deque<std::function<void()>> batch;
  {
    core::MutexLock lock(loop->impl_->tasks_mutex);
    batch.swap(loop->impl_->tasks);
    if (loop->impl_->wake != nullptr) {
      g_source_unref(loop->impl_->wake);
      loop->impl_->wake = nullptr;
    }
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void EventLoop::post(std::function<void()> task) {
  core::MutexLock lock(impl_->tasks_mutex);
  if (impl_->closed) {
    lock.unlock();
    return;  // `task` is destroyed here, outside the lock
  }
  impl_->tasks.push_back(std::move(task));
  if (impl_->wake != nullptr) return;
  // One idle source drains the whole queue, which keeps the order of posting.
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, &EventLoop::drain, this, nullptr);
  impl_->wake = source;  // keeps the reference until the drain or the destructor
  g_source_attach(source, impl_->context);
}

void EventLoop::run() {
  loop_thread_ = std::this_thread::get_id();
  g_main_loop_run(impl_->loop);
  loop_thread_ = std::thread::id{};
}

void EventLoop::close() {
  std::deque<std::function<void()>> dropped;
  core::MutexLock lock(impl_->tasks_mutex);
  impl_->closed = true;
  dropped.swap(impl_->tasks);
  // `dropped` goes after the lock is released, as it is declared first.
}

void EventLoop::quit() { g_main_loop_quit(impl_->loop); }

void EventLoop::quit_on_termination_signals(std::function<void()> at_once) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    core::log_line("[shell] termination signals end the program at once: no pipe for them (" +
                   core::os_error_text(errno) + ")");
    return;
  }
  impl_->signal_read = core::FileHandle(ends[0]);
  impl_->signal_write = core::FileHandle(ends[1]);
  g_signal_pipe.store(ends[1]);
  // Unlike a signal source of the loop's own, which is dispatched only between its tasks, the
  // watch hears a signal while a task runs.
  auto watch = core::WorkerThread::start(
      [this, read_end = ends[0], at_once = std::move(at_once)](core::WorkerSignal& signal) {
        bool asked = false;
        while (!signal.stop_requested()) {
          pollfd readable{read_end, POLLIN, 0};
          if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return;
          char bytes[16];
          bool came = false;
          for (ssize_t got; (got = ::read(read_end, bytes, sizeof bytes)) > 0;)
            came = came || std::find(bytes, bytes + got, 1) != bytes + got;
          if (!came || signal.stop_requested()) continue;
          if (at_once && !std::exchange(asked, true)) at_once();
          quit();
        }
      },
      [write_end = ends[1]] {
        const char byte = 0;  // wakes the watch without counting as a signal
        (void)!::write(write_end, &byte, 1);
      });
  if (!watch.ok()) {
    g_signal_pipe.store(-1);
    core::log_failure("[shell] watching for termination signals", watch.error());
    return;
  }
  signal_watch_ = std::move(watch).value();
  struct sigaction action {};
  action.sa_handler = &note_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  std::pair<struct sigaction, struct sigaction> earlier{};
  ::sigaction(SIGINT, &action, &earlier.first);
  ::sigaction(SIGTERM, &action, &earlier.second);
  impl_->earlier_actions = earlier;
}

#ifdef MOXEL_TEST_SEAMS
bool EventLoop::on_loop_thread() const { return loop_thread_ == std::this_thread::get_id(); }
#endif

}  // namespace moxel::platform
