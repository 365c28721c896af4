/*
 * Checks the background thumbnail service: requests go into a queue, workers call a maker, and the
 * result goes to each request's callback. The tests replace maker, clock and log, so they decide
 * when a job ends and what time it is. The usual pattern is one worker held inside a first job
 * while further requests are queued, then releases that let the queue drain in an order the test
 * can read back. Fixture ties these pieces together and is kept alive by the service's own
 * callbacks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "image/thumb_service.hpp"
#include "support/thumb_makers.hpp"

namespace moxel::image {
namespace {

using namespace std::chrono_literals;

// A maker the test drives: each call records its key and blocks until the test releases it.
class ScriptedMaker {
 public:
  core::Result<std::filesystem::path> make(ThumbKind kind, std::int64_t id, const std::filesystem::path& photo) {
    // The key is recorded and announced before blocking, so wait_started can return while the job
    // is still running. Waiting gives up the mutex, which is what lets release and started in.
    std::unique_lock lock(mutex_);
    started_.push_back(id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > 0; });
    --released_;
    // The photo's name is the script: "crash" throws, "bad" returns an error, and other names
    // succeed with a path made of the id and g or v for the kind.
    if (photo == "crash") throw std::runtime_error("boom");
    if (photo == "bad") return core::CoreError::image("broken");
    return std::filesystem::path("/thumbs/" + std::to_string(id) + (kind == ThumbKind::Grid ? "g" : "v"));
  }
  void release(int n = 1) {
    std::lock_guard lock(mutex_);
    // Releases add up and are not lost if no maker is waiting yet, so a test may call this before
    // the job has begun. Each make call uses one.
    released_ += n;
    // Makers and wait_started share one condition variable, so waking a single waiter could pick
    // the wrong one.
    changed_.notify_all();
  }
  void wait_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Counts the calls begun since the start, not those still running. There is no time limit, so
    // a job that does not come shows up as a hanging test.
    changed_.wait(lock, [&] { return started_.size() >= n; });
  }
  std::vector<std::int64_t> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void note_opened(std::int64_t id, const CheckedPhotoFile& opened) {
    std::lock_guard lock(mutex_);
    opened_[id] = opened ? opened->fd() : -1;
  }
  // The descriptor each job's maker was handed, -1 for none.
  std::map<std::int64_t, int> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> started_;
  std::map<std::int64_t, int> opened_;
  int released_ = 0;
};

// Replies collected from any thread.
class Replies {
 public:
  // The callback keeps a plain pointer to this object, which therefore has to live until the
  // answer has come.
  ThumbReply reply(const std::string& tag) {
    return [this, tag](core::Result<std::filesystem::path> result) {
      std::lock_guard lock(mutex_);
      // Text and thread id are added under one lock, so the same index in both vectors belongs to
      // the same answer.
      answers_.push_back(tag + "=" + (result.ok() ? result->string() : core::error_display(result.error())));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Returns the answers in the order they arrived. There may be more than n if others came in
  // meanwhile.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.size() >= n; });
    return answers_;
  }
  std::thread::id thread_of(std::size_t i) {
    // Call wait for this answer first: at throws when the index is not filled yet.
    std::lock_guard lock(mutex_);
    return threads_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<std::thread::id> threads_;
};

// Shared with the service's workers, which may outlive a test body by a moment.
struct Fixture : std::enable_shared_from_this<Fixture> {
  ScriptedMaker maker;
  Replies replies;
  std::mutex log_mutex;
  std::vector<std::string> log;
  // Starts at the clock's zero point and moves only through advance, so minutes can pass without
  // waiting.
  std::chrono::steady_clock::time_point now{};
  std::mutex now_mutex;

  ThumbService start(unsigned workers, const std::filesystem::path& folder = "/nonexistent-thumbs") {
    ThumbServiceParts parts;
    // Each callback holds a shared pointer to the fixture, so a worker that is still finishing
    // cannot reach a destroyed one. For shared_from_this to work, the fixture has to be made with
    // make_shared before start is called.
    parts.maker = [self = shared_from_this()](const std::filesystem::path&, ThumbKind kind, std::int64_t id,
                                              std::int64_t, std::int64_t, const std::filesystem::path& photo,
                                              const CheckedPhotoFile& opened) {
      // Noted before make, which blocks, so the descriptor is already on record while the job is
      // held.
      self->maker.note_opened(id, opened);
      return self->maker.make(kind, id, photo);
    };
    parts.now = [self = shared_from_this()] {
      std::lock_guard lock(self->now_mutex);
      return self->now;
    };
    parts.log = [self = shared_from_this()](std::string_view line) {
      std::lock_guard lock(self->log_mutex);
      self->log.emplace_back(line);
    };
    return start_thumb_service(folder, workers, std::move(parts));
  }
  void advance(std::chrono::seconds by) {
    std::lock_guard lock(now_mutex);
    now += by;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    return log;
  }
};

// The two fixed numbers are part of the key as well, so keys made here differ only by id and kind.
ThumbRequest key(std::int64_t id, ThumbKind kind = ThumbKind::Grid) { return ThumbRequest{id, 10, kind, 20}; }

TEST(ThumbService, RepeatedRequestsJoinOneJob) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  request_thumbnail(service, key(1), "p1", f.replies.reply("a"));
  // Makes sure that the worker has taken the job, so that the second request meets a running job
  // and not a queued one.
  f.maker.wait_started(1);
  // Asked again while a worker makes it: no second job, same result.
  request_thumbnail(service, key(1), "p1", f.replies.reply("b"));
  f.maker.release();
  auto answers = f.replies.wait(2);
  EXPECT_EQ(answers, (std::vector<std::string>{"a=/thumbs/1g", "b=/thumbs/1g"}));
  EXPECT_EQ(f.maker.started(), (std::vector<std::int64_t>{1}));
}

// A caller that opened the photo to check it hands that file on, and the maker reads it rather than
// opening the photo by its name again: the file of the request that starts the job, or of one that
// joins a job queued without one (a prefetch).
TEST(ThumbService, TheMakerIsHandedTheFileARequestBrought) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  // Holds the only worker, so that everything asked for below stays queued until the release.
  request_thumbnail(service, key(9), "p", f.replies.reply("busy"));
  f.maker.wait_started(1);
  // Opens the running test program itself, a regular file that exists on Linux without any
  // preparation.
  const auto file_of = [](const char* path) {
    auto opened = core::open_regular_file(path);
    EXPECT_TRUE(opened.ok());
    return std::make_shared<const core::FileHandle>(std::move(opened).value());
  };
  // Two separate openings give two descriptor numbers. Both stay open until the end of the test,
  // so neither number can be reused by another file.
  const CheckedPhotoFile first = file_of("/proc/self/exe"), joined = file_of("/proc/self/exe");
  // Queues key 2 without a file. The request for key 2 below joins that job and brings the file
  // along.
  prefetch_thumbnails(service, {{key(2), "p"}});
  request_thumbnail(service, key(1), "p", first, f.replies.reply("1"));
  request_thumbnail(service, key(2), "p", joined, f.replies.reply("2"));
  request_thumbnail(service, key(3), "p", f.replies.reply("3"));
  f.maker.release(4);
  f.replies.wait(4);
  EXPECT_EQ(f.maker.opened(), (std::map<std::int64_t, int>{{1, first->fd()}, {2, joined->fd()}, {3, -1}, {9, -1}}));
}

TEST(ThumbService, NewestFirstAndARepeatedQueuedKeyMovesToTheTop) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  request_thumbnail(service, key(1), "p", f.replies.reply("1"));
  f.maker.wait_started(1);  // the worker is busy with 1
  request_thumbnail(service, key(2), "p", f.replies.reply("2"));
  request_thumbnail(service, key(3), "p", f.replies.reply("3"));
  request_thumbnail(service, key(4), "p", f.replies.reply("4"));
  request_thumbnail(service, key(2), "p", f.replies.reply("2b"));  // queued, not at the back: moved
  // The queue is now 2, 4, 3 from the top. Only four jobs serve the five replies, because both
  // requests for key 2 share one, so the fifth release stays unused.
  f.maker.release(5);
  f.replies.wait(5);
  EXPECT_EQ(f.maker.started(), (std::vector<std::int64_t>{1, 2, 4, 3}));
}

TEST(ThumbService, FailuresAreRememberedForFiveMinutes) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  request_thumbnail(service, key(5), "bad", f.replies.reply("first"));
  f.maker.release();
  f.replies.wait(1);
  // Read right after the reply arrives, so the service has to write the log line before it
  // answers.
  ASSERT_EQ(f.log_lines().size(), 1u);
  EXPECT_EQ(f.log_lines()[0], "[thumb] FAILED bad: image: broken (not tried again for 5 min)");
  f.advance(10s);
  // There is no release for this request: if the maker were called again, the wait below would
  // hang.
  request_thumbnail(service, key(5), "bad", f.replies.reply("again"));
  auto answers = f.replies.wait(2);
  EXPECT_EQ(answers[1], "again=image: broken");
  EXPECT_EQ(f.replies.thread_of(1), std::this_thread::get_id());  // answered at once, on this thread
  EXPECT_EQ(f.log_lines().size(), 1u);
  // 10 + 291 = 301 seconds, just past the 300 for which a failure is remembered, so the maker is
  // asked again.
  f.advance(291s);  // 301 s after the failure
  request_thumbnail(service, key(5), "bad", f.replies.reply("later"));
  f.maker.release();
  f.replies.wait(3);
  EXPECT_EQ(f.maker.started().size(), 2u);
}

TEST(ThumbService, ACrashingMakerBecomesDecoderCrashedAndTheWorkerLivesOn) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  request_thumbnail(service, key(6), "crash", f.replies.reply("c"));
  f.maker.release();
  EXPECT_EQ(f.replies.wait(1)[0], "c=image: decoder crashed");
  EXPECT_EQ(f.log_lines().at(0), "[thumb] FAILED crash: image: decoder crashed (not tried again for 5 min)");
  // There is a single worker, so this answer can come only if it survived the exception of the job
  // before.
  request_thumbnail(service, key(7), "fine", f.replies.reply("d"));
  f.maker.release();
  EXPECT_EQ(f.replies.wait(2)[1], "d=/thumbs/7g");
}

TEST(ThumbService, PrefetchSkipsPresentFilesAndRunsAfterEarlierWork) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder / "grid");
  // Puts a file where the finished thumbnail of id 12 belongs. One byte is enough, since only its
  // presence counts for the prefetch.
  testing::write_bytes(thumb_path(folder.path(), ThumbKind::Grid, 12, 10, 20), {1});
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1, folder.path());
  request_thumbnail(service, key(1), "p", f.replies.reply("1"));
  f.maker.wait_started(1);
  request_thumbnail(service, key(2), "p", f.replies.reply("2"));
  // Unlike requests, prefetches go behind what is already queued and keep their given order: 11
  // and 13 run after 2, and 12 drops out.
  prefetch_thumbnails(service, {{key(11), "p"}, {key(12), "p"}, {key(13), "p"}});
  f.maker.release(4);
  f.replies.wait(2);
  // Prefetches have no reply to wait for, so the test waits for the four maker calls instead.
  f.maker.wait_started(4);
  EXPECT_EQ(f.maker.started(), (std::vector<std::int64_t>{1, 2, 11, 13}));
}

TEST(ThumbService, StopFinishesTheCurrentJobAndDropsTheRest) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(1);
  request_thumbnail(service, key(1), "p", f.replies.reply("current"));
  f.maker.wait_started(1);
  // The queued request's reply is dropped unanswered; dropping it lets the current job end.
  std::shared_ptr<void> releases_on_drop(nullptr, [&f](void*) { f.maker.release(); });
  // Watches the callback's lifetime without prolonging it. The pointer itself is moved into the
  // lambda, which leaves the test no share that would delay the release.
  std::weak_ptr<void> queued_reply = releases_on_drop;
  request_thumbnail(service, key(2), "p",
                    [held = std::move(releases_on_drop)](const core::Result<std::filesystem::path>&) {
                      ADD_FAILURE() << "a queued request was answered after the stop";
                    });
  // The service must drop the queue before it waits for the worker. In the opposite order the
  // maker would stay blocked and this call would not return.
  service.stop();  // returns once the worker has ended
  EXPECT_TRUE(queued_reply.expired());
  EXPECT_EQ(f.replies.wait(1), (std::vector<std::string>{"current=/thumbs/1g"}));
  EXPECT_EQ(f.maker.started(), (std::vector<std::int64_t>{1}));

  bool answered = false;
  // After the stop a request is dropped without calling its callback, and neither this nor a
  // prefetch starts a job. Stopping a second time is allowed.
  request_thumbnail(service, key(3), "p", [&answered](const core::Result<std::filesystem::path>&) { answered = true; });
  prefetch_thumbnails(service, {{key(4), "p"}});
  service.stop();
  EXPECT_FALSE(answered);
  EXPECT_EQ(f.maker.started(), (std::vector<std::int64_t>{1}));
}

TEST(ThumbService, ZeroWorkersStillStartsOne) {
  auto fixture = std::make_shared<Fixture>();
  Fixture& f = *fixture;
  auto service = f.start(0);
  // The answer itself proves that a worker exists. The View kind also covers the "v" ending of the
  // path.
  request_thumbnail(service, key(1, ThumbKind::View), "p", f.replies.reply("v"));
  f.maker.release();
  EXPECT_EQ(f.replies.wait(1)[0], "v=/thumbs/1v");
}

TEST(ThumbRecentlyFailed, DropsAnExpiredEntry) {
  FailedThumbs failures;
  const auto t0 = std::chrono::steady_clock::time_point{};
  failures.emplace(key(1), FailedThumb{t0, core::CoreError::image("x")});
  EXPECT_TRUE(thumb_recently_failed(failures, key(1), 300s, t0 + 299s).has_value());
  // The limit is exclusive: after 299 s the failure still counts, after exactly 300 s it does not.
  // The lookup itself removes the expired entry, which is why the map is empty afterwards.
  EXPECT_FALSE(thumb_recently_failed(failures, key(1), 300s, t0 + 300s).has_value());
  EXPECT_TRUE(failures.empty());
}

TEST(ThumbWorkerCount, OneFewerThanProcessorsFromTwoToSix) {
  struct Case {
    std::size_t processors, workers;
  } cases[] = {{1, 2}, {2, 2}, {4, 3}, {0, 3}, {7, 6}, {16, 6}};
  for (const auto& test : cases) EXPECT_EQ(thumb_worker_count(test.processors), test.workers) << test.processors;
}

TEST(ThumbService, RealMakerWritesTheFile) {
  testing::TempFolder folder;
  testing::write_jpeg(folder / "p.jpg", testing::gradient_rgb(640, 480));
  auto service = moxel::testing::start_thumb_service_by_name(folder / "thumbs", 2);
  Replies replies;
  // The ids 3, 4 and 5 become the file name 3-4-5.jpg under grid. The test does not create the
  // thumbs folder itself.
  request_thumbnail(service, ThumbRequest{3, 4, ThumbKind::Grid, 5}, folder / "p.jpg", replies.reply("r"));
  EXPECT_EQ(replies.wait(1)[0], "r=" + (folder / "thumbs/grid/3-4-5.jpg").string());
}

}  // namespace
}  // namespace moxel::image
