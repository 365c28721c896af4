#include "index/imports/ordered_copies.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace moxel::index {
namespace {

// Names whose copies run on the given lane of two.
std::string name_on_lane(std::size_t lane, int skip = 0) {
  const std::hash<std::string> hash;
  for (int n = 0;; ++n) {
    std::string name = "IMG_" + std::to_string(n) + ".JPG";
    if (hash(name) % 2 == lane && skip-- == 0) return name;
  }
}

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A copy that ends while an earlier item is still being copied has not been taken yet, but its
// bytes are done: the count the caller reports from must not drop them.
TEST(OrderedCopies, BytesOfItemsCopiedAheadOfTheirTurnStillCount) {
  // Item 0 on one lane, items 1 and 2 on the other: item 2 starts only once item 1 has ended.
  const std::vector<std::string> keys = {name_on_lane(0), name_on_lane(1), name_on_lane(1, 1)};
  Gate first_under_way, second_started, release;
  std::atomic<bool> stop{false};
  OrderedCopies copies(
      keys,
      [&](std::size_t index, const CopyProgress& progress) -> CopyResult {
        if (index == 0) {
          progress(0, 10);
          first_under_way.open();
          release.wait();
        } else if (index == 1) {
          progress(0, 100);
          progress(1, 100);
        } else {
          second_started.open();
          release.wait();
        }
        return CopyCopied{"/x/" + keys[index], "", 100};
      },
      stop, 2);
  std::vector<std::uint64_t> seen;
  int after_item_one = 0;
  auto taken = copies.take(
      0,
      [&](std::uint64_t under_way) {
        seen.push_back(under_way);
        // Looks once item 0 is under way and item 1 has certainly ended (its lane went on).
        if (first_under_way.is_open() && second_started.is_open() && ++after_item_one == 2) release.open();
      },
      std::chrono::milliseconds(1));
  release.open();
  ASSERT_TRUE(taken);
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "look " << i;
  // Item 0 half copied (5 of its 10 bytes' share) and item 1 whole.
  EXPECT_EQ(seen.back(), 105u);
}

}  // namespace
}  // namespace moxel::index
