/*
 * Checks a queue of ids that producers fill and one consumer empties in batches. Opening it makes
 * it accept ids, and it stays active until a take finds nothing or it is cleared. From then on
 * offers return false, which tells the producer that nobody will pick the id up. The last test
 * runs this ending against several threads.
 */
#include "core/work_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace moxel::core {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(WorkQueue, RefusesIdsUntilOpened) {
  WorkQueue queue;
  EXPECT_FALSE(offer_queued(queue, 7));
  open_queue(queue);
  EXPECT_TRUE(offer_queued(queue, 7));
  EXPECT_EQ(take_queued(queue), Ids{7});
}

TEST(WorkQueue, QueuesEachIdOnceInOrderOfArrival) {
  WorkQueue queue;
  open_queue(queue);
  // A repeated id is still answered with true, since it is already waiting, but it keeps its first
  // place: 5, 9, 5, 2, 9 is taken as 5, 9, 2.
  for (std::uint64_t id : {5, 9, 5, 2, 9}) EXPECT_TRUE(offer_queued(queue, id));
  EXPECT_EQ(take_queued(queue), (Ids{5, 9, 2}));
  // Taken ids may be queued again.
  EXPECT_TRUE(offer_queued(queue, 5));
  EXPECT_EQ(take_queued(queue), Ids{5});
}

TEST(WorkQueue, AnEmptyHandOverEndsTheQueue) {
  WorkQueue queue;
  open_queue(queue);
  EXPECT_TRUE(offer_queued(queue, 1));
  EXPECT_EQ(take_queued(queue), Ids{1});
  EXPECT_TRUE(offer_queued(queue, 2)) << "a non-empty hand-over keeps the queue active";
  EXPECT_EQ(take_queued(queue), Ids{2});
  // This empty take closes the queue, so the consumer can stop after it without missing a later
  // id.
  EXPECT_EQ(take_queued(queue), Ids{});
  EXPECT_FALSE(offer_queued(queue, 3));
  EXPECT_EQ(take_queued(queue), Ids{}) << "a refused id is not queued";
}

TEST(WorkQueue, OpenAndClearEmptyTheQueue) {
  WorkQueue queue;
  open_queue(queue);
  offer_queued(queue, 1);
  // Opening again drops id 1, which was still waiting.
  open_queue(queue);
  EXPECT_TRUE(offer_queued(queue, 2));
  EXPECT_EQ(take_queued(queue), Ids{2});

  offer_queued(queue, 3);
  clear_queue(queue);
  EXPECT_FALSE(offer_queued(queue, 4));
  EXPECT_EQ(take_queued(queue), Ids{});
}

// Producers race a consumer that stops at its first empty hand-over: every id is either taken or
// refused to its producer, none is lost.
TEST(WorkQueue, NoIdIsLostBetweenProducersAndAFinishingConsumer) {
  constexpr std::uint64_t kPerProducer = 2000;
  constexpr int kProducers = 4;
  WorkQueue queue;
  open_queue(queue);

  std::atomic<bool> go{false};
  // Each producer writes to its own list, so these need no lock; they are read only after the
  // joins.
  std::vector<Ids> refused(kProducers);
  std::vector<std::thread> producers;
  producers.reserve(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go) std::this_thread::yield();
      for (std::uint64_t i = 0; i < kPerProducer; ++i) {
        // The ranges do not overlap: producer 0 has 0 to 1999 and producer 3 has 6000 to 7999.
        const std::uint64_t id = static_cast<std::uint64_t>(p) * kPerProducer + i;
        if (!offer_queued(queue, id)) refused[p].push_back(id);
      }
    });
  }
  Ids taken;
  go = true;
  while (true) {
    Ids batch = take_queued(queue);
    // This may happen on the first take, before any producer has run. The ids then end up in the
    // refused lists, and the check below still holds.
    if (batch.empty()) break;
    taken.insert(taken.end(), batch.begin(), batch.end());
  }
  for (auto& producer : producers) producer.join();

  Ids all = taken;
  for (const Ids& r : refused) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kPerProducer * kProducers);
  // With 8000 sorted ids, each equal to its index, none is missing and none was both taken and
  // refused.
  for (std::uint64_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace moxel::core
