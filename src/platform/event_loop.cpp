#include "platform/event_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <vector>

namespace moxel::platform {

struct EventLoop::Impl {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GSource* wake = nullptr;  // the pending drain (none when null), guarded by tasks_mutex_
  std::vector<guint> signal_sources;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_default();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
}

EventLoop::~EventLoop() {
  // The context outlives this loop; nothing attached to it may call back into a dead object.
  {
    core::MutexLock lock(tasks_mutex_);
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
    core::MutexLock lock(loop->tasks_mutex_);
    batch.swap(loop->tasks_);
    if (loop->impl_->wake != nullptr) {
      g_source_unref(loop->impl_->wake);
      loop->impl_->wake = nullptr;
    }
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void EventLoop::post(std::function<void()> task) {
  core::MutexLock lock(tasks_mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `task` is destroyed here, outside the lock
  }
  tasks_.push_back(std::move(task));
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
  core::MutexLock lock(tasks_mutex_);
  closed_ = true;
  dropped.swap(tasks_);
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

bool EventLoop::on_loop_thread() const { return loop_thread_ == std::this_thread::get_id(); }

}  // namespace moxel::platform
