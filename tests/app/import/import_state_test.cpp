#include "test_services.hpp"
#include "app/import/import_keep.hpp"
#include "app/import/import_state.hpp"
#include "app/import/import_tidy.hpp"
#include "app/import/open_sources.hpp"
#include "app/import/zip_extraction.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/dispatch/command_dispatch.hpp"
#include "library_test_state.hpp"
#include "index/imports/import_sources.hpp"
#include "index/library_folders.hpp"
#include "index/scan/folder_probes.hpp"
#include "index/scan/scan_records.hpp"
#include "support/bind_mount.hpp"
#include "support/fifos.hpp"
#include "support/hanging_mount.hpp"
#include "support/temp_folder.hpp"
#include "support/zips.hpp"
#include "test_event_sinks.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using test_events::WaitingSink;

class ImportStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = dispatch::library_test_state(dir);
    ASSERT_TRUE(state);
    // The data folder beside the test's sources, as the program's own is beside the user's photos.
    state->data_dir = dir / "data";
    fs::create_directories(state->data_dir / "thumbs");
    state->inbox_dir = dir / "inbox";
    state->thumbs_dir = dir / "thumbs";
    state->posters_dir = dir / "posters";
    fs::create_directories(state->inbox_dir);
    sink = std::make_shared<WaitingSink>();
    import = make_import_state(sink, nullptr);
    fs::create_directories(dir / "Photos");
    auto id = test_support::add_library_folder(*state->library, (dir / "Photos").string());
    ASSERT_TRUE(id.ok());
    library_id = *id;
  }
  // What the import is handed, as its commands hand it.
  ImportServices services() const { return {state->library, *state, *state}; }

  test_support::TempFolder folder{"import"};
  fs::path dir = folder.path();
  std::shared_ptr<TestServices> state;
  std::shared_ptr<ImportState> import;
  std::shared_ptr<WaitingSink> sink;
  std::int64_t library_id = 0;
};

TEST_F(ImportStateTest, OpeningRefusesTheLibraryFilesAndASecondImport) {
  auto library = import_open(services(), *import, (dir / "Photos").string(), std::nullopt);
  ASSERT_FALSE(library.ok());
  EXPECT_EQ(core::user_message(library.error()),
            (dir / "Photos").string() + " is already in your library. Look at it in Browse instead.");
  std::ofstream(dir / "file.jpg") << "x";
  auto file = import_open(services(), *import, (dir / "file.jpg").string(), std::nullopt);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), core::ErrorKind::NotFound);
  EXPECT_EQ(file.error().detail(), (dir / "file.jpg").string());

  fs::create_directories(dir / "card" / "DCIM");
  auto card = import_open(services(), *import, (dir / "card").string(), std::string("  "));
  ASSERT_TRUE(card.ok());
  auto done = sink->wait_for("import-scan-done");
  ASSERT_TRUE(done);
  EXPECT_NE(done->find(R"("error":null)"), std::string::npos) << *done;
  fs::create_directories(dir / "other");
  auto other = import_open(services(), *import, (dir / "other").string(), std::nullopt);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().detail(), "Another import is open. Keep or discard its photos first.");

  auto sources = import_sources(services(), *import);
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "card");
  EXPECT_FALSE((*sources)[0].scanning);
  EXPECT_FALSE((*sources)[0].inbox);
  EXPECT_EQ(import_discard(services(), *import, *card).error().detail(),
            "That is not in the Inbox, so Moxel will not delete it.");
  EXPECT_TRUE(import_close(services(), *import, *card).ok());
  EXPECT_TRUE(fs::exists(dir / "card" / "DCIM"));
}

// A source's row is made only from the folder as the checks make it: a path that is no existing
// folder (empty, gone, a file) is not found, a relative path is refused, and each spelling of one
// folder opens that folder under one row and one key.
TEST_F(ImportStateTest, TheOpenCommandStoresOnlyAFolderTheChecksMade) {
  fs::create_directories(dir / "card" / "sub");
  std::ofstream(dir / "file.jpg") << "x";
  Services slot;
  provide_state_services(slot, state);
  slot.provide<ImportState>(import);
  auto handler = dispatch::make_dispatch_handler(slot);
  const auto open = [&](const std::string& path) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler->handle(CommandCall{"import_open", nlohmann::json{{"path", path}}.dump(), {}}, respond));
    return future.get();
  };
  const std::string card = (dir / "card").string();
  const std::string relative = fs::relative(dir / "card", fs::current_path()).string();
  ASSERT_EQ(relative.front(), '.');
  struct Case {
    std::string path;
    std::string refusal;  // empty: opened
  };
  const std::string kNotFound =
      "Moxel couldn't find that folder or photo. It may have been moved or the drive "
      "disconnected.";
  const Case cases[] = {
      {relative, "Moxel needs the full path of the folder, starting with /, not \"" + relative + "\"."},
      {"", kNotFound},
      {"  ", kNotFound},
      {(dir / "nothere").string(), kNotFound},
      {(dir / "file.jpg").string(), kNotFound},
      {(dir / "file.jpg/").string(), kNotFound},
      {card + "/sub/..", ""},
      {card + "/", ""},
      {card, ""},
  };
  std::set<std::string> opened;
  for (const Case& c : cases) {
    const auto answer = open(c.path);
    if (c.refusal.empty()) {
      EXPECT_EQ(answer.status, 200) << c.path << " " << answer.json;
      opened.insert(answer.json);
    } else {
      EXPECT_EQ(answer.json, nlohmann::json(c.refusal).dump()) << c.path;
    }
  }
  EXPECT_EQ(opened.size(), 1u);
  index::ConnectionGuard guard(*state->library);
  auto rows = index::query_column<std::string>(guard.connection(),
                                               "SELECT source_key || ' ' || path FROM folders "
                                               "WHERE kind = 'source'");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, std::vector<std::string>{"folder:" + card + " " + card});
}

// The program's own data folder is no import source, nor a folder inside it or one that holds it,
// also when reached through a link or bound at a second place: its thumbnails would be offered as
// new photos.
TEST_F(ImportStateTest, OpeningRefusesTheDataFolderAndWhatOverlapsIt) {
  fs::create_directories(dir / "card" / "DCIM");
  fs::create_directory_symlink(state->data_dir, dir / "link-to-data");
  const std::string data = fs::canonical(state->data_dir).string();
  struct Case {
    fs::path folder;
    std::string outcome;
  };
  const test_support::TempFolder outside{"import-outside"};
  const test_support::BindMount data_bound(state->data_dir, outside / "bound-data");
  const test_support::BindMount around_bound(state->data_dir.parent_path(), outside / "bound-around");
  std::vector<Case> cases = {
      {state->data_dir,
       "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be opened as a "
       "source."},
      {dir / "link-to-data",
       "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it "
       "cannot be opened as a source."},
      {state->data_dir / "thumbs",
       "That folder is inside Moxel's own data folder, " + data + ", so it cannot be opened as a source."},
      {dir, "That folder holds Moxel's own data folder, " + data + ", so it cannot be opened as a source."},
      {"/", "That folder holds Moxel's own data folder, " + data + ", so it cannot be opened as a source."},
  };
  if (data_bound.made())
    cases.push_back({outside / "bound-data" / "thumbs", "That folder is inside Moxel's own data folder, " + data +
                                                            ", so it cannot be opened as a source."});
  if (around_bound.made())
    cases.push_back({outside / "bound-around",
                     "That folder holds Moxel's own data folder, " + data + ", so it cannot be opened as a source."});
  cases.push_back({dir / "card", "opened"});
  for (const auto& c : cases) {
    auto opened = import_open(services(), *import, c.folder.string(), std::nullopt);
    EXPECT_EQ(opened.ok() ? "opened" : core::user_message(opened.error()), c.outcome) << c.folder;
  }
  auto sources = import_sources(services(), *import);
  ASSERT_TRUE(sources.ok());
  EXPECT_EQ(sources->size(), 1u);
  ASSERT_TRUE(sink->wait_for("import-scan-done"));
}

// A source whose folder is gone is forgotten; one on a share that does not answer has not gone,
// and neither set-up nor the list of sources waits for it.
TEST_F(ImportStateTest, AVanishedSourceIsForgottenAndOneThatDoesNotAnswerIsKept) {
  fs::create_directories(dir / "gone");
  ASSERT_TRUE(
      index::add_source_folder(*state->library, *test_support::checked_source((dir / "gone").string()), "", "gone")
          .ok());
  fs::remove_all(dir / "gone");
  // Checked while it still answers, as it did when it was opened.
  const auto share = test_support::checked_source(dir / "share");
  ASSERT_TRUE(share.ok());
  test_support::HangingMount asleep(dir / "share");
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  ASSERT_TRUE(index::add_source_folder(*state->library, *share, "", "share").ok());

  // Both come back while the share still hangs: it is ended only after them.
  tidy_import_sources(services());
  auto sources = import_sources(services(), *import);
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  EXPECT_EQ((*sources)[0].label, "share");
  asleep.end();
}

TEST_F(ImportStateTest, KeepChecksItsArgumentsAndAdmitsOneAtATime) {
  index::run_flag_try_start(import->keep);
  auto busy =
      import_keep(services(), *import, KeepArgs{1, library_id, {}, {}, index::FilingLayout::Flat, KeepWhich::New});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().detail(), "Photos are already being imported. Wait for that import to end, or stop it.");
  index::run_flag_finish(import->keep);
  // A keep of no source still ends with its done event and frees the flag.
  ASSERT_TRUE(
      import_keep(services(), *import, KeepArgs{12345, library_id, {}, {}, index::FilingLayout::Flat, KeepWhich::New})
          .ok());
  auto done = sink->wait_for("import-done");
  ASSERT_TRUE(done);
  EXPECT_NE(done->find("That is not a source."), std::string::npos) << *done;
  EXPECT_FALSE(index::run_flag_busy(import->keep));
}

// Keeps every event, and holds the thread that sends a gated one until its gate opens, so that a
// job can be caught in the middle of its work.
class GatedSink final : public EventSink {
 public:
  explicit GatedSink(std::set<std::string> gated) : gated_(std::move(gated)) {}

  void emit(std::string_view name, const std::string& payload) override {
    std::unique_lock lock(mutex_);
    events_.emplace_back(name, payload);
    const std::string key(name);
    if (gated_.count(key)) {
      held_.insert(key);
      changed_.notify_all();
      changed_.wait(lock, [&] { return gated_.count(key) == 0; });
    }
    changed_.notify_all();
  }
  // True once a job is held at the gate of `name`.
  bool wait_held(const std::string& name) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return held_.count(name) > 0; });
  }
  void open(const std::string& name) {
    std::lock_guard lock(mutex_);
    gated_.erase(name);
    changed_.notify_all();
  }
  void open_all() {
    std::lock_guard lock(mutex_);
    gated_.clear();
    changed_.notify_all();
  }
  // The first event of that name whose payload holds `part`, waiting for it up to twenty seconds.
  std::optional<std::string> wait_for(const std::string& name, const std::string& part) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& [n, p] : events_)
        if (n == name && p.find(part) != std::string::npos) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  static constexpr std::chrono::seconds kPatience{20};
  std::mutex mutex_;  // guards events_, gated_ and held_
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::set<std::string> gated_;
  std::set<std::string> held_;
};

// The read of a source and the extraction of a zip each have a stop flag of their own: a stop
// meant for one never reaches the other, and a job that starts later neither clears a stop asked
// for another nor inherits it.
TEST_F(ImportStateTest, EachImportJobHasAStopOfItsOwn) {
  struct StopCase {
    const char* name;
    bool read_held;  // the source's read is caught mid-work before the step
    // The step, given the source to read; after it the held jobs go on.
    std::function<void(const ImportServices&, ImportState&, std::int64_t)> step;
    bool extraction_stopped;
    std::optional<int> photos_read;  // what the source's read stored, where it is looked at
    bool read_cut;                   // the read stops early, and says so
  };
  const StopCase cases[] = {
      {"close A while B extracts", true,
       [](const ImportServices& s, ImportState& i, std::int64_t a) { EXPECT_TRUE(import_close(s, i, a).ok()); }, false,
       std::nullopt, true},
      {"stop, then a new read starts", false,
       [](const ImportServices& s, ImportState& i, std::int64_t a) {
         import_stop(i);
         import_rescan(s, i, a);
       },
       true, 2, false},
      // A refused discard leaves the read as it was: it lists the whole source.
      {"discard during a read", true,
       [](const ImportServices& s, ImportState& i, std::int64_t a) {
         auto discarded = import_discard(s, i, a);
         ASSERT_FALSE(discarded.ok());
         EXPECT_EQ(discarded.error().detail(), "That is still being read; try again in a moment.");
       },
       false, 2, false},
  };
  int round = 0;
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = dir / ("case" + std::to_string(++round));
    fs::create_directories(here / "A");
    for (const char* name : {"a1.jpg", "a2.jpg"}) std::ofstream(here / "A" / name) << "not a picture";
    const fs::path zip = here / "B.zip";
    ASSERT_TRUE(test_support::make_zip(zip, "for i in range(3): z.writestr('b%d.jpg' % i, b'x' * 100)\n"));

    auto gated = std::make_shared<GatedSink>(std::set<std::string>{"import-extract", "import-scan"});
    import = make_import_state(gated, nullptr);
    auto open_sources = index::list_sources(*state->library);
    ASSERT_TRUE(open_sources.ok());
    for (const auto& source : *open_sources) ASSERT_TRUE(index::forget_source(*state->library, source.id).ok());

    auto b = import_zip_extract(services(), *import, zip.string());
    ASSERT_TRUE(b.ok()) << b.error().detail();
    ASSERT_TRUE(gated->wait_held("import-extract"));
    // The source read is a second one beside the zip, so that both jobs run at once.
    const std::string a_path = (here / "A").string();
    auto a = index::add_source_folder(*state->library, *test_support::checked_source(a_path), "folder:" + a_path, "A");
    ASSERT_TRUE(a.ok());
    const std::string of_a = "{\"source\":" + std::to_string(*a) + ",";
    if (c.read_held) {
      import_rescan(services(), *import, *a);
      ASSERT_TRUE(gated->wait_held("import-scan"));
      c.step(services(), *import, *a);
      gated->open_all();
    } else {
      gated->open("import-scan");
      c.step(services(), *import, *a);
      // The new read runs to its end while the extraction still waits at its gate.
      ASSERT_TRUE(gated->wait_for("import-scan-done", of_a));
      gated->open_all();
    }
    auto extracted = gated->wait_for("import-extract-done", "{\"source\":" + std::to_string(*b) + ",");
    ASSERT_TRUE(extracted);
    EXPECT_NE(extracted->find(c.extraction_stopped ? "\"stopped\":true" : "\"extracted\":3,"), std::string::npos)
        << *extracted;
    auto read = gated->wait_for("import-scan-done", of_a);
    ASSERT_TRUE(read);
    if (c.photos_read) {
      EXPECT_NE(read->find("\"photos\":" + std::to_string(*c.photos_read) + ","), std::string::npos) << *read;
    }
    EXPECT_NE(read->find(c.read_cut ? "\"warning\":\"The source was not read to its end" : "\"warning\":null"),
              std::string::npos)
        << *read;
    // The zip's own read follows its extraction; it ends before the next case begins.
    ASSERT_TRUE(gated->wait_for("import-scan-done", "{\"source\":" + std::to_string(*b) + ","));
  }
}

// Passes every event on, and runs `hook` on the extraction's own thread when one matches, so a
// test can cut an extraction off at a known entry.
class HookedSink final : public EventSink {
 public:
  explicit HookedSink(std::shared_ptr<WaitingSink> inner) : inner_(std::move(inner)) {}
  void emit(std::string_view name, const std::string& payload) override {
    if (name == hook_event && hook && payload.find(hook_text) != std::string::npos) std::exchange(hook, nullptr)();
    inner_->emit(name, payload);
  }
  std::string hook_event, hook_text;
  std::function<void()> hook;

 private:
  std::shared_ptr<WaitingSink> inner_;
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ImportStateTest, AZipWhoseExtractionWasCutOffIsTakenUpAgainWhenChosenAgain) {
  const fs::path zip = dir / "trip.zip";
  ASSERT_TRUE(test_support::make_zip(zip, "for i in range(10): z.writestr('IMG_%d.jpg' % i, os.urandom(300000))\n"));
  auto hooked = std::make_shared<HookedSink>(sink);
  hooked->hook_event = "import-extract";
  hooked->hook_text = "\"done\":5,";
  hooked->hook = [this] { import_stop(*import); };
  import = make_import_state(hooked, nullptr);

  auto first = import_zip_extract(services(), *import, zip.string());
  ASSERT_TRUE(first.ok()) << first.error().detail();
  auto cut = sink->wait_for_nth("import-extract-done", 1);
  ASSERT_TRUE(cut);
  EXPECT_NE(cut->find("\"stopped\":true"), std::string::npos) << *cut;
  ASSERT_TRUE(sink->wait_for_nth("import-scan-done", 1));
  // What a run killed mid-entry leaves beside the photos: a writer that is gone for good.
  {
    auto sources = index::list_sources(*state->library);
    ASSERT_TRUE(sources.ok() && sources->size() == 1u);
    std::ofstream(fs::path((*sources)[0].path) / ".moxel-extract-999999999-3.part") << "half an entry";
  }

  auto again = import_zip_extract(services(), *import, zip.string());
  ASSERT_TRUE(again.ok()) << again.error().detail();
  EXPECT_EQ(*again, *first);
  auto done = sink->wait_for_nth("import-extract-done", 2);
  ASSERT_TRUE(done) << "choosing the zip again did not go on with its extraction";
  EXPECT_NE(done->find("\"extracted\":10,"), std::string::npos) << *done;
  EXPECT_NE(done->find("\"stopped\":false"), std::string::npos) << *done;
  ASSERT_TRUE(sink->wait_for_nth("import-scan-done", 2));

  auto sources = index::list_sources(*state->library);
  ASSERT_TRUE(sources.ok());
  ASSERT_EQ(sources->size(), 1u);
  std::vector<std::string> expected;
  expected.reserve(10);
  for (int i = 0; i < 10; ++i) expected.push_back("IMG_" + std::to_string(i) + ".jpg");
  EXPECT_EQ(names_in((*sources)[0].path), expected);  // every photo once, and nothing of ours left beside them

  // Once whole, choosing it again only opens what is there.
  auto third = import_zip_extract(services(), *import, zip.string());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, *first);
  EXPECT_EQ(sink->count("import-extract-done"), 2u);
}

TEST_F(ImportStateTest, ACardsPhotosWithNamesThatAreNotTextAreNamedAndNeverReportedKept) {
  const fs::path card = dir / "card";
  fs::create_directories(card / "DCIM");
  for (const char* name : {"caf\xe9.jpg", "IMG\x80\x81.JPG", "IMG_0001.JPG"})
    std::ofstream(card / "DCIM" / name, std::ios::binary) << "photo bytes of " << name;
  auto source = import_open(services(), *import, card.string(), std::nullopt);
  ASSERT_TRUE(source.ok()) << source.error().detail();
  auto read = sink->wait_for("import-scan-done");
  ASSERT_TRUE(read);
  EXPECT_NE(read->find("2 photos or videos were left out because their names are not valid text"), std::string::npos)
      << *read;
  EXPECT_NE(read->find("caf\xEF\xBF\xBD.jpg"), std::string::npos) << *read;
  EXPECT_NE(read->find("IMG\xEF\xBF\xBD\xEF\xBF\xBD.JPG"), std::string::npos) << *read;

  ASSERT_TRUE(
      import_keep(services(), *import, KeepArgs{*source, library_id, {}, {}, index::FilingLayout::Flat, KeepWhich::New})
          .ok());
  auto kept = sink->wait_for("import-done");
  ASSERT_TRUE(kept);
  EXPECT_NE(kept->find("\"copied\":1,"), std::string::npos) << *kept;
  EXPECT_NE(kept->find("\"failed\":2,"), std::string::npos) << *kept;
  EXPECT_NE(kept->find("caf\xEF\xBF\xBD.jpg: not imported, its name is not valid text"), std::string::npos) << *kept;
  EXPECT_TRUE(fs::exists(card / "DCIM" / "caf\xe9.jpg"));
}

// A card photo swapped for a FIFO after the card was listed is a failure of its keep, which ends by
// itself and frees the way for the next; a FIFO chosen as a zip is refused at once.
TEST_F(ImportStateTest, AFifoOnTheCardOrAsTheZipIsRefusedAndTheImportEnds) {
  test_support::Fifos fifos;
  const fs::path card = dir / "Card";
  fs::create_directories(card / "DCIM");
  auto source =
      index::add_source_folder(*state->library, *test_support::checked_source(card.string()), "vol:test", "Card");
  ASSERT_TRUE(source.ok());
  for (const char* name : {"swapped.jpg", "kept.jpg"}) {
    const fs::path path = card / "DCIM" / name;
    std::ofstream(path, std::ios::binary) << "photo " << name;
    index::MediaFacts facts;
    facts.width = 10;
    facts.height = 10;
    ASSERT_TRUE(index::upsert_photo(*state->library, *source, path.string(),
                                    6 + static_cast<std::int64_t>(std::strlen(name)), 1000, facts, std::nullopt)
                    .ok());
  }
  fifos.make(card / "DCIM" / "swapped.jpg");

  for (std::size_t keep = 1; keep <= 2; ++keep) {
    SCOPED_TRACE(keep);
    ASSERT_TRUE(import_keep(services(), *import,
                            KeepArgs{*source, library_id, {}, {}, index::FilingLayout::Flat, KeepWhich::New})
                    .ok());
    auto done = sink->wait_for_nth("import-done", keep);
    ASSERT_TRUE(done);
    EXPECT_NE(done->find("\"failed\":1"), std::string::npos) << *done;
    EXPECT_NE(done->find("swapped.jpg"), std::string::npos) << *done;
    EXPECT_FALSE(index::run_flag_busy(import->keep));
  }
  EXPECT_TRUE(fs::exists(dir / "Photos" / "kept.jpg"));

  const fs::path zip = dir / "photos.zip";
  fifos.make(zip);
  auto look = fifos.answer_of([&] { return import_zip_look(services(), *import, zip.string()); });
  ASSERT_FALSE(look.ok());
  EXPECT_EQ(core::user_message(look.error()), "That file could not be read: Moxel cannot read this kind of file.");
}

}  // namespace
}  // namespace moxel::app
