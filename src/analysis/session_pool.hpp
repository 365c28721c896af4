// A fixed row of slots, each a mutex over an optional session of one model, so that several
// workers run the same model at once, each on a session of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/onnx_runtime.hpp"
#include "core/core_error.hpp"

namespace moxel::analysis {

inline constexpr std::size_t kPoolSlots = 12;

template <class Session>
class BasicSessionPool {
  struct Slot {
    std::mutex mutex;
    std::unique_ptr<Session> session;
  };

 public:
  using Loader = std::function<core::Result<std::unique_ptr<Session>>()>;

  // Sole use of one slot's session until the lease is dropped.
  class Lease {
   public:
    Session& session() const { return *slot_->session; }
    std::size_t slot_index() const { return index_; }

   private:
    friend class BasicSessionPool;
    Lease(Slot* slot, std::size_t index, std::unique_lock<std::mutex> lock)
        : slot_(slot), index_(index), lock_(std::move(lock)) {}
    Slot* slot_;
    std::size_t index_;
    std::unique_lock<std::mutex> lock_;
  };

  // A pool of `slots` slots holding `count` sessions, or the loader's error.
  static core::Result<std::unique_ptr<BasicSessionPool>> create(Loader loader, std::size_t count,
                                                                std::size_t slots = kPoolSlots) {
    std::unique_ptr<BasicSessionPool> pool(new BasicSessionPool(std::move(loader), slots));
    if (auto added = pool->add_sessions(count); !added.ok()) return std::move(added).error();
    return pool;
  }

  // Makes the first min(max(count, 1), slots) slots hold sessions. A loader failure keeps the
  // sessions made so far and leaves the active count as it was.
  core::Status add_sessions(std::size_t count) {
    const std::size_t n = std::clamp<std::size_t>(count, 1, slots_.size());
    if (active_.load() >= n) return {};
    for (std::size_t i = 0; i < n; ++i) {
      std::lock_guard lock(slots_[i].mutex);
      if (slots_[i].session) continue;
      auto made = loader_();
      if (!made.ok()) return std::move(made).error();
      slots_[i].session = std::move(*made);
    }
    raise_active(n);
    return {};
  }

  // Keeps max(count, 1) sessions and drops the others not in use; returns how many were dropped.
  std::size_t shrink_sessions(std::size_t count) {
    const std::size_t n = std::max<std::size_t>(count, 1);
    const std::size_t old = active_.load();
    if (n >= old) return 0;
    active_.store(n);
    std::size_t keep = 0;
    std::size_t dropped = 0;
    for (std::size_t i = n; i < old; ++i) {
      std::unique_lock lock(slots_[i].mutex, std::try_to_lock);
      if (!lock.owns_lock()) {
        keep = i + 1;
        continue;
      }
      if (slots_[i].session) {
        slots_[i].session.reset();
        ++dropped;
      }
    }
    raise_active(keep);
    return dropped;
  }

  // A slot holding a session, starting the search at the ticket's slot; waits when all are busy.
  Lease lease_session(std::size_t ticket) {
    const std::size_t a = std::max<std::size_t>(active_.load(), 1);
    for (std::size_t k = 0; k < a; ++k) {
      const std::size_t i = (ticket + k) % a;
      std::unique_lock lock(slots_[i].mutex, std::try_to_lock);
      if (lock.owns_lock() && slots_[i].session) return Lease(&slots_[i], i, std::move(lock));
    }
    const std::size_t i = ticket % a;
    std::unique_lock lock(slots_[i].mutex);
    if (slots_[i].session) return Lease(&slots_[i], i, std::move(lock));
    lock.unlock();
    std::unique_lock first(slots_[0].mutex);
    return Lease(&slots_[0], 0, std::move(first));
  }

  // The number of leading slots leases choose among; the models report it as their session count.
  std::size_t active() const { return active_.load(); }
  std::size_t slot_count() const { return slots_.size(); }
  // Whether a slot holds a session now (waits for its lease to end).
  bool slot_loaded(std::size_t index) {
    std::lock_guard lock(slots_[index].mutex);
    return slots_[index].session != nullptr;
  }

 private:
  BasicSessionPool(Loader loader, std::size_t slots)
      : slots_(std::max<std::size_t>(slots, 1)), loader_(std::move(loader)) {}

  void raise_active(std::size_t value) {
    std::size_t seen = active_.load();
    while (seen < value && !active_.compare_exchange_weak(seen, value)) {
    }
  }

  std::vector<Slot> slots_;
  Loader loader_;
  std::atomic<std::size_t> active_{0};
};

using SessionPool = BasicSessionPool<ModelSession>;

// A pool of 12 slots over folder/file, each session opened with `ModelSession::open`.
core::Result<std::unique_ptr<SessionPool>> new_named_session_pool(const std::filesystem::path& folder,
                                                                  const std::string& file, std::size_t count);
// One session over folder/file: "cannot load <file>: <runtime text>" on failure.
core::Result<std::unique_ptr<ModelSession>> open_model_session(const std::filesystem::path& folder,
                                                               const std::string& file);

}  // namespace moxel::analysis
