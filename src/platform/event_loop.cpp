#include "platform/event_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <deque>
#include <vector>

#include "core/held_mutex.hpp"

namespace moxel::platform {

struct EventLoop::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<guint> signal_sources;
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
  for (guint id : impl_->signal_sources) g_source_remove(id);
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

void EventLoop::quit_on_termination_signals() {
  auto on_signal = [](void* loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
  };
  impl_->signal_sources.push_back(g_unix_signal_add(SIGINT, on_signal, impl_->loop));
  impl_->signal_sources.push_back(g_unix_signal_add(SIGTERM, on_signal, impl_->loop));
}

#ifdef MOXEL_TEST_SEAMS
bool EventLoop::on_loop_thread() const { return loop_thread_ == std::this_thread::get_id(); }
#endif

}  // namespace moxel::platform
