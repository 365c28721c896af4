// Scans started through the commands over the real local server, on real folders, with the
// events read from the server's event stream the way the front end reads them.
#include "test_services.hpp"
#include "app/shell/command_transport.hpp"
#include "app/scan/scan_services.hpp"
#include "support/library_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/dispatch/command_dispatch.hpp"
#include "app/runtime/command_call.hpp"
#include "index/library_folders.hpp"
#include "index/scan/scan_records.hpp"
#include "platform/event_loop.hpp"
#include "platform/local_server.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(20);  // a hang fails instead of blocking the suite

// The modification time is set by hand, as a rescan compares it with the stored one. 1'000'500 ms
// would become 1000 s and 500'000'000 ns.
void make_file(const fs::path& path, std::int64_t mtime_ms = 1'000'000) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement; bytes flushed after the call
  // below would replace the time it sets.
  std::ofstream(path, std::ios::binary) << "xxxx";
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mtime_ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (mtime_ms % 1000) * 1'000'000;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Passes the scan's events on to the server. The scan events are built before the server exists,
// so the pointer starts null, and whatever is emitted while it is null is dropped.
class ServerEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& json) override {
    // The pointer is loaded once, so the one tested is the one used even if the test thread clears
    // it in between.
    if (auto* to = server.load()) to->broadcast(std::string(name), json);
  }
  std::atomic<platform::LocalServer*> server{nullptr};
};

// Holds the scan thread in its first hand-over while `hold` is set.
class HoldingJobs final : public index::AnalysisJobSink {
 public:
  // The batch is stored before the wait, so a cancel that comes while the scan thread is held
  // finds these jobs and clears them. The wait gives up the mutex, which lets the test thread call
  // the other methods meanwhile.
  void enqueue_analysis_jobs(std::vector<index::AnalysisJob> batch) override {
    std::unique_lock lock(mutex_);
    for (auto& job : batch) jobs.push_back(std::move(job));
    entered = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold; });
  }
  // Clears the stored jobs but leaves `hold` alone: a held scan thread goes on only after
  // release().
  void cancel_analysis_jobs() override {
    std::lock_guard lock(mutex_);
    ++cancels;
    jobs.clear();
  }
  void wake_analysis_pipeline() override {}
  // False means that no batch came within kPatience. `entered` is never set back, so this tells of
  // the first hand-over only.
  bool wait_until_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return entered; });
  }
  // `hold` changes under the mutex, so the waiting thread can't miss the notice between its test
  // and its sleep.
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  // Leaves the list empty, so each call gives only the jobs handed over since the one before.
  std::vector<index::AnalysisJob> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(jobs, {});
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<index::AnalysisJob> jobs;
  // Tests set this without the lock, which works because they do so before they start a scan.
  bool hold = false;
  bool entered = false;
  int cancels = 0;
};

// Runs a library, an event loop and a local server for each test. A test posts commands over HTTP,
// the loop thread serves the server's command transport, and a reader thread collects the event
// stream into received_, where wait_for() looks for it. The analysis pipeline is replaced by
// HoldingJobs, so tests see exactly which files a scan hands over.
class ScanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    auto db = index::open_library_db((root_ / "data" / "moxel.db").string());
    ASSERT_TRUE(db.ok());
    library_ = std::make_shared<index::LibraryDb>(std::move(db).value());
    tracker_ = std::make_shared<core::ActivityTracker>(std::make_shared<core::SystemClock>(), 3000);

    auto state = std::make_shared<TestServices>();
    state->library = library_;
    state->scan = std::make_shared<index::ScanState>();
    // These pointers share ownership of the whole ScanState while pointing at one flag in it, so
    // the flags can't outlive the state they sit in.
    state->scan_cancel = std::shared_ptr<std::atomic<bool>>(state->scan, &state->scan->scan_cancel);
    state->scan_running = std::shared_ptr<std::atomic<bool>>(state->scan, &state->scan->scan_running);
    state->scan_events = make_scan_events(events_, tracker_, library_, nullptr);
    state->analysis_jobs = jobs_;
    state->tracker = tracker_;
    state_ = state;
    provide_state_services(slot_, state);

    loop_thread_ = std::thread([this] { loop_.run(); });
    server_ = std::make_unique<platform::LocalServer>(
        platform::LocalServerOptions{0, root_ / "no-ui", 8},
        serial_command_transport(loop_, dispatch::make_dispatch_handler(slot_)),
        [](const platform::MediaRequest&, const platform::MediaResponder& respond) {
          respond({404, {}, ""});
        });
    ASSERT_TRUE(server_->start().ok());
    events_->server = server_.get();
    reader_ = std::thread([this] { read_events(); });
    // Tests start only when the reader is connected, as an event sent before that would not reach
    // received_.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (server_->event_client_count() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The order matters. A held scan thread has to be released before its end is awaited, or the
  // wait would not finish. The server stops before the reader is joined, since the reader sits in
  // its request until the stream ends. The loop quits last, because the server's transport was
  // given a reference to it.
  void TearDown() override {
    jobs_->release();
    index::wait_for_scan_end(*state_->scan);
    events_->server = nullptr;
    server_->stop();
    reader_.join();
    server_.reset();
    loop_.quit();
    loop_thread_.join();
  }

  // Runs on reader_ for the whole test: one request whose body is the endless event stream.
  void read_events() {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(60, 0);
    std::string buffer;
    client.Get("/events", {{"X-Moxel-Token", server_->token()}}, [&](const char* data, std::size_t size) {
      buffer.append(data, size);
      // A chunk may end in the middle of a message or hold several, so text is cut off at each
      // blank line and the rest stays in the buffer for the next chunk.
      for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
        std::string message = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        // Messages that don't open with an event name are skipped.
        if (message.rfind("event: ", 0) != 0) continue;
        // In "event: scan-done\ndata: {}" the newline is at 16: the name is the 9 characters from
        // 7, and the payload starts at 23, past the newline and "data: ".
        std::size_t newline = message.find('\n');
        std::lock_guard lock(events_mutex_);
        received_.push_back({message.substr(7, newline - 7), message.substr(newline + 7)});
        events_changed_.notify_all();
      }
      // Returning false would make the client drop the stream.
      return true;
    });
  }

  // The payloads of one event, once at least `count` of them came.
  std::vector<std::string> wait_for(const std::string& name, std::size_t count = 1) {
    std::unique_lock lock(events_mutex_);
    std::vector<std::string> payloads;
    // The list is rebuilt at every wake-up. After a timeout the payloads that did come are
    // returned, so the caller's comparison fails and shows them. The count runs from the start of
    // the test, so a second run's event needs a count of 2.
    events_changed_.wait_for(lock, kPatience, [&] {
      payloads.clear();
      for (const auto& [event, payload] : received_)
        if (event == name) payloads.push_back(payload);
      return payloads.size() >= count;
    });
    return payloads;
  }

  // Status 0 stands for no reply at all, which no HTTP answer can be mistaken for.
  std::pair<int, std::string> call(const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(30, 0);
    auto reply = client.Post("/ipc/" + name, {{"X-Moxel-Token", server_->token()}}, body, "application/json");
    if (!reply) return {0, ""};
    return {reply->status, reply->body};
  }

  // Makes the files first and then adds the folder, without scanning it. Numbering from 1000 keeps
  // the names equally long, so they sort as text in the order of their numbers.
  std::int64_t folder_with(const std::string& name, int files) {
    for (int i = 0; i < files; ++i) make_file(root_ / name / ("p" + std::to_string(1000 + i) + ".jpg"));
    return *test_support::add_library_folder(*library_, (root_ / name).string());
  }

  // Empties the sink as it reads. The paths are sorted, so callers don't depend on the order of
  // the hand-over.
  std::vector<std::string> job_paths() {
    std::vector<std::string> paths;
    for (const auto& job : jobs_->take()) paths.push_back(job.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // Declared first and so destroyed last: the database in this folder is let go of before the
  // folder is.
  test_support::TempFolder temp_{"scan-cmd"};
  fs::path root_ = temp_.path();
  std::shared_ptr<index::LibraryDb> library_;
  std::shared_ptr<core::ActivityTracker> tracker_;
  std::shared_ptr<ServerEvents> events_ = std::make_shared<ServerEvents>();
  std::shared_ptr<HoldingJobs> jobs_ = std::make_shared<HoldingJobs>();
  std::shared_ptr<const TestServices> state_;
  Services slot_;
  platform::EventLoop loop_;
  std::thread loop_thread_;
  std::unique_ptr<platform::LocalServer> server_;
  std::thread reader_;
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<std::pair<std::string, std::string>> received_;
};

TEST_F(ScanCommandsTest, ScanFoldersWalksTheFolderThenRescansWhatChanged) {
  const fs::path pictures = root_ / "Pictures";
  make_file(pictures / "a.JPG");
  make_file(pictures / "b.mov");
  make_file(pictures / "._a.jpg");
  make_file(pictures / "notes.txt");
  make_file(pictures / "x.photoslibrary" / "inside.jpg");
  make_file(pictures / "trip" / "c.jpg");

  // The folder is named twice in one request, and the answer holds its id once.
  const std::string quoted = "\"" + pictures.string() + "\"";
  auto started = call("scan_folders", "{\"paths\":[" + quoted + "," + quoted + "]}");
  EXPECT_EQ(started, (std::pair<int, std::string>{200, "{\"folder_ids\":[1],\"queued\":false}"}));
  // The three are a.JPG, b.mov and trip/c.jpg; the "._" file, the text file and what lies inside
  // x.photoslibrary are left out.
  EXPECT_EQ(wait_for("scan-done"), (std::vector<std::string>{"{\"folders\":1,\"found\":3}"}));
  const auto progress = wait_for("scan-progress");
  ASSERT_FALSE(progress.empty()) << "no scan-progress";
  EXPECT_EQ(progress.front(),
            "{\"folder_id\":1,\"seen\":0,\"indexed\":0,\"to_index\":0,\"latest\":null,\"place\":\"\"}");
  auto jobs = jobs_->take();
  ASSERT_EQ(jobs.size(), 3u);
  std::vector<std::string> paths;
  for (const auto& job : jobs) {
    EXPECT_FALSE(job.known) << job.path;
    paths.push_back(job.path);
  }
  // The paths are compared unsorted, so this also fixes the order in which the files are handed
  // over.
  EXPECT_EQ(paths, (std::vector<std::string>{(pictures / "a.JPG").string(), (pictures / "b.mov").string(),
                                             (pictures / "trip" / "c.jpg").string()}));
  for (const auto& task : tracker_->snapshot_activities().tasks) {
    if (task.kind == core::TaskKind::Scan) {
      EXPECT_EQ(task.state, core::TaskState::Done);
    }
  }

  // The pipeline stores the rows; then one file changes and one goes.
  for (const auto& job : jobs)
    ASSERT_TRUE(index::upsert_photo(*library_, job.folder_id, job.path, static_cast<std::int64_t>(job.size), job.mtime,
                                    index::MediaFacts{}, std::nullopt)
                    .ok());
  index::wait_for_scan_end(*state_->scan);  // the flag goes last, just after "scan-done"
  // The content is the same four bytes, so the time alone marks this file as changed.
  make_file(pictures / "trip" / "c.jpg", 2'000'000);
  fs::remove(pictures / "b.mov");
  EXPECT_EQ(call("start_scan", "{}"), (std::pair<int, std::string>{200, "null"}));
  const auto done = wait_for("scan-done", 2);
  ASSERT_GE(done.size(), 2u);
  // Two files are found, but only the changed one is handed over; a.JPG matches its row and makes
  // no job.
  EXPECT_EQ(done.back(), "{\"folders\":1,\"found\":2}");
  jobs = jobs_->take();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].path, (pictures / "trip" / "c.jpg").string());
  EXPECT_TRUE(jobs[0].known);
  EXPECT_EQ(jobs[0].mtime, 2'000'000);
  auto gone = index::photo_scan_state(*library_, (pictures / "b.mov").string());
  ASSERT_TRUE(gone.ok() && *gone);
  // The row of a vanished file stays and is marked missing.
  EXPECT_TRUE((*gone)->missing);

  // full: every file is read again.
  index::wait_for_scan_end(*state_->scan);
  EXPECT_EQ(call("start_scan", "{\"folderId\":1,\"full\":true}").first, 200);
  wait_for("scan-done", 3);
  // Both files left on disk come again although neither has changed.
  EXPECT_EQ(jobs_->take().size(), 2u);
}

TEST_F(ScanCommandsTest, AVanishedFolderGivesScanError) {
  folder_with("kept", 1);
  const auto gone = folder_with("gone", 1);
  fs::remove_all(root_ / "gone");
  EXPECT_EQ(call("start_scan", "{}").first, 200);
  // The vanished folder is not counted and doesn't stop the run: the other one is still scanned.
  EXPECT_EQ(wait_for("scan-done"), (std::vector<std::string>{"{\"folders\":1,\"found\":1}"}));
  EXPECT_EQ(wait_for("scan-error"),
            (std::vector<std::string>{"{\"folder_id\":" + std::to_string(gone) + ",\"message\":\"Moxel can't find " +
                                      (root_ / "gone").string() + ". It may have been moved, renamed or deleted.\"}"}));
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(root_ / "kept" / "p1000.jpg").string()}));
}

TEST_F(ScanCommandsTest, ASecondStartIsRefusedWhileFoldersQueueIntoTheRun) {
  const auto big = folder_with("big", 300);
  const auto extra = folder_with("extra", 2);
  jobs_->hold = true;
  EXPECT_EQ(call("start_scan", "{\"folderId\":" + std::to_string(big) + "}").first, 200);
  // From here the first run is known to be under way and can't end, so the refusal below doesn't
  // depend on timing.
  ASSERT_TRUE(jobs_->wait_until_entered());
  EXPECT_EQ(call("start_scan", "{}"),
            (std::pair<int, std::string>{400, "\"A photo scan is already running. Please wait for it to finish.\""}));
  const std::string body = "{\"paths\":[\"" + (root_ / "extra").string() + "\"]}";
  const std::string queued = "{\"folder_ids\":[" + std::to_string(extra) + "],\"queued\":true}";
  EXPECT_EQ(call("scan_folders", body), (std::pair<int, std::string>{200, queued}));
  EXPECT_EQ(call("scan_folders", body), (std::pair<int, std::string>{200, queued}));  // scanned once all the same
  jobs_->release();
  // One event covers both folders, 300 files and 2, which shows that the queued folder joined the
  // running scan.
  EXPECT_EQ(wait_for("scan-done"), (std::vector<std::string>{"{\"folders\":2,\"found\":302}"}));
  auto paths = job_paths();
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                          [&](const std::string& p) { return p.rfind((root_ / "extra").string(), 0) == 0; }),
            2);
}

TEST_F(ScanCommandsTest, CancelStopsTheRunAndTheQueuedFolderGetsARunOfItsOwn) {
  const auto big = folder_with("big", 300);
  folder_with("later", 2);
  jobs_->hold = true;
  EXPECT_EQ(call("start_scan", "{\"folderId\":" + std::to_string(big) + "}").first, 200);
  ASSERT_TRUE(jobs_->wait_until_entered());
  auto queued = call("scan_folders", "{\"paths\":[\"" + (root_ / "later").string() + "\"]}");
  EXPECT_NE(queued.second.find("\"queued\":true"), std::string::npos) << queued.second;
  // The cancel comes before the release, so the flag is already set when the scan thread moves on.
  EXPECT_EQ(call("cancel_scan", "{}"), (std::pair<int, std::string>{200, "null"}));
  jobs_->release();
  // The folder queued before the cancel is scanned by a run that starts as soon as the cancelled
  // one has ended; nobody has to start another scan for it.
  EXPECT_EQ(wait_for("scan-done", 2),
            (std::vector<std::string>{"{\"folders\":0,\"found\":0}", "{\"folders\":1,\"found\":2}"}));
  EXPECT_GE(jobs_->cancels, 1);
  const auto jobs = jobs_->take();
  // Only the later folder's two jobs are left, as the cancel cleared those the held batch had
  // stored.
  EXPECT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) EXPECT_NE(job.path.find("/later/"), std::string::npos) << job.path;
}

TEST_F(ScanCommandsTest, ArgumentErrorsAndEmptyLists) {
  // A value of the wrong type is refused instead of converted: text for an id, 1 for a boolean.
  // The missing list of paths is refused too, while an empty one is accepted and starts no run.
  EXPECT_EQ(call("start_scan", "{\"folderId\":\"one\"}").first, 400);
  EXPECT_EQ(call("start_scan", "{\"full\":1}").first, 400);
  EXPECT_EQ(call("scan_folders", "{}").first, 400);
  EXPECT_EQ(call("scan_folders", "{\"paths\":[]}"),
            (std::pair<int, std::string>{200, "{\"folder_ids\":[],\"queued\":false}"}));
  EXPECT_FALSE(state_->scan_running->load());
  // With no scan running, cancel still answers null and leaves the flag set until the next run.
  EXPECT_EQ(call("cancel_scan", "{}"), (std::pair<int, std::string>{200, "null"}));
  EXPECT_TRUE(state_->scan_cancel->load());
}

TEST_F(ScanCommandsTest, TheStarterOfTheAutomaticRescansQueuesScans) {
  const auto a = folder_with("a", 1);
  // The starter takes folder ids directly, without a command or a reply, so the event is what
  // shows that the scan ran.
  make_scan_starter(slot_)({a});
  EXPECT_EQ(wait_for("scan-done"), (std::vector<std::string>{"{\"folders\":1,\"found\":1}"}));
}

}  // namespace
}  // namespace moxel::app
