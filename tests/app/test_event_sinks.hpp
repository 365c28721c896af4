// Event sinks for tests of the app layer: one that drops every event, one that keeps each as
// "name payload" text, and one that keeps them and lets a test wait for one that a worker thread
// will send.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/event_sink.hpp"

namespace moxel::app::test_events {

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const std::string&) override {}
};

// Read `events` only while no command is running, or under `events_mutex`.
class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(events_mutex);
    events.push_back(std::string(name) + " " + payload);
  }
  std::mutex events_mutex;
  std::vector<std::string> events;
};

class WaitingSink final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    changed_.notify_all();
  }
  // The payload of the latest event of that name, waiting up to twenty seconds for one; a job that
  // never finishes fails the test instead of hanging it.
  std::optional<std::string> wait_for(std::string_view name) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& [n, p] : events_)
        if (n == name) found = p;
      return found.has_value();
    });
    return found;
  }
  // The payload of the `n`th event of that name (from 1), waiting for it as `wait_for` does.
  std::optional<std::string> wait_for_nth(std::string_view name, std::size_t n) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kPatience, [&] {
      std::size_t seen = 0;
      for (const auto& [event, payload] : events_)
        if (event == name && ++seen == n) found = payload;
      return found.has_value();
    });
    return found;
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; }));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  static constexpr std::chrono::seconds kPatience{20};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace moxel::app::test_events
