// The program's event loop: the main thread runs it, other threads hand it work. Tasks run one at
// a time, in the order they were posted. It is GLib's default main context, so the window toolkit
// shares it.
#pragma once

#include <atomic>
#include <functional>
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
  // SIGINT and SIGTERM end the loop instead of the process.
  void quit_on_termination_signals();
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
};

}  // namespace moxel::platform
