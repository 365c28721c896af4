// The program's event loop: the main thread runs it, other threads hand it work. Tasks run one at
// a time, in the order they were posted. It is GLib's default main context, so the window toolkit
// shares it.
#pragma once

#include <atomic>
#include <functional>

#include "core/worker_thread.hpp"
#include <memory>
#include <thread>

namespace moxel::platform {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues a task; callable from any thread, also from a task.
  void post(std::function<void()> task);
  // Runs until quit() is called. Call it from one thread only.
  void run();
  // Ends run() after the task in hand; callable from any thread.
  void quit();
  // SIGINT and SIGTERM end the loop instead of the process. `at_once` runs the moment one comes,
  // on a thread of the loop's own, while the loop may still be in the middle of a task: it asks
  // long work to end, so that neither that task nor the end of the run waits for it.
  void quit_on_termination_signals(std::function<void()> at_once = {});
  // After run() has returned: drops every queued task and every later one unrun, so that those
  // waiting on a task learn it will not run (their answers are destroyed).
  void close();
#ifdef MOXEL_TEST_SEAMS
  // True on the thread inside run().
  bool on_loop_thread() const;
#endif

 private:
  struct Impl;
  static int drain(void* self);

  std::unique_ptr<Impl> impl_;  // the loop's handles and its queue of tasks, with their lock
  std::atomic<std::thread::id> loop_thread_{};
  core::WorkerThread signal_watch_;  // last: it calls into the loop until it is joined
};

}  // namespace moxel::platform
