#include "analysis/pipeline/item_analysis.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "analysis/pipeline/result_storing.hpp"
#include "core/cloud_waits.hpp"
#include "image/thumbs.hpp"
#include "index/analysis_results.hpp"
#include "index/library_folders.hpp"
#include "index/scan/file_keys.hpp"
#include "pipeline_fixture.hpp"
#include "support/permissions_bind.hpp"

namespace moxel::analysis {
namespace {

using testing::FakeFaceModels;
using testing::FakeSearchModel;
using testing::PipelineTest;
using testing::write_jpeg;

class ItemAnalysisTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    pipeline_ = make_pipeline();
    pipeline_->set_latest_listener([this](const LatestItem& item) { announced_.push_back(item); });
  }

  // Takes the queued job as a batch would and analyses it with the bytes a reader would read.
  std::pair<std::int64_t, ItemOutcome> analyse(const AnalysisJob& queued, const ItemModels& models = {}) {
    pipeline_->enqueue_analysis_jobs({queued});
    auto jobs = pipeline_->take_front_jobs(1);
    EXPECT_EQ(jobs.size(), 1u);
    WorkItem item = work_item_of_job(jobs.front(), models.face_models != nullptr, models.search_model != nullptr,
                                     models.art_vectors != nullptr);
    last_item_ = item;
    return analyse_item(
        *pipeline_, item,
        read_item_bytes(item.path, item.dup_key_asked, folder_file_opener(pipeline_->library(), item.folder_id)),
        models);
  }

  std::shared_ptr<AnalysisPipeline> pipeline_;
  std::vector<LatestItem> announced_;
  WorkItem last_item_;
};

TEST_F(ItemAnalysisTest, ANewPhotoWithNoModelIsStoredKeyedThumbnailedAndAnnounced) {
  write_jpeg(pictures() / "a.jpg", 640, 480);
  const AnalysisJob queued = job("a.jpg", 1'700'000'123'456);
  auto [id, outcome] = analyse(queued);

  ASSERT_GT(id, 0);
  EXPECT_EQ(outcome.kind, OutcomeKind::Analysed);
  EXPECT_TRUE(std::holds_alternative<NotRun>(outcome.embedding));
  EXPECT_TRUE(std::holds_alternative<NotRun>(outcome.faces));
  const std::string where = " FROM photos WHERE id = " + std::to_string(id);
  EXPECT_EQ(value("SELECT width" + where), 640);
  EXPECT_EQ(value("SELECT height" + where), 480);
  EXPECT_EQ(value("SELECT size" + where), static_cast<std::int64_t>(queued.size));
  EXPECT_EQ(value("SELECT taken_at" + where), 1'700'000'123);  // the file's date stands in
  const auto quick_key = text("SELECT quick_key" + where);
  ASSERT_TRUE(quick_key);
  EXPECT_TRUE(quick_key->starts_with(std::to_string(queued.size) + ":"));
  EXPECT_EQ(text("SELECT hash" + where)->size(), 64u);
  EXPECT_TRUE(std::filesystem::exists(
      image::thumb_path(thumbs(), image::ThumbKind::Grid, id, queued.mtime, static_cast<std::int64_t>(queued.size))));
  ASSERT_EQ(announced_.size(), 1u);
  EXPECT_EQ(announced_[0], (LatestItem{id, queued.mtime, static_cast<std::int64_t>(queued.size), "a.jpg",
                                       pictures().string(), core::MediaKind::Photo}));
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

// With no model a new video's frames are not read, yet its row is stored and Browse is told of it:
// the scan's news comes before the row, and no other would bring the video into the grid.
TEST_F(ItemAnalysisTest, ANewVideoWithNoModelIsStoredAndAnnounced) {
  testing::write_clip(pictures() / "clip.mp4");
  AnalysisJob clip = job("clip.mp4");
  clip.kind = core::MediaKind::Video;
  auto [id, outcome] = analyse(clip);
  ASSERT_GT(id, 0);
  EXPECT_EQ(outcome.kind, OutcomeKind::Skipped);
  EXPECT_EQ(value("SELECT kind FROM photos WHERE id = " + std::to_string(id)), 1);
  pipeline_->announce_held_latest();
  ASSERT_EQ(announced_.size(), 1u);
  EXPECT_EQ(announced_[0].id, id);
  EXPECT_EQ(announced_[0].kind, core::MediaKind::Video);
}

// A file that cannot be read this time is left unmarked, so it is read again; a file that reads
// but cannot be decoded is final.
TEST_F(ItemAnalysisTest, AReadFailureMarksNothingADecodeFailureIsFinal) {
  // A folder where the file should be: opening works, reading fails, as with a file locked by
  // another program or on a network folder that went away.
  std::filesystem::create_directory(pictures() / "locked.jpg");
  testing::write_file(pictures() / "broken.jpg", {0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02});
  auto model = std::make_shared<FakeSearchModel>();
  ItemModels models;
  models.search_model = model.get();

  auto [locked_id, locked] = analyse(job("locked.jpg"), models);
  EXPECT_EQ(locked.kind, OutcomeKind::ReadFailed);
  EXPECT_FALSE(text("SELECT quick_key FROM photos WHERE id = " + std::to_string(locked_id)));

  auto [broken_id, broken] = analyse(job("broken.jpg"), models);
  EXPECT_EQ(broken.kind, OutcomeKind::Unreadable);
  EXPECT_TRUE(text("SELECT hash FROM photos WHERE id = " + std::to_string(broken_id)));
  EXPECT_TRUE(announced_.empty());
  EXPECT_TRUE(model->sizes.empty());
}

// What no later read will give, whether the entry is no file (a socket refuses even the open) or
// the file's permissions forbid reading it, is stored once as unreadable with its duplicate key
// marked, instead of being read again and again while the counts wait for it.
TEST_F(ItemAnalysisTest, ASocketOrAClosedFileIsMarkedUnreadableAtOnce) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (pictures() / "socket.jpg").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listening);
  write_jpeg(pictures() / "closed.jpg", 64, 48);
  std::filesystem::permissions(pictures() / "closed.jpg", std::filesystem::perms::none);
  auto model = std::make_shared<FakeSearchModel>();
  ItemModels models;
  models.search_model = model.get();
  BatchContext batch;
  batch.pipeline = pipeline_.get();
  batch.search_model = model;
  batch.search_version = "clip-test";
  // Root reads a closed file all the same, unless it lays down the capabilities that let it; the
  // reads happen on this thread.
  test_support::PermissionsBind bind;
  for (const std::string name : {"socket.jpg", "closed.jpg"}) {
    if (name == "closed.jpg" && ::geteuid() == 0 && !bind.bound()) {
      std::cout << "[ SKIPPED  ] closed.jpg: " << bind.why_not() << "\n";
      continue;
    }
    auto [id, outcome] = analyse(job(name), models);
    ASSERT_GT(id, 0) << name;
    EXPECT_EQ(outcome.kind, OutcomeKind::NeverReadable) << name;
    ResultStore store(*pipeline_, batch);
    store.store(last_item_, id, std::move(outcome));
    const std::string where = " WHERE photo_id = " + std::to_string(id);
    EXPECT_EQ(text("SELECT quick_key FROM photos WHERE id = " + std::to_string(id)), "!unreadable") << name;
    EXPECT_EQ(value("SELECT count(*) FROM embeddings" + where + " AND vector IS NULL"), 1) << name;
    EXPECT_FALSE(pipeline_->paths_waiting_for_retry().contains(last_item_.path)) << name;
  }
  std::filesystem::permissions(pictures() / "closed.jpg", std::filesystem::perms::owner_all);
  EXPECT_TRUE(model->sizes.empty());
}

// Whether a file can never be read is the failed open's own answer, not a second look at the name,
// which by then may stand for another file: a refusal of its permissions marks it unreadable even
// when the name now reads, and a passing failure leaves it to be tried again.
TEST_F(ItemAnalysisTest, NeverReadableIsTheOpensOwnAnswer) {
  write_jpeg(pictures() / "readable.jpg", 64, 48);
  const struct {
    int error_number;
    OutcomeKind kind;
  } cases[] = {{EACCES, OutcomeKind::NeverReadable},
               {EPERM, OutcomeKind::NeverReadable},
               {EBUSY, OutcomeKind::ReadFailed},
               {EIO, OutcomeKind::ReadFailed}};
  auto model = std::make_shared<FakeSearchModel>();
  ItemModels models;
  models.search_model = model.get();
  for (const auto& row : cases) {
    pipeline_->enqueue_analysis_jobs({job("readable.jpg")});
    auto jobs = pipeline_->take_front_jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    WorkItem item = work_item_of_job(jobs.front(), false, true, false);
    const ItemOutcome outcome =
        analyse_item(*pipeline_, item, core::Result<ItemBytes>(core::core_error_from_errno(row.error_number)), models)
            .second;
    EXPECT_EQ(outcome.kind, row.kind) << row.error_number;
  }
  EXPECT_TRUE(model->sizes.empty());
}

TEST_F(ItemAnalysisTest, ACopyOfAKeptPhotoBecomesADuplicateAndIsNotAnalysed) {
  write_jpeg(pictures() / "a.jpg", 100, 80);
  std::filesystem::copy_file(pictures() / "a.jpg", pictures() / "a-copy-with-longer-name.jpg");
  auto [first_id, first] = analyse(job("a.jpg"));
  ASSERT_EQ(first.kind, OutcomeKind::Analysed);

  auto model = std::make_shared<FakeSearchModel>();
  ItemModels models;
  models.search_model = model.get();
  const AnalysisJob copy = job("a-copy-with-longer-name.jpg");
  auto [copy_id, outcome] = analyse(copy, models);
  EXPECT_EQ(outcome.kind, OutcomeKind::Duplicate);
  EXPECT_EQ(value("SELECT dup FROM photos WHERE id = " + std::to_string(copy_id)), 1);
  EXPECT_EQ(value("SELECT dup FROM photos WHERE id = " + std::to_string(first_id)), 0);
  EXPECT_FALSE(std::filesystem::exists(
      image::thumb_path(thumbs(), image::ThumbKind::Grid, copy_id, copy.mtime, static_cast<std::int64_t>(copy.size))));
  EXPECT_TRUE(model->sizes.empty());
}

TEST_F(ItemAnalysisTest, AnUnchangedCopyFoundBySizeIsKeyedToo) {
  write_jpeg(pictures() / "a.jpg", 100, 80);
  std::filesystem::copy_file(pictures() / "a.jpg", pictures() / "b.jpg");
  // b has a row without keys, as after an earlier run that did not hash it.
  const AnalysisJob other = job("b.jpg");
  {
    index::ConnectionGuard guard(*library_);
    ASSERT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime) VALUES (?1, ?2, ?3, ?4)",
                              {folder_id_, other.path, static_cast<std::int64_t>(other.size), other.mtime + 1500})
                    .ok());
  }
  auto [id, outcome] = analyse(job("a.jpg"));
  EXPECT_EQ(outcome.kind, OutcomeKind::Analysed);
  EXPECT_EQ(text("SELECT hash FROM photos WHERE path = '" + other.path + "'"),
            text("SELECT hash FROM photos WHERE id = " + std::to_string(id)));
  EXPECT_EQ(value("SELECT dup FROM photos WHERE path = '" + other.path + "'"), 1);
}

TEST_F(ItemAnalysisTest, AVideoIsAnalysedFromItsFramesAndItsFacesKeepTheirFrameTimes) {
  testing::write_clip(pictures() / "clip.mp4");
  testing::write_file(pictures() / "notes.mp4", {'n', 'o', 't'});
  auto search = std::make_shared<FakeSearchModel>();
  auto faces = std::make_shared<FakeFaceModels>(1, std::nullopt);
  ItemModels models;
  models.search_model = search.get();
  models.face_models = faces.get();
  AnalysisJob clip = job("clip.mp4");
  clip.kind = core::MediaKind::Video;
  auto [id, outcome] = analyse(clip, models);
  ASSERT_EQ(outcome.kind, OutcomeKind::Analysed);
  EXPECT_TRUE(std::holds_alternative<ClipEmbedding>(outcome.embedding));
  EXPECT_FALSE(outcome.frame_vectors.empty());
  auto* found = std::get_if<std::vector<FoundFace>>(&outcome.faces);
  ASSERT_NE(found, nullptr);
  ASSERT_FALSE(found->empty());
  for (const auto& face : *found) EXPECT_TRUE(face.frame_ms.has_value());
  EXPECT_TRUE(std::filesystem::exists(
      image::thumb_path(thumbs(), image::ThumbKind::Grid, id, clip.mtime, static_cast<std::int64_t>(clip.size))));
  ASSERT_FALSE(announced_.empty());
  EXPECT_EQ(announced_.back().kind, core::MediaKind::Video);

  // A model that fails unexpectedly gives the video the sentence a photo gets.
  class Throwing final : public FakeSearchModel {
   public:
    core::Result<ClipEmbedding> embed_image(const RasterView&) override { throw std::runtime_error("boom"); }
  } throwing;
  AnalysisJob again = job("clip.mp4", clip.mtime + 1000);
  again.kind = core::MediaKind::Video;
  ItemModels crashing;
  crashing.search_model = &throwing;
  auto crashed = analyse(again, crashing).second;
  ASSERT_TRUE(std::holds_alternative<std::string>(crashed.embedding));
  EXPECT_EQ(std::get<std::string>(crashed.embedding), "the search model crashed");

  AnalysisJob broken = job("notes.mp4");
  broken.kind = core::MediaKind::Video;
  EXPECT_EQ(analyse(broken, models).second.kind, OutcomeKind::Unreadable);
}

TEST_F(ItemAnalysisTest, AStoredRowOfARemovedFolderSkipsTheItem) {
  write_jpeg(pictures() / "a.jpg", 32, 32);
  AnalysisJob queued = job("a.jpg");
  queued.folder_id = 999;
  auto [id, outcome] = analyse(queued);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(outcome.kind, OutcomeKind::Skipped);
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

// An item whose file is no file of the library now (swapped for a link to a file elsewhere, its
// folder swapped so, or deleted) since it was queued is skipped with a line in the log: no row, no
// keys, and nothing from outside the library is read. A video is looked at the same way.
TEST_F(ItemAnalysisTest, AnItemThatIsNoFileOfTheLibraryNowIsSkipped) {
  const std::filesystem::path outside = pictures().parent_path() / "elsewhere";
  std::filesystem::create_directories(outside / "sub");
  std::filesystem::create_directories(pictures() / "sub");
  write_jpeg(outside / "link.jpg", 48, 48);
  write_jpeg(outside / "sub" / "near.jpg", 48, 48);
  testing::write_clip(outside / "clip.mp4");
  struct Case {
    std::string relative;
    core::MediaKind kind;
    std::function<void(const std::filesystem::path& file)> change;  // done after the job was queued
  };
  const auto to_link = [&](const std::filesystem::path& f) {
    std::filesystem::remove(f);
    std::filesystem::create_symlink(outside / f.filename(), f);
  };
  const Case cases[] = {
      {"link.jpg", core::MediaKind::Photo, to_link},
      {"clip.mp4", core::MediaKind::Video, to_link},
      {"sub/near.jpg", core::MediaKind::Photo,
       [&](const std::filesystem::path&) {
         std::filesystem::rename(pictures() / "sub", pictures().parent_path() / "sub-away");
         std::filesystem::create_directory_symlink(outside / "sub", pictures() / "sub");
       }},
      {"deleted.jpg", core::MediaKind::Photo, [](const std::filesystem::path& f) { std::filesystem::remove(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    if (c.kind == core::MediaKind::Video) testing::write_clip(pictures() / c.relative);
    else write_jpeg(pictures() / c.relative, 32, 32);
    AnalysisJob queued = job(c.relative);
    queued.kind = c.kind;
    c.change(pictures() / c.relative);
    ::testing::internal::CaptureStderr();
    auto [id, outcome] = analyse(queued);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(outcome.kind, OutcomeKind::Skipped);
    // A deleted file goes without a word, as ever; a link found is no file of the library.
    EXPECT_EQ(logged.find("[analysis] skipping " + (pictures() / c.relative).string()) != std::string::npos,
              c.relative != "deleted.jpg")
        << logged;
    EXPECT_EQ(value("SELECT COUNT(*) FROM photos"), 0);
  }
  EXPECT_TRUE(announced_.empty());
  EXPECT_EQ(pipeline_->pending_photo_count(), 0u);
}

TEST_F(ItemAnalysisTest, TheModelsGetTheirPartsAndTheSearchModelASmallerCopy) {
  write_jpeg(pictures() / "a.jpg", 1200, 800);
  auto model = std::make_shared<FakeSearchModel>();
  auto faces = std::make_shared<FakeFaceModels>(2, std::nullopt);
  ItemModels models;
  models.search_model = model.get();
  models.face_models = faces.get();
  auto [id, outcome] = analyse(job("a.jpg"), models);
  ASSERT_EQ(outcome.kind, OutcomeKind::Analysed);
  EXPECT_EQ(std::get<ClipEmbedding>(outcome.embedding), (ClipEmbedding{1.0f, 0.0f}));
  ASSERT_EQ(std::get<std::vector<FoundFace>>(outcome.faces).size(), 2u);
  EXPECT_EQ(model->sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{384, 256}}));
}

TEST_F(ItemAnalysisTest, OneFaceThatCannotBeDescribedFailsTheWholeFacesPart) {
  write_jpeg(pictures() / "a.jpg", 64, 64);
  auto faces = std::make_shared<FakeFaceModels>(3, 1);
  ItemModels models;
  models.face_models = faces.get();
  auto [id, outcome] = analyse(job("a.jpg"), models);
  EXPECT_EQ(std::get<std::string>(outcome.faces), "cannot align");
}

TEST(EmbeddingInput, TheShorterSideBecomes256) {
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> cases[] = {
      {{4000, 3000}, {341, 256}},
      {{3000, 4000}, {256, 341}},
      {{300, 256}, {300, 256}},
      {{200, 100}, {200, 100}},
      {{257, 10000}, {256, 9961}}};
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(embedding_input_size(input.first, input.second), expected) << input.first << "x" << input.second;
}

// The storing stage records the analyses of a picture that cannot be decoded as done, and
// nothing for a file that could not be read.
TEST_F(ItemAnalysisTest, StoringRecordsAnUndecodablePhotoAsDoneAndAnUnreadOneNot) {
  testing::write_file(pictures() / "broken.jpg", {0xFF, 0xD8, 0x00});
  auto model = std::make_shared<FakeSearchModel>();
  ItemModels models;
  models.search_model = model.get();
  auto [broken_id, broken] = analyse(job("broken.jpg"), models);
  ASSERT_EQ(broken.kind, OutcomeKind::Unreadable);

  BatchContext batch;
  batch.pipeline = pipeline_.get();
  batch.search_model = model;
  batch.search_version = "clip-test";
  ResultStore store(*pipeline_, batch);
  store.store(last_item_, broken_id, std::move(broken));
  EXPECT_EQ(value("SELECT count(*) FROM embeddings WHERE vector IS NULL AND photo_id = " + std::to_string(broken_id)),
            1);

  ItemOutcome read_failed;
  read_failed.kind = OutcomeKind::ReadFailed;
  WorkItem unread = last_item_;
  unread.path = (pictures() / "elsewhere.jpg").string();
  store.store(unread, broken_id + 1, std::move(read_failed));
  EXPECT_EQ(value("SELECT count(*) FROM embeddings"), 1);
  EXPECT_TRUE(pipeline_->paths_waiting_for_retry().contains(unread.path));
  EXPECT_EQ(store.done(), 2u);
}

TEST_F(ItemAnalysisTest, ThreeEmbeddingErrorsInARowMakeTheEmbedderFailing) {
  write_jpeg(pictures() / "a.jpg", 64, 64);
  auto [id, first] = analyse(job("a.jpg"));
  BatchContext batch;
  batch.pipeline = pipeline_.get();
  batch.search_model = std::make_shared<FakeSearchModel>();
  batch.search_version = "clip-test";
  ResultStore store(*pipeline_, batch);
  auto outcome_with = [](std::variant<NotRun, ClipEmbedding, std::string> embedding) {
    ItemOutcome outcome;
    outcome.kind = OutcomeKind::Analysed;
    outcome.embedding = std::move(embedding);
    return outcome;
  };
  store.store(last_item_, id, outcome_with(std::string("bad 1")));
  store.store(last_item_, id, outcome_with(std::string("bad 2")));
  store.store(last_item_, id, outcome_with(ClipEmbedding{1.0f}));
  EXPECT_FALSE(batch.embedder_failing.load());
  EXPECT_FALSE(pipeline_->search_error_text());
  EXPECT_EQ(value("SELECT count(*) FROM embeddings WHERE vector IS NOT NULL"), 1);

  for (const char* text : {"bad 3", "bad 4", "bad 5", "bad 6"})
    store.store(last_item_, id, outcome_with(std::string(text)));
  EXPECT_TRUE(batch.embedder_failing.load());
  EXPECT_TRUE(batch.stop_batch.load());
  EXPECT_EQ(pipeline_->search_error_text(), "bad 5");
}

TEST_F(ItemAnalysisTest, NewFacesGoToThePeopleStoreWithTheirVerdicts) {
  write_jpeg(pictures() / "a.jpg", 64, 64);
  auto [id, first] = analyse(job("a.jpg"));
  std::vector<std::int64_t> assigned;
  PipelineConfig faces_config = config();
  std::vector<std::pair<std::int64_t, bool>> verdicts;
  faces_config.links.people.replace_faces =
      [&](std::int64_t photo, std::string_view,
          const std::vector<FoundFace>& faces) -> core::Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    index::ConnectionGuard guard(*library_);
    for (const auto& face : faces) {
      auto done =
          guard->execute("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (?1, ?2, 0, 0, 0, 1, x'00')",
                         {photo, static_cast<double>(face.x)});
      if (!done.ok()) return std::move(done).error();
      ids.push_back(guard->last_insert_rowid());
    }
    return ids;
  };
  faces_config.links.people.assign_new_faces = [&](const std::vector<std::int64_t>& ids) -> core::Status {
    assigned = ids;
    return {};
  };
  AnalysisPipeline pipeline(faces_config);
  BatchContext batch;
  batch.pipeline = &pipeline;
  batch.face_models = std::make_shared<FakeFaceModels>(3, std::nullopt);
  batch.face_version = "faces-test";
  const auto changes_before = pipeline.face_changes().load();
  ItemOutcome outcome;
  outcome.kind = OutcomeKind::Analysed;
  outcome.faces = std::vector<FoundFace>(3);
  outcome.new_face_art = {0, 2, 1};
  ResultStore(pipeline, batch).store(last_item_, id, std::move(outcome));

  EXPECT_EQ(assigned.size(), 3u);
  EXPECT_EQ(pipeline.face_changes().load(), changes_before + 3);
  EXPECT_EQ(value("SELECT count(*) FROM faces WHERE art = 0"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM faces WHERE art = 1"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM faces WHERE art IS NULL"), 1);
}

// A write the storing stage cannot make is one line naming the work. A folder removed meanwhile
// takes its rows with it, so the failed face write of an item of that folder is no line.
TEST_F(ItemAnalysisTest, AFailedWriteIsOneLineUnlessTheFolderIsGone) {
  write_jpeg(pictures() / "a.jpg", 64, 64);
  auto [id, first] = analyse(job("a.jpg"));
  PipelineConfig faces_config = config();
  faces_config.links.people.replace_faces =
      [](std::int64_t, std::string_view, const std::vector<FoundFace>&) -> core::Result<std::vector<std::int64_t>> {
    return core::CoreError::db("disk full");
  };
  AnalysisPipeline pipeline(faces_config);
  BatchContext batch;
  batch.pipeline = &pipeline;
  batch.face_models = std::make_shared<FakeFaceModels>(1, std::nullopt);
  batch.face_version = "faces-test";
  ResultStore store(pipeline, batch);
  WorkItem item = last_item_;
  item.faces_asked = true;
  // A copy of the id: Clang before 16, with which clang-tidy reads the tests, cannot capture a
  // structured binding.
  auto logged_storing = [&, item_id = id](OutcomeKind kind) {
    ItemOutcome outcome;
    outcome.kind = kind;
    outcome.faces = std::vector<FoundFace>(1);
    ::testing::internal::CaptureStderr();
    store.store(item, item_id, std::move(outcome));
    return ::testing::internal::GetCapturedStderr();
  };

  EXPECT_EQ(logged_storing(OutcomeKind::Unreadable),
            "[people] marking an unreadable picture as faceless failed: database: disk full\n");
  EXPECT_EQ(logged_storing(OutcomeKind::Analysed),
            "[people] cannot store result for " + item.path + ": database: disk full\n");
  ASSERT_TRUE(index::remove_folder_db(*library_, folder_id_).ok());
  EXPECT_EQ(logged_storing(OutcomeKind::Analysed), "");
}

// A regrouping that fails is one line; the faces it took stay taken, while one that gave up hands
// them back for the next chance.
TEST_F(ItemAnalysisTest, ARegroupingThatFailsIsOneLineAndOneThatGaveUpKeepsItsCount) {
  struct Case {
    core::Result<bool> answer;
    std::string line;
    std::uint64_t left;
  };
  const Case cases[] = {
      {core::CoreError::db("database is locked"), "[people] cannot regroup faces: database: database is locked\n", 0},
      {false, "", 5},
      {true, "", 0},
  };
  for (const Case& c : cases) {
    PipelineConfig regroup_config = config();
    regroup_config.links.people.group_unconfirmed_faces = [&c](const std::atomic<bool>&) { return c.answer; };
    AnalysisPipeline pipeline(regroup_config);
    pipeline.face_changes().store(5);
    ::testing::internal::CaptureStderr();
    regroup_faces(pipeline);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(pipeline.face_changes().load(), c.left) << c.line;
  }
}

// New faces stored but not placed with anyone are one line saying so, and still count as changes,
// so that the next grouping places them.
TEST_F(ItemAnalysisTest, NewFacesThatCannotBePlacedAreOneLineAndStillCount) {
  write_jpeg(pictures() / "a.jpg", 64, 64);
  auto [id, first] = analyse(job("a.jpg"));
  PipelineConfig faces_config = config();
  faces_config.links.people.replace_faces = [](std::int64_t, std::string_view, const std::vector<FoundFace>& faces)
      -> core::Result<std::vector<std::int64_t>> { return std::vector<std::int64_t>(faces.size(), 7); };
  faces_config.links.people.assign_new_faces = [](const std::vector<std::int64_t>&) -> core::Status {
    return core::CoreError::db("database is locked");
  };
  AnalysisPipeline pipeline(faces_config);
  BatchContext batch;
  batch.pipeline = &pipeline;
  batch.face_models = std::make_shared<FakeFaceModels>(2, std::nullopt);
  batch.face_version = "faces-test";
  const auto changes_before = pipeline.face_changes().load();
  ItemOutcome outcome;
  outcome.kind = OutcomeKind::Analysed;
  outcome.faces = std::vector<FoundFace>(2);
  ::testing::internal::CaptureStderr();
  ResultStore(pipeline, batch).store(last_item_, id, std::move(outcome));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[people] cannot place new faces: database: database is locked\n");
  EXPECT_EQ(pipeline.face_changes().load(), changes_before + 2);
}

// The whole-file read lists a placeholder while it reads it and counts every file's bytes.
TEST_F(ItemAnalysisTest, TheWholeFileReadIsACloudWaitForAPlaceholderAndCountsItsBytes) {
  write_jpeg(pictures() / "here.jpg", 64, 48);
  const auto placeholder = pictures() / "OneDrive" / "held.jpg";
  std::filesystem::create_directories(placeholder.parent_path());
  std::ofstream{placeholder}.close();
  std::filesystem::resize_file(placeholder, 200'000);
  std::vector<core::CloudWaitItem> listed;
  core::CloudFileRules rules = core::folder_name_cloud_rules();
  rules.online_only = [&](const std::filesystem::path& p) { return p == placeholder; };
  rules.while_listed = [&](const std::filesystem::path&) {
    listed = core::cloud_wait_snapshot(core::cloud_waits()).items;
  };
  core::install_cloud_file_rules(rules);
  const auto before = core::cloud_wait_snapshot(core::cloud_waits());
  const auto local = read_item_bytes((pictures() / "here.jpg").string());
  const auto held = read_item_bytes(placeholder.string());
  core::install_cloud_file_rules(core::folder_name_cloud_rules());

  ASSERT_TRUE(local.ok() && held.ok());
  ASSERT_EQ(listed.size(), 1u);
  // How long it has waited depends on the machine's load, so only what is waited for is compared.
  EXPECT_EQ(listed[0].name, "held.jpg");
  EXPECT_EQ(listed[0].provider, "onedrive");
  EXPECT_EQ(listed[0].size, 200'000u);
  const auto after = core::cloud_wait_snapshot(core::cloud_waits());
  EXPECT_EQ(after.started - before.started, 1u);
  EXPECT_EQ(after.finished - before.finished, 1u);
  EXPECT_EQ(after.bytes_read - before.bytes_read, local->bytes.size() + 200'000);
}

// The content hash a read makes as the bytes come in is the one a separate read of the file makes,
// whatever the file's size against the pieces it is read in; without the ask there is none.
TEST_F(ItemAnalysisTest, TheHashMadeWhileReadingIsTheFilesOwn) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{262'143},
                                 std::size_t{262'144}, std::size_t{262'145}, std::size_t{1'048'577}}) {
    const auto path = pictures() / ("bytes-" + std::to_string(size) + ".bin");
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary) << content;

    const auto hashed = read_item_bytes(path.string(), true);
    const auto plain = read_item_bytes(path.string());
    ASSERT_TRUE(hashed.ok() && plain.ok()) << size;
    EXPECT_EQ(std::string(hashed->bytes.begin(), hashed->bytes.end()), content) << size;
    EXPECT_EQ(hashed->sha256, index::hash_file_full(path).value_or("unreadable")) << size;
    EXPECT_EQ(plain->bytes, hashed->bytes) << size;
    EXPECT_EQ(plain->sha256, std::nullopt) << size;
  }
}

}  // namespace
}  // namespace moxel::analysis
