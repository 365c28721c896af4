// Verified copies of many files on several threads, taken back in the order of the items. A single
// copy leaves the disk idle while it hashes and reads its copy back; a few at once keep the disk
// busy. Items that may end in the same file name (the same target folder and name) go to the same
// thread in their order, so the numbers they get (`IMG-1.JPG`, …) are those of a one-by-one copy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/held_mutex.hpp"
#include "index/imports/verified_copy.hpp"

namespace moxel::index {

// One copy per processor, up to eight: hashing each file twice (as written and as read back) keeps
// a processor busy for each copy that the disk can take.
std::size_t default_copy_threads();

class OrderedCopies {
 public:
  // Copies item `index`, checking `progress` as `copy_photo_verified` does.
  using Copy = std::function<CopyResult(std::size_t index, const CopyProgress& progress)>;

  // `name_keys[i]` is item i's target folder and name; the copies start at once. An item not yet
  // started when `stop` is set is never started.
  OrderedCopies(const std::vector<std::string>& name_keys, Copy copy, const std::atomic<bool>& stop,
                std::size_t threads = default_copy_threads());
  // Stops the copies not started yet and waits for the ones under way.
  ~OrderedCopies();
  OrderedCopies(const OrderedCopies&) = delete;
  OrderedCopies& operator=(const OrderedCopies&) = delete;

  // Item `index`'s outcome once its copy ended, or nothing for an item the stop kept from
  // starting. While waiting, `waiting` is called about every `gap` with the bytes of the items
  // not taken yet: those under way (an item's bytes count half while copied, half while read
  // back) and those that ended ahead of their turn. Items are taken in order, so the count plus
  // what was taken before never falls while the copies go on.
  std::optional<CopyResult> take(std::size_t index, const std::function<void(std::uint64_t)>& waiting,
                                 std::chrono::milliseconds gap);
  // No copy starts after this; those under way end as they would, and are taken as before.
  void abandon();

 private:
  void run_lane(std::size_t lane);

  struct Slot {
    bool ended = false;
    std::optional<CopyResult> result;
    std::uint64_t bytes = 0;  // its lane's count when it ended, until it is taken
  };
  Copy copy_;
  const std::atomic<bool>& stop_;
  std::atomic<bool> abandoned_{false};
  std::vector<std::vector<std::size_t>> lanes_;
  std::vector<std::atomic<std::uint64_t>> lane_bytes_;
  core::HeldMutex slots_lock_;
  std::condition_variable_any slot_ended_;
  std::vector<Slot> slots_ MOXEL_GUARDED_BY(slots_lock_);
  std::uint64_t ended_bytes_ MOXEL_GUARDED_BY(slots_lock_) = 0;  // the bytes of the ended slots
  std::vector<std::thread> threads_;
};

}  // namespace moxel::index
