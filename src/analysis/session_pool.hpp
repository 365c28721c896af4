// A fixed row of slots, each a mutex over an optional session of one model, so that several
// workers run the same model at once, each on a session of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/onnx_runtime.hpp"
#include "core/core_error.hpp"
#include "core/held_mutex.hpp"

namespace moxel::analysis {

inline constexpr std::size_t kPoolSlots = 12;

template <class Session>
class BasicSessionPool {
  struct Slot {
    core::HeldMutex mutex;  // held by the slot's lease for as long as the lease lasts
    std::unique_ptr<Session> session MOXEL_GUARDED_BY(mutex);
  };

 public:
  using Loader = std::function<core::Result<std::unique_ptr<Session>>()>;

  // Sole use of one slot's session until the lease is dropped: the lease holds the slot's lock.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), index_(other.index_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (slot_ != nullptr) slot_->mutex.unlock();
    }

    Session& session() const {
      slot_->mutex.assert_held();
      return *slot_->session;
    }
#ifdef MOXEL_TEST_SEAMS
    std::size_t slot_index() const { return index_; }
#endif

   private:
    friend class BasicSessionPool;
    // Takes over the slot's lock from the caller, who holds it: from here the lease gives it back
    // when it ends.
    Lease(Slot& slot, std::size_t index) MOXEL_RELEASE(slot.mutex) : slot_(&slot), index_(index) {}
    Slot* slot_;  // null once moved from
    std::size_t index_;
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
      core::MutexLock lock(slots_[i].mutex);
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
      Slot& slot = slots_[i];
      if (!slot.mutex.try_lock()) {
        keep = i + 1;
        continue;
      }
      if (slot.session) {
        slot.session.reset();
        ++dropped;
      }
      slot.mutex.unlock();
    }
    raise_active(keep);
    return dropped;
  }

  // A slot holding a session, starting the search at the ticket's slot; waits when all are busy.
  Lease lease_session(std::size_t ticket) {
    const std::size_t a = std::max<std::size_t>(active_.load(), 1);
    for (std::size_t k = 0; k < a; ++k) {
      const std::size_t i = (ticket + k) % a;
      Slot& slot = slots_[i];
      if (!slot.mutex.try_lock()) continue;
      if (slot.session) {
        Lease lease(slot, i);
        return lease;
      }
      slot.mutex.unlock();
    }
    const std::size_t i = ticket % a;
    Slot& slot = slots_[i];
    slot.mutex.lock();
    if (slot.session) {
      Lease lease(slot, i);
      return lease;
    }
    slot.mutex.unlock();
    // The first slot always holds a session: a pool is made with at least one and never drops it.
    Slot& first = slots_[0];
    first.mutex.lock();
    Lease lease(first, 0);
    return lease;
  }

  // The number of leading slots leases choose among; the models report it as their session count.
  std::size_t active() const { return active_.load(); }
#ifdef MOXEL_TEST_SEAMS
  // The callers queued for a slot, waiting for its lease to end.
  int slot_waiters(std::size_t index) const { return slots_[index].mutex.waiting(); }
  // Whether a slot holds a session now (waits for its lease to end).
  bool slot_loaded(std::size_t index) {
    core::MutexLock lock(slots_[index].mutex);
    return slots_[index].session != nullptr;
  }
#endif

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
