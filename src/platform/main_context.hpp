// Work for the thread of GLib's default main context, which the event loop runs: the window
// toolkit and the desktop's settings belong to that thread, and their objects are not to be touched
// from another while the loop dispatches their events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace moxel::platform {

// Runs `work` on the context's thread, at once where this thread may take the context (it is that
// thread, or no loop runs), queued for the loop otherwise, and waits up to `wait` for it to end.
// False when it did not end in time; it may still run later, so it owns what it uses.
bool run_on_main_context(std::function<void()> work, std::chrono::milliseconds wait);

// The same, with the work's answer; none when it did not end in time.
template <typename Work>
auto call_on_main_context(Work work, std::chrono::milliseconds wait) -> std::optional<std::invoke_result_t<Work&>> {
  using Answer = std::invoke_result_t<Work&>;
  auto answer = std::make_shared<std::optional<Answer>>();
  if (!run_on_main_context([work = std::move(work), answer]() mutable { answer->emplace(work()); }, wait))
    return std::nullopt;
  return std::move(*answer);
}

}  // namespace moxel::platform
