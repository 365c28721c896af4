/*
 * Drives the search and face model services through download, load, switching, failure and retry.
 * For the search service, a fake fetcher feeds bytes to the model store, a fake loader returns a
 * stub model, and the service hands it to a fake pipeline while its statuses collect in a list.
 * Loading runs beside the test thread, so tests wait on that list or on the load counter before
 * they check anything. The face service test instead fetches test models from a loopback server
 * and loads them.
 */
#include "analysis/model_services.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "temp_folder.hpp"
#include "test_server.hpp"

namespace moxel::analysis {
namespace {

using testing::TempFolder;

// Stands in for the photo pipeline and remembers what a service gave it. The mutex covers the two
// model slots, which a loading thread may set while the test thread looks at them.
struct FakePipeline : ModelPipeline {
  std::mutex mutex;
  std::shared_ptr<SearchModel> search;
  std::shared_ptr<FaceAnalyzer> faces;
  int clears = 0;
  bool paused = false;
  std::uint64_t pending = 0;
  std::optional<std::string> search_error;
  std::vector<std::function<void()>> listeners;
  void set_search_model(std::shared_ptr<SearchModel> model) override {
    std::lock_guard lock(mutex);
    search = std::move(model);
  }
  void clear_search_model() override {
    std::lock_guard lock(mutex);
    search.reset();
    ++clears;
  }
  void set_face_models(std::shared_ptr<FaceAnalyzer> models) override {
    std::lock_guard lock(mutex);
    faces = std::move(models);
  }
  void clear_face_models() override {
    std::lock_guard lock(mutex);
    faces.reset();
    ++clears;
  }
  void set_pipeline_paused(bool value) override { paused = value; }
  std::uint64_t pending_photo_count() override { return pending; }
  std::uint64_t unlisted_count() override { return pending; }
  std::optional<std::string> search_error_text() override { return search_error; }
  std::optional<std::string> face_error_text() override { return std::nullopt; }
  // Listeners are kept and not called from here, so a test decides when a pipeline change is
  // announced.
  void add_status_listener(std::function<void()> listener) override { listeners.push_back(std::move(listener)); }
  bool has_search() {
    std::lock_guard lock(mutex);
    return search != nullptr;
  }
};

struct FakeLibrary : ModelStatusLibrary {
  // Makes the embedded count fail as a locked database would; the face reads below are not
  // affected by it.
  bool fail = false;
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_embedded_photos(std::string_view) override {
    if (fail) return core::db_error("locked");
    // 3 of 10 here and 4 of 10 for faces: the different first numbers show which count a status
    // was built from.
    return std::pair<std::uint64_t, std::uint64_t>{3, 10};
  }
  core::Result<std::pair<std::uint64_t, std::uint64_t>> count_face_scanned(std::string_view) override {
    return std::pair<std::uint64_t, std::uint64_t>{4, 10};
  }
  core::Result<std::int64_t> read_face_rev() override { return std::int64_t{42}; }
};

// The smallest model a service will accept: it gives a fixed one-value vector for whatever it is
// asked and reports the expected search version.
struct NullModel : SearchModel {
  core::Result<ClipEmbedding> embed_image(const RasterView&) override { return ClipEmbedding{1.0f}; }
  core::Result<ClipEmbedding> embed_text(std::string_view) override { return ClipEmbedding{1.0f}; }
  std::string_view version() const override { return kSearchModelVersion; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pool() override {}
  std::size_t session_count() const override { return 1; }
};

// The SHA-256 of "model bytes".
const std::string kBodyDigest = "9cb7487000bc86ac36ce83c4acfabe8878552be99572a6770f65ab1d048a5c48";

// Serves a fixed body in small chunks, or fails.
struct ChunkFetcher : ModelFetcher {
  std::string body = "model bytes";  // 11 bytes, declared as 1000
  std::atomic<int> calls{0};
  bool fail = false;
  // Hands over one byte per sink call, so the 11-byte body arrives in 11 chunks. When the sink
  // refuses a chunk the fetch stops but still returns success, so the caller has to remember its
  // own refusal. The address is ignored.
  core::Status fetch(const std::string&, const ChunkSink& sink) override {
    ++calls;
    if (fail) return model_error("download failed: The requested URL returned error: 404");
    for (char c : body)
      if (!sink(std::span(reinterpret_cast<const std::byte*>(&c), 1))) return {};
    return {};
  }
};

// The statuses a service published, with a wait for the one a test expects.
struct Published {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<AnalysisStatus> seen;
  // Called from whichever thread publishes, so the list is changed under the lock and waiting
  // tests are woken.
  void add(const AnalysisStatus& status) {
    std::lock_guard lock(mutex);
    seen.push_back(status);
    changed.notify_all();
  }
  // Waits up to 20 seconds until the newest status has the given word; a word that has already
  // been followed by another does not count. With after set to the list's current size, a status
  // that was there before the call cannot satisfy it. On a timeout the test is marked failed and
  // the last status, or an empty one, is returned.
  AnalysisStatus wait_for(const std::string& word, std::size_t after = 0) {
    std::unique_lock lock(mutex);
    const bool found = changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return seen.size() > after && seen.back().models == word; });
    EXPECT_TRUE(found) << "never reached " << word << "; last " << (seen.empty() ? "none" : seen.back().models);
    return seen.empty() ? AnalysisStatus{} : seen.back();
  }
  // Used between two services in one test, so that the first one's last word is not taken for the
  // second one's.
  void clear() {
    std::lock_guard lock(mutex);
    seen.clear();
  }
  std::vector<AnalysisStatus> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// A loader that waits until the test lets it finish.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  // Atomic because tests poll it without taking the mutex.
  std::atomic<int> loads{0};
  // The gate stays open once released, so a later load goes straight through.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
};

class ServiceTest : public ::testing::Test {
 protected:
  TempFolder temp;
  std::shared_ptr<FakePipeline> pipeline = std::make_shared<FakePipeline>();
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  std::shared_ptr<ChunkFetcher> fetcher = std::make_shared<ChunkFetcher>();
  std::shared_ptr<Published> published = std::make_shared<Published>();
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  // Builds a working search service setup with one model file. With gated set, the loader blocks
  // until the test opens the gate.
  AnalysisServiceConfig config(bool gated = false) {
    AnalysisServiceConfig c;
    c.version = std::string(kSearchModelVersion);
    c.model_folder = temp.path() / "models" / c.version;
    c.library = library;
    // The declared size of 1000 is what progress totals show, while the digest belongs to the 11
    // bytes really served. The address is not contacted, because the fake fetcher does not look at
    // it.
    c.files = {{"vision.onnx", "http://127.0.0.1:1/vision", kBodyDigest, 1000}};
    c.fetcher = fetcher;
    // The gate is captured by value as a shared pointer, so a loader still running keeps it alive
    // without the fixture.
    c.loader = [gate = gate, gated](const std::filesystem::path&) -> core::Result<std::shared_ptr<SearchModel>> {
      // Counted before the wait, so a test that sees a load of 1 knows the loader has been entered
      // and, when gated, cannot yet have finished.
      ++gate->loads;
      if (gated) gate->pass();
      return std::shared_ptr<SearchModel>(std::make_shared<NullModel>());
    };
    c.pipeline = pipeline;
    c.publish = [published = published](const AnalysisStatus& status) { published->add(status); };
    return c;
  }
};

TEST_F(ServiceTest, FirstRunDownloadsThenIsReady) {
  auto service = AnalysisService::create(config(), true);
  auto ready = published->wait_for("ready");
  auto all = published->all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].models, "downloading");
  EXPECT_EQ(all[0].model_done, 0u);
  EXPECT_EQ(all[0].model_total, 1000u);
  EXPECT_EQ(ready.done, 3u);
  EXPECT_EQ(ready.total, 10u);
  EXPECT_EQ(ready.error, std::nullopt);
  EXPECT_TRUE(pipeline->has_search());
  EXPECT_NE(service->model_handle(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "models" / "clip-b32-q8-1" / "vision.onnx"));
  // Progress is published once per whole percentage, however many chunks arrive.
  std::size_t downloading = 0;
  // Adds one for each status whose word is "downloading". Percentages 0 to 100 are 101 values, and
  // the limit of 102 leaves room for one more.
  for (const auto& status : all) downloading += status.models == "downloading";
  EXPECT_LE(downloading, 102u);

  // Retry while ready does nothing.
  service->retry();
  // A second load would have raised this to 2.
  EXPECT_EQ(gate->loads.load(), 1);
}

TEST_F(ServiceTest, PresentFilesStillPassThroughDownloading) {
  {
    // This service ends with the block, but the file it fetched stays in the test's folder for the
    // next one to find.
    auto first = AnalysisService::create(config(), true);
    published->wait_for("ready");
  }
  // Reset after the first download, so a count of 0 at the end shows that the second service took
  // the file from disk.
  fetcher->calls = 0;
  published->clear();
  auto service = AnalysisService::create(config(), true);
  published->wait_for("ready");
  EXPECT_EQ(published->all().front().models, "downloading");
  EXPECT_EQ(fetcher->calls.load(), 0);
}

TEST_F(ServiceTest, FailureShowsItsTextUntilRetry) {
  fetcher->fail = true;
  auto service = AnalysisService::create(config(), true);
  auto failed = published->wait_for("error");
  EXPECT_EQ(failed.error, "download failed: The requested URL returned error: 404");
  EXPECT_FALSE(pipeline->has_search());
  fetcher->fail = false;
  // The failed service is used again as it is: one retry must fetch, load and also clear the error
  // text.
  service->retry();
  auto ready = published->wait_for("ready");
  EXPECT_EQ(ready.error, std::nullopt);
}

TEST_F(ServiceTest, SwitchingOffAndOnKeepsTheModel) {
  auto service = AnalysisService::create(config(), false);
  EXPECT_EQ(service->read_status().models, "off");
  service->retry();
  EXPECT_EQ(service->read_status().models, "off");
  // Neither creating the service switched off nor retrying it in that state may publish.
  EXPECT_TRUE(published->all().empty());

  service->set_enabled(true);
  published->wait_for("ready");
  service->set_enabled(false);
  // Read without a wait, so switching off must have published by the time the call returns. The
  // same holds for "ready" after switching on below, where the kept model needs no new load.
  EXPECT_EQ(published->all().back().models, "off");
  EXPECT_FALSE(pipeline->has_search());
  EXPECT_NE(service->model_handle(), nullptr);  // kept for text search and for switching on
  const auto count = published->all().size();
  service->set_enabled(false);  // the same value publishes nothing
  EXPECT_EQ(published->all().size(), count);
  service->set_enabled(true);
  EXPECT_EQ(published->all().back().models, "ready");
  EXPECT_TRUE(pipeline->has_search());
  EXPECT_EQ(gate->loads.load(), 1);
}

TEST_F(ServiceTest, SwitchesDuringALoad) {
  auto service = AnalysisService::create(config(true), true);
  while (gate->loads.load() == 0) std::this_thread::yield();  // the loader is inside the model load
  service->set_enabled(false);
  EXPECT_EQ(service->read_status().models, "off");
  service->set_enabled(true);
  EXPECT_EQ(service->read_status().models, "missing");  // the running loader is not joined by a second
  service->set_enabled(false);
  // Taken after the last switch, whose own "off" is already in the list. Without this count the
  // wait below would end at once on that older status.
  const auto before = published->all().size();
  gate->release();
  published->wait_for("off", before);  // the loader's own last word
  EXPECT_FALSE(pipeline->has_search());
  EXPECT_EQ(gate->loads.load(), 1);
  // The finished load was kept although analysis was off, so this switch is ready at once.
  service->set_enabled(true);
  EXPECT_EQ(service->read_status().models, "ready");
}

// A load that fails after the user switched analysis off leaves the service off, not in error.
TEST_F(ServiceTest, AFailureAfterSwitchingOffStaysOff) {
  auto c = config();
  c.loader = [gate = gate](const std::filesystem::path&) -> core::Result<std::shared_ptr<SearchModel>> {
    ++gate->loads;
    // Holds the failure back until the test has switched the service off.
    gate->pass();
    return core::CoreError::io("model file damaged");
  };
  auto service = AnalysisService::create(c, true);
  while (gate->loads.load() == 0) std::this_thread::yield();
  service->set_enabled(false);
  const auto before = published->all().size();
  gate->release();
  published->wait_for("off", before);
  EXPECT_EQ(service->read_status().models, "off");
  EXPECT_FALSE(service->read_status().error.has_value());
}

TEST_F(ServiceTest, CrashesGiveTheirTextOrTheFallback) {
  auto c = config();
  // An int is not a std::exception and carries no text, so the service has to use its fallback.
  // The second loader throws a runtime_error, whose text must be shown as it is.
  c.loader = [](const std::filesystem::path&) -> core::Result<std::shared_ptr<SearchModel>> { throw 7; };
  auto service = AnalysisService::create(c, true);
  EXPECT_EQ(published->wait_for("error").error, "the search model could not start");
  auto d = config();
  d.loader = [](const std::filesystem::path&) -> core::Result<std::shared_ptr<SearchModel>> {
    throw std::runtime_error("bad alloc in the model");
  };
  // Removes the first service's "error", which would otherwise end the second wait too early.
  published->clear();
  auto other = AnalysisService::create(d, true);
  EXPECT_EQ(published->wait_for("error").error, "bad alloc in the model");
}

TEST_F(ServiceTest, SnapshotsFallBackWhenCountsFail) {
  auto service = AnalysisService::create(config(), false);
  // With the count failing, done falls back to 0 and total to the pipeline's 5 pending photos.
  library->fail = true;
  pipeline->pending = 5;
  pipeline->search_error = "the search model crashed";
  auto status = service->read_status();
  EXPECT_EQ(status.done, 0u);
  EXPECT_EQ(status.total, 5u);
  EXPECT_EQ(status.error, "the search model crashed");
  service->set_paused(true);
  EXPECT_TRUE(service->read_status().paused);
  EXPECT_TRUE(pipeline->paused);
  // The pipeline's listener publishes through the service, and holds it only weakly.
  ASSERT_EQ(pipeline->listeners.size(), 1u);
  pipeline->listeners[0]();
  // One status in all, from the listener: pausing the service above must not have published
  // anything itself.
  EXPECT_EQ(published->all().size(), 1u);
  // Drops the test's reference. Calling the listener afterwards must do nothing, so the count
  // stays at 1.
  service.reset();
  pipeline->listeners[0]();
  EXPECT_EQ(published->all().size(), 1u);
}

TEST(PeopleServiceTest, LoadsTheTestFaceModelsFromTheLoopbackServer) {
  testing::ModelServer server;
  TempFolder temp;
  std::ofstream table(temp.path() / "table");
  std::ifstream digests(testing::kTestModels / "digests.txt");
  std::string path, sha;
  std::uint64_t size;
  // The digest list has path, size and digest, while the model table wants version, name, address,
  // size and digest. For a path "faces/a.onnx", substr(6) leaves "a.onnx".
  while (digests >> path >> size >> sha)
    if (path.rfind("faces/", 0) == 0)
      table << "yunet2023mar-sface2021dec-1 " << path.substr(6) << " " << server.address("/models/" + path) << " "
            << size << " " << sha << "\n";
  // Closed first so that the buffered lines are on disk before the table is read.
  table.close();
  set_model_table(temp.path() / "table");
  auto pipeline = std::make_shared<FakePipeline>();
  // The publish callback refers to these three locals, so they are declared before the service and
  // outlive it when the test ends.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PeopleStatus> seen;
  auto config =
      face_service_config(temp.path(), std::make_shared<FakeLibrary>(), pipeline, [&](const PeopleStatus& status) {
        std::lock_guard lock(mutex);
        seen.push_back(status);
        changed.notify_all();
      });
  // The table setting is global, so it is put back once the config has been built from it and
  // before anything can end the test early.
  set_model_table({});
  auto service = PeopleService::create(std::move(config), true);
  std::unique_lock lock(mutex);
  // Stops on "error" as well as "ready", so a failed load shows its text right away instead of
  // running into the 20 seconds.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
    return !seen.empty() && (seen.back().models == "ready" || seen.back().models == "error");
  }));
  EXPECT_EQ(seen.back().models, "ready") << seen.back().error.value_or("");
  EXPECT_EQ(seen.back().rev, 42);
  EXPECT_EQ(seen.back().done, 4u);
  EXPECT_EQ(seen.front().model_total, seen.back().model_total);
  // Released before the pipeline's mutex is taken, so the two locks are not held together and a
  // further status can still be published.
  lock.unlock();
  std::lock_guard pipeline_lock(pipeline->mutex);
  ASSERT_NE(pipeline->faces, nullptr);
  EXPECT_EQ(pipeline->faces->version(), "yunet2023mar-sface2021dec-1");
}

}  // namespace
}  // namespace moxel::analysis
