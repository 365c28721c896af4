// What one new photo and one new clip cost the database on their whole road, from the scan's
// look-ups through the pipeline's stores, duplicate keys, faces placed among the people, the live
// pairing, its copy to the master folder and its share marks, and a user action recorded, undone
// and redone, must not grow with the library around them: the same road is run over a library of a
// thousand rows and over one fifty times larger, and every statement run on it is compared in
// SQLite's own counters (virtual-machine steps and full-scan steps), which do not depend on the
// machine, its load or the sanitizers. A statement whose count grows with the library walks rows
// that have nothing to do with the item: an index is missing or not taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../temp_folder.hpp"
#include "analysis/library_adapters.hpp"
#include "analysis/pipeline/batch.hpp"
#include "analysis/pipeline/item_analysis.hpp"
#include "analysis/pipeline/pipeline_state.hpp"
#include "analysis/pipeline/result_storing.hpp"
#include "core/clock.hpp"
#include "index/hidden_marks.hpp"
#include "index/library_db.hpp"
#include "index/filter_hits.hpp"
#include "index/live_photos.hpp"
#include "index/master_folder.hpp"
#include "index/picks.hpp"
#include "index/scan/folder_scanner.hpp"
#include "index/share_marks.hpp"
#include "index/undo/undo_recording.hpp"
#include "index/undo/undo_replay.hpp"
#include "pipeline_fixture.hpp"
#include "support/analysed_library.hpp"
#include "support/library_folders.hpp"
#include "support/statement_costs.hpp"

namespace moxel::analysis {
namespace {

using test_support::StatementCost;

// Face models that find one face whose vector is that of the filled faces, so that it is placed.
class OneFaceModels : public FaceAnalyzer {
 public:
  core::Result<std::vector<FaceDetection>> detect(const RasterView&) override {
    FaceDetection face;
    face.x = 0.25f;
    face.y = 0.25f;
    face.w = 0.3f;
    face.h = 0.3f;
    face.score = 0.95f;
    return std::vector<FaceDetection>{face};
  }
  core::Result<FaceEmbedding> embed(const RasterView&, const FaceDetection&) override {
    return FaceEmbedding{1.0f, 0.0f};
  }
  std::string_view version() const override { return "faces-test"; }
  std::size_t session_count() const override { return 1; }
  void add_worker_sessions(std::size_t) override {}
  void shrink_pools() override {}
};

// What the user and the master copy do with the new photo once it is in.
void user_actions_on_new_photo(const index::LibraryDb& library, std::int64_t photo, const std::filesystem::path& file,
                               const std::filesystem::path& master_day) {
  const core::SystemClock clock;
  // A user's action on the new photo, recorded for undo: the journal's triggers fire on its rows.
  const auto picked =
      index::with_undo(library, "Pick", true, [&] { return index::set_pick(library, photo, true, clock); });
  EXPECT_TRUE(picked.ok());
  const auto hidden =
      index::with_undo(library, "Hide", true, [&] { return index::mark_photos_hidden(library, {photo}); });
  EXPECT_TRUE(hidden.ok());
  // The user takes the hiding back and does it again: the replay of a recorded action on one photo.
  auto undone = index::undo_last_action(library);
  EXPECT_TRUE(undone.ok() && undone->has_value()) << "the hiding was not undone: the road fell short";
  auto redone = index::redo_last_action(library);
  EXPECT_TRUE(redone.ok() && redone->has_value()) << "the hiding was not redone: the road fell short";
  // The master copy of the new photo is recorded and scanned in, then the user makes it Private and
  // releases it again.
  const auto copy = master_day / file.filename();
  std::filesystem::copy_file(file, copy);
  std::string hash;
  {
    index::ConnectionGuard guard(library);
    auto stored = index::query_optional_text(guard.connection(), "SELECT hash FROM photos WHERE id = ?1", {photo});
    EXPECT_TRUE(stored.ok() && stored->has_value()) << "the new photo has no hash: the road fell short";
    if (stored.ok() && stored->has_value()) hash = **stored;
  }
  EXPECT_TRUE(index::record_master_copy(library, photo, file.string(), copy.string(), "copied").ok());
  EXPECT_TRUE(index::add_master_copy_photo(library, photo, copy.string(), hash).ok());
  auto made_private = index::set_photo_share_either(library, {photo});
  EXPECT_TRUE(made_private.ok() && *made_private == 1) << "the new photo was not made Private: the road fell short";
  EXPECT_TRUE(index::set_photo_share_from(library, {photo}).ok());
}

// The costs of one road over a library of `rows` filled rows.
std::map<std::string, StatementCost> road_costs(std::int64_t rows) {
  testing::TempFolder dir;
  const auto pictures = dir.path() / "pictures";
  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directories(pictures);
  std::filesystem::create_directories(elsewhere);
  auto opened = index::open_library_db((dir.path() / "moxel.db").string());
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return {};
  auto library = std::make_shared<index::LibraryDb>(std::move(opened).value());
  auto scanned = test_support::add_library_folder(*library, pictures);
  auto other = test_support::add_library_folder(*library, elsewhere);
  EXPECT_TRUE(scanned.ok() && other.ok());
  if (!scanned.ok() || !other.ok()) return {};
  test_support::fill_analysed_library(*library, *scanned, *other, rows, "clip-test", "faces-test");
  // A master folder, which the second folder's photos wait for, and the user's filter of those that
  // wait, whose hits each copy and each share mark changes.
  const auto master = dir.path() / "master";
  std::filesystem::create_directories(master / "2026");
  auto master_folder = test_support::checked_folder(master);
  EXPECT_TRUE(master_folder.ok() && index::set_master_folder_db(*library, *master_folder).ok());
  EXPECT_TRUE(index::set_share_filter_db(*library, std::string("new")).ok());

  // One new photo and, beside it, a clip of its name: what a phone's Live Photo leaves.
  std::filesystem::create_directories(pictures / "NEW");
  testing::write_jpeg(pictures / "NEW" / "IMG_NEW.JPG", 640, 480, 77);
  testing::write_clip(pictures / "NEW" / "IMG_NEW.MOV");

  PipelineConfig config = pipeline_config_new(dir.path() / "thumbs", library, [] { return false; });
  config.workers = 1;
  config.links.people = library_people_links(library);
  config.links.pair_live_photos = library_live_photo_pairing(library);
  AnalysisPipeline pipeline(config);
  testing::FakeSearchModel search;
  OneFaceModels faces;

  // The pipeline's first pairing pass of the session looks at what came since the library's mark;
  // the road's pass is a later one.
  auto first_pairing = config.links.pair_live_photos();
  EXPECT_TRUE(first_pairing.ok());
  // Its first placing of faces read the confirmed faces, which later ones keep while they
  // stay as they are.
  EXPECT_TRUE(config.links.people.assign_new_faces({}).ok());

  auto recorder = std::make_unique<test_support::StatementCostRecorder>();
  {
    index::ConnectionGuard guard(*library);
    recorder->watch(guard.connection().raw());
  }
  if (library->has_reader()) {
    index::ConnectionGuard reader(*library, index::ConnectionGuard::Reader{});
    recorder->watch(reader.connection().raw());
  }

  const std::atomic<bool> cancel{false};
  const core::SystemClock clock;
  auto scan = index::scan_folder_tree(*library, *scanned, false, cancel, nullptr, nullptr, clock);
  EXPECT_TRUE(scan.ok());
  if (!scan.ok()) return {};
  EXPECT_EQ(scan->jobs.size(), 2u);

  BatchContext batch;
  batch.pipeline = &pipeline;
  batch.search_model = std::shared_ptr<SearchModel>(&search, [](SearchModel*) {});
  batch.search_version = "clip-test";
  batch.face_models = std::shared_ptr<FaceAnalyzer>(&faces, [](FaceAnalyzer*) {});
  batch.face_version = "faces-test";
  ResultStore store(pipeline, batch);
  ItemModels models;
  models.search_model = &search;
  models.face_models = &faces;
  std::vector<std::int64_t> ids;
  for (const index::AnalysisJob& job : scan->jobs) {
    WorkItem item = work_item_of_job(job, true, true, false);
    auto bytes = read_item_bytes(item.path, item.dup_key_asked, folder_file_opener(*library, item.folder_id));
    auto [id, outcome] = analyse_item(pipeline, item, std::move(bytes), models);
    EXPECT_GT(id, 0) << item.path;
    item.id = id;
    ids.push_back(id);
    store.store(item, id, std::move(outcome));
  }
  auto paired = config.links.pair_live_photos();
  EXPECT_TRUE(paired.ok() && *paired == 1) << "the clip was not paired with its still: the road fell short";
  user_actions_on_new_photo(*library, ids[0], pictures / "NEW" / "IMG_NEW.JPG", master / "2026");
  auto costs = recorder->costs();
  recorder.reset();

  {
    index::ConnectionGuard guard(*library);
    auto faces_placed = index::query_i64(guard.connection(),
                                         "SELECT count(*) FROM faces f JOIN photos p ON p.id = f.photo_id WHERE "
                                         "p.path LIKE '%IMG_NEW.JPG' AND f.person_id IS NOT NULL");
    EXPECT_TRUE(faces_placed.ok() && *faces_placed == 1) << "the new face was not placed: the road fell short";
  }
  return costs;
}

// The scan reads the rows below its folder once, whatever it finds: once a scan, not once an item.
bool runs_once_a_scan(const std::string& sql) {
  return sql ==
         "SELECT path, id, size, mtime, missing, reread FROM photos WHERE path >= ?1 AND path < ?2 ORDER BY path";
}

// Grown: more than twice the count over the small library and more than a few lookups' worth.
bool grew(std::int64_t small, std::int64_t large) { return large > 2 * small + 200; }

TEST(PerItemCost, NoStatementOnANewItemsRoadCostsMoreInALargerLibrary) {
  const auto small = road_costs(1000);
  const auto large = road_costs(50000);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  std::ostringstream grown;
  for (const auto& [sql, cost] : large) {
    if (runs_once_a_scan(sql)) continue;
    const auto found = small.find(sql);
    const StatementCost before = found == small.end() ? StatementCost{} : found->second;
    const auto bound = test_support::bounded_read_steps(sql);
    if (bound ? cost.vm_steps > *bound * std::max<std::int64_t>(cost.runs, 1)
              : grew(before.vm_steps, cost.vm_steps) || grew(before.full_scan_steps, cost.full_scan_steps))
      grown << "\n"
            << sql << "\n  runs " << before.runs << " -> " << cost.runs << ", steps " << before.vm_steps << " -> "
            << cost.vm_steps << ", full-scan steps " << before.full_scan_steps << " -> " << cost.full_scan_steps
            << "\n";
  }
  EXPECT_TRUE(grown.str().empty()) << "statements whose cost grows with the library:" << grown.str();
}

}  // namespace
}  // namespace moxel::analysis
