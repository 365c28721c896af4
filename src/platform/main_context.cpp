/*
 * Passes a function to GLib's default main context and waits a limited time on a future for its
 * end.
 */
#include "platform/main_context.hpp"

#include <glib.h>

#include <future>

namespace moxel::platform {

namespace {

struct PendingWork {
  std::function<void()> work;
  std::promise<void> done;
};

gboolean run_pending(gpointer data) {
  auto& pending = **static_cast<std::shared_ptr<PendingWork>*>(data);
  pending.work();
  pending.done.set_value();
  return G_SOURCE_REMOVE;
}

void drop_pending(gpointer data) { delete static_cast<std::shared_ptr<PendingWork>*>(data); }

}  // namespace

bool run_on_main_context(std::function<void()> work, std::chrono::milliseconds wait) {
  auto pending = std::make_shared<PendingWork>();
  pending->work = std::move(work);
  auto ended = pending->done.get_future();
  // GLib gets its own heap-held reference, which drop_pending deletes with the source. The work
  // and its promise so outlive a caller that stopped waiting.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_pending, new std::shared_ptr<PendingWork>(pending),
                             drop_pending);
  return ended.wait_for(wait) == std::future_status::ready;
}

}  // namespace moxel::platform
