/*
 * Checks the ONNX Runtime wrapper against real model files, and the session pool's rules against a
 * fake session that needs no model. The runtime tests open a session, hand it raw tensor buffers
 * and read back shapes, values or error text. The pool tests build a pool from a loader whose
 * counters they share, so they can count loads and make a later one fail. They then add, shrink or
 * lease sessions by ticket and look at which slots stay loaded, how far active() reaches and where
 * a caller waits.
 */
#include "analysis/session_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/onnx_runtime.hpp"
#include "support/eventually.hpp"

namespace moxel::analysis {
namespace {

const std::filesystem::path kModels = MOXEL_TEST_MODELS;

// The real library through our own table positions: a wrong slot crashes or fails here.
TEST(OnnxRuntime, RunsTheColourModelThroughTheFunctionTable) {
  auto version = onnxruntime_version();
  ASSERT_TRUE(version.ok()) << version.error().detail();
  EXPECT_EQ(*version, "1.22.0");

  auto session = open_model_session(kModels / "faces", "sface.onnx");
  ASSERT_TRUE(session.ok()) << session.error().detail();
  EXPECT_EQ((*session)->input_names(), std::vector<std::string>{"data"});
  EXPECT_EQ((*session)->output_names(), std::vector<std::string>{"fc1"});

  // The tensor is a bare pointer with a length in bytes, so the element count times 4 has to match
  // the shape: 1 x 3 x 112 x 112 floats.
  std::vector<float> pixels(3 * 112 * 112, 0.5f);
  auto out =
      (*session)->run({{"data", TensorElement::Float, pixels.data(), pixels.size() * 4, {1, 3, 112, 112}}}, {"fc1"});
  ASSERT_TRUE(out.ok()) << out.error().detail();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].shape, (std::vector<std::int64_t>{1, 128}));
  EXPECT_EQ((*out)[0].values.size(), 128u);
}

TEST(OnnxRuntime, EchoesInt64Input) {
  auto session = open_model_session(kModels / "clip-echo", "text.onnx");
  ASSERT_TRUE(session.ok()) << session.error().detail();
  std::vector<std::int64_t> ids(77);
  for (int i = 0; i < 77; ++i) ids[i] = i * 3;
  auto out =
      (*session)->run({{"input_ids", TensorElement::Int64, ids.data(), ids.size() * 8, {1, 77}}}, {"text_embeds"});
  ASSERT_TRUE(out.ok()) << out.error().detail();
  ASSERT_EQ((*out)[0].values.size(), 77u);
  // The last id is 76 * 3 = 228, which a float holds exactly. Seeing it at the end shows the whole
  // buffer was read in 8-byte steps.
  EXPECT_EQ((*out)[0].values[76], 228.0f);
}

TEST(OnnxRuntime, ReportsLoadAndRunFailures) {
  auto missing = open_model_session(kModels, "nothing.onnx");
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 is a prefix test, so the reason after the colon may be worded in any
  // way.
  EXPECT_EQ(missing.error().detail().rfind("cannot load nothing.onnx: ", 0), 0u) << missing.error().detail();

  auto session = open_model_session(kModels / "faces", "sface.onnx");
  ASSERT_TRUE(session.ok());
  // Ten floats with shape {1, 10} agree with each other, so it is the model's expected input shape
  // that makes this run fail.
  std::vector<float> wrong(10);
  auto out = (*session)->run({{"data", TensorElement::Float, wrong.data(), wrong.size() * 4, {1, 10}}}, {"fc1"});
  EXPECT_FALSE(out.ok());
  auto unknown = (*session)->run({}, {"nope"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().detail(), "the model has no output nope");
}

// A fake session type: the pool's rules do not depend on the runtime.
struct FakeSession {
  int serial;
};

// The counters sit behind shared pointers because the loader lambda copies its captures: the test
// and the pool's copy must see the same numbers. A failed load leaves `made` unchanged, so `made`
// counts successful loads only.
struct FakeLoader {
  std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> fail_after = std::make_shared<std::atomic<int>>(1000);
  BasicSessionPool<FakeSession>::Loader loader() const {
    return [made = made, fail_after = fail_after]() -> core::Result<std::unique_ptr<FakeSession>> {
      if (made->load() >= fail_after->load()) return model_error("cannot load fake.onnx: broken");
      return std::make_unique<FakeSession>(FakeSession{made->fetch_add(1)});
    };
  }
};

using Pool = BasicSessionPool<FakeSession>;

TEST(SessionPool, AddClampsToOneAndToTheSlots) {
  struct Case {
    std::size_t count, expected;
  };
  // A request for 0 still gives one session and a request for 20 stops at the 12 slots. The load
  // count must equal active(), so no surplus session is loaded and thrown away.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{5, 5}, Case{12, 12}, Case{20, 12}}) {
    FakeLoader loader;
    auto pool = Pool::create(loader.loader(), c.count);
    ASSERT_TRUE(pool.ok());
    EXPECT_EQ((*pool)->active(), c.expected) << c.count;
    EXPECT_EQ(loader.made->load(), static_cast<int>(c.expected)) << c.count;
  }
}

TEST(SessionPool, AddDoesNothingWhenActiveIsHighEnough) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 4)).value();
  // The result is the number of sessions freed: asked to keep 0 of 4, the pool frees 3 and keeps
  // one. Growing back to 3 then loads two more, which takes `made` from 4 to 6.
  EXPECT_EQ(pool->shrink_sessions(0), 3u);
  EXPECT_EQ(pool->active(), 1u);
  ASSERT_TRUE(pool->add_sessions(3).ok());
  EXPECT_EQ(loader.made->load(), 6);
  ASSERT_TRUE(pool->add_sessions(2).ok());
  EXPECT_EQ(loader.made->load(), 6);
}

TEST(SessionPool, ShrinkSkipsALeasedSlotAndKeepsItCountable) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 8)).value();
  std::atomic<bool> leased{false}, release{false};
  std::thread holder([&] {
    auto lease = pool->lease_session(5);
    EXPECT_EQ(lease.slot_index(), 5u);
    leased = true;
    while (!release) std::this_thread::yield();
  });
  while (!leased) std::this_thread::yield();
  // Slots 1 to 7 are up for removal, but slot 5 is leased, so six are freed. active() is then 6
  // with only two sessions loaded: it reaches just past the highest loaded slot and is not a count
  // of sessions.
  EXPECT_EQ(pool->shrink_sessions(1), 6u);
  EXPECT_EQ(pool->active(), 6u);
  release = true;
  holder.join();
  for (std::size_t i : {1u, 2u, 3u, 4u, 6u, 7u}) EXPECT_FALSE(pool->slot_loaded(i)) << i;
  EXPECT_TRUE(pool->slot_loaded(0));
  EXPECT_TRUE(pool->slot_loaded(5));
  // Active is 6, so adding four does nothing, and leases skip the empty slots.
  ASSERT_TRUE(pool->add_sessions(4).ok());
  EXPECT_EQ(loader.made->load(), 8);
  // Twelve tickets go twice round the six active slots, so tickets that point at an empty slot are
  // covered too. Each lease ends with its iteration, leaving both loaded slots free for the next
  // one.
  for (std::size_t ticket = 0; ticket < 12; ++ticket) {
    auto lease = pool->lease_session(ticket);
    EXPECT_TRUE(lease.slot_index() == 0 || lease.slot_index() == 5) << ticket;
  }
}

TEST(SessionPool, LoaderFailureKeepsNewSessionsAndActive) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 2)).value();
  *loader.fail_after = 4;
  // Two sessions exist and the limit is four, so slots 2 and 3 load and slot 4 fails. The two new
  // sessions stay in their slots, while active() keeps its old value of 2.
  auto added = pool->add_sessions(8);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().detail(), "cannot load fake.onnx: broken");
  EXPECT_EQ(pool->active(), 2u);
  EXPECT_TRUE(pool->slot_loaded(2));
  EXPECT_TRUE(pool->slot_loaded(3));
  EXPECT_FALSE(pool->slot_loaded(4));
}

TEST(SessionPool, CreationFailsWithTheLoaderText) {
  FakeLoader loader;
  *loader.fail_after = 0;
  auto pool = Pool::create(loader.loader(), 3);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().detail(), "cannot load fake.onnx: broken");
}

TEST(SessionPool, ConsecutiveTicketsSpreadOverFreeSlots) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 3)).value();
  auto a = pool->lease_session(0);
  auto b = pool->lease_session(1);
  auto c = pool->lease_session(1);  // slot 1 is busy, so the search moves on
  EXPECT_EQ(a.slot_index(), 0u);
  EXPECT_EQ(b.slot_index(), 1u);
  EXPECT_EQ(c.slot_index(), 2u);
}

TEST(SessionPool, BusyPoolWaitsOnTheTicketSlot) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 3)).value();
  // Held by pointer so that one lease can be released before the others, and on this thread, which
  // took it.
  auto a = std::make_unique<Pool::Lease>(pool->lease_session(0));
  auto b = std::make_unique<Pool::Lease>(pool->lease_session(1));
  auto c = std::make_unique<Pool::Lease>(pool->lease_session(2));
  // 99 is no slot's index, so it means that the waiter has not got a lease yet.
  std::atomic<std::size_t> got{99};
  std::thread waiter([&] { got = pool->lease_session(4).slot_index(); });
  // Every slot is leased, so the caller queues for its ticket's slot, 4 % 3, and only there.
  const bool queued = test_support::eventually([&] { return pool->slot_waiters(1) == 1; });
  EXPECT_TRUE(queued) << "the caller did not queue for slot 1";
  EXPECT_EQ(got.load(), 99u) << "the caller had a lease while every slot was leased";
  EXPECT_EQ(pool->slot_waiters(0) + pool->slot_waiters(2), 0);
  b.reset();
  if (!queued) {  // a pool that waits elsewhere still lets the thread end
    a.reset();
    c.reset();
  }
  waiter.join();
  EXPECT_EQ(got.load(), 1u);
}

// A lease is the lock of the thread that took it: its session reached from another thread is a
// broken contract that stops the test build.
TEST(SessionPool, ALeasedSessionIsReachedOnlyOnTheThreadThatTookTheLease) {
  FakeLoader loader;
  auto pool = std::move(Pool::create(loader.loader(), 1)).value();
  auto lease = pool->lease_session(0);
  EXPECT_EQ(lease.session().serial, 0);
  // The threadsafe style runs the test again in a fresh process instead of carrying on in a plain
  // fork, which matters because the dying statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&lease] { (void)lease.session(); }).join(), "held_here");
}

}  // namespace
}  // namespace moxel::analysis
