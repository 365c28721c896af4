/*
 * Runs exports of photos to folders and zip files on real temporary folders and checks the
 * refusals, the report and the files left behind. The fixture makes a library with one folder, and
 * photo() puts a file there together with its database row, so a test can later change one without
 * the other. export_run answers a refusal in its Status, while an accepted export tells its end by
 * an export-done event, which finish() awaits before it reads the result from the shared
 * ExportState. Tests that wait for several exports clear the sink between them. Two tests call
 * run_export directly, holding the run flag themselves, to get the report without events.
 */
#include "test_services.hpp"
#include "app/export/export_job.hpp"
#include "support/library_folders.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>

#include "app/runtime/event_sink.hpp"
#include "core/shown_value.hpp"
#include "index/destination_look.hpp"
#include "index/library_folders.hpp"
#include "index/same_folder.hpp"
#include "library_test_state.hpp"
#include "support/bind_mount.hpp"
#include "support/eventually.hpp"
#include "support/hanging_mount.hpp"
#include "support/lost_library_files.hpp"
#include "support/fifos.hpp"
#include "support/made_once.hpp"
#include "support/needs.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_headers.hpp"
#include "test_event_sinks.hpp"
#include "test_files.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;

using test_events::WaitingSink;
using test_files::files_below;
using test_files::read_all;

// The last value asks for the list, so an export with these options holds moxel-list.csv beside
// the photos and its bytes count in the report. The two false values before it leave out private
// and hidden photos, which the estimate test relies on.
ExportChoices original_options(ExportLayout layout = ExportLayout::Flat) {
  return ExportChoices{ExportSize::Original, false, ExportNames::Keep, layout, false, false, true};
}

// The enum's value is the index into its table of JSON words, so the words must stand in the order
// of the enumerators. Tests that run both kinds use the word as the ending of the output name,
// which keeps the folder and the zip file apart.
std::string kind_name(ExportKind kind) { return std::string(json_variants(kind)[static_cast<std::size_t>(kind)]); }

class ExportJobTest : public ::testing::Test {
 protected:
  // The sink goes into state->events because the tests hand that member to export_run; finish()
  // then waits on the same object. A failed ASSERT here keeps the test body from running, so tests
  // may use folder_id and library without checking them.
  void SetUp() override {
    state = dispatch::library_test_state(dir);
    ASSERT_TRUE(state);
    sink = std::make_shared<WaitingSink>();
    state->events = sink;
    exports = std::make_shared<ExportState>();
    library = dir / "Photos";
    fs::create_directories(library / "trip");
    auto id = test_support::add_library_folder(*state->library, library.string());
    ASSERT_TRUE(id.ok());
    folder_id = *id;
  }
  // The file is written as well as the row, with the size taken from the bytes, so that both agree
  // until a test changes one of them. The parent folder must exist, since the stream makes none;
  // SetUp makes trip for this. Without `taken` the column is null, which means an undated photo.
  // The guard is held until the row id is read, so the id is that of this insert.
  std::int64_t photo(const std::string& relative, const std::string& bytes, std::optional<std::int64_t> taken = {}) {
    const fs::path path = library / relative;
    std::ofstream(path, std::ios::binary) << bytes;
    index::ConnectionGuard guard(*state->library);
    EXPECT_TRUE(
        guard
            ->execute("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (?1, ?2, ?3, 1, ?4, 0)",
                      {folder_id, path.string(), static_cast<std::int64_t>(bytes.size()), taken})
            .ok());
    return guard->last_insert_rowid();
  }
  // The wait comes first because there is no result to read until an export has ended. A missing
  // result becomes an empty ExportResult, so a failure is reported here and nothing reads an empty
  // optional; callers still have to check `report` before they use it.
  ExportResult finish() {
    auto done = sink->wait_for("export-done");
    EXPECT_TRUE(done);
    auto result = export_result(*exports);
    EXPECT_TRUE(result);
    return result.value_or(ExportResult{});
  }

  // The order of these members matters: dir is initialised from folder, which must be built before
  // it. Members are destroyed in reverse, so the temporary folder also outlives the state, the
  // exports and the sink that work in it.
  test_support::TempFolder folder{"export"};
  fs::path dir = folder.path(), library;
  std::shared_ptr<TestServices> state;
  std::shared_ptr<ExportState> exports;
  std::shared_ptr<WaitingSink> sink;
  std::int64_t folder_id = 0;
};

TEST_F(ExportJobTest, RefusalsComeInOrderAndWriteNothing) {
  const auto id = photo("a.jpg", "aaaa");
  const std::string out = (dir / "Out").string();
  // An empty sentence marks the row that must be accepted. Its place, Photos-old/x.zip, begins
  // with the same letters as the library folder Photos but is not inside it, so a test for a bare
  // text prefix would wrongly refuse it. The id 999 belongs to no photo and stands for a choice
  // that leaves nothing to export.
  const struct {
    ExportChoices opts;
    ExportTarget to;
    std::vector<std::int64_t> ids;
    std::string sentence;
  } cases[] = {
      {original_options(), {ExportKind::Folder, " \t "}, {id}, "Choose where to save the export."},
      {original_options(), {ExportKind::Folder, out}, {999}, "There is nothing to export."},
      {original_options(),
       {ExportKind::Folder, (library / "sub").string()},
       {id},
       "That place is inside your library folder " + library.string() + ". Choose a place outside your library."},
      {original_options(),
       {ExportKind::Zip, (library / "out.zip").string()},
       {id},
       "That place is inside your library folder " + library.string() + ". Choose a place outside your library."},
      {original_options(), {ExportKind::Zip, (dir / "Photos").string() + "-old/x.zip"}, {id}, ""},
  };
  for (const auto& c : cases) {
    auto status = export_run(*state->library, {state->tracker, state->events}, *exports, c.ids, c.opts, c.to);
    if (c.sentence.empty()) {
      EXPECT_TRUE(status.ok()) << c.to.path;
      // The accepted export has to end before the calls below, or they could be answered with "An
      // export is already running." instead of their own sentence.
      finish();
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.sentence;
    EXPECT_EQ(core::user_message(status.error()), c.sentence);
  }
  // The second row named this folder and was refused for having no photos, so the folder must not
  // have been made on the way to that answer.
  EXPECT_FALSE(fs::exists(out));

  // A zip name already taken, by a file or a folder, is refused.
  fs::create_directories(dir / "taken.zip");
  // The name is taken by a folder here, and the answer still speaks of a file.
  EXPECT_EQ(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                       {ExportKind::Zip, (dir / "taken.zip").string()})
                .error()
                .detail(),
            "A file with that name is already there. Type another name for the zip file.");
  // The folder the photos are in.
  {
    // Just the row is changed: neither the folder loose nor a photo in it exists on disk, so the
    // refusal has to follow from the path in the database. The block ends the guard before
    // export_run is given the same library.
    index::ConnectionGuard guard(*state->library);
    ASSERT_TRUE(guard->execute("UPDATE photos SET path = ?1", {(dir / "loose" / "a.jpg").string()}).ok());
  }
  EXPECT_EQ(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                       {ExportKind::Folder, (dir / "loose").string()})
                .error()
                .detail(),
            "That is the folder the photos are in. Choose another place.");
}

// On Linux a folder whose name differs from the library's only in case is another folder: an
// export may go there.
TEST_F(ExportJobTest, AFolderDifferingFromTheLibraryOnlyInCaseTakesAnExport) {
  // The library is Photos and the zip goes into photos, which does not exist yet, so the export
  // has to make it. A comparison that ignored case would take the place for one inside the
  // library.
  const auto id = photo("a.jpg", "aaaa");
  const fs::path zip = dir / "photos" / "x.zip";
  ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                         {ExportKind::Zip, zip.string()})
                  .ok());
  EXPECT_EQ(finish().error, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(zip));
}

// A place is the folder it leads to: the library folder or the photos' folder reached through a
// link or bound at a second place, a place still to be made below one of those, and a zip saved
// there are refused as the folder itself is. A folder named with other capitals is another folder.
TEST_F(ExportJobTest, APlaceUnderAnotherSpellingOfTheLibraryOrThePhotosFolderIsThatFolder) {
  const auto id = photo("a.jpg", "aaaa");
  fs::create_directories(dir / "loose");
  fs::create_directories(dir / "photos");
  fs::create_directory_symlink(library, dir / "link");
  fs::create_directory_symlink(dir / "loose", dir / "loose-link");
  // Binding a folder at a second place needs rights that the test may not have. The cases that go
  // through it are added below if the mount was made, and the links are tested either way.
  const test_support::BindMount bind(library, dir / "bound");
  const std::string in_library =
      "That place is inside your library folder " + library.string() + ". Choose a place outside your library.";
  struct Case {
    ExportTarget to;
    std::string sentence;
  };
  // The third place does not exist yet, so it can be recognised only through the part that does:
  // link leads to the library, and new/deeper would be made inside it. The last one goes loose,
  // back up, then through link, and ends at the library's own trip folder.
  std::vector<Case> cases = {
      {{ExportKind::Folder, (dir / "link").string()}, in_library},
      {{ExportKind::Folder, (dir / "link").string() + "/"}, in_library},
      {{ExportKind::Folder, (dir / "link" / "new" / "deeper").string()}, in_library},
      {{ExportKind::Zip, (dir / "link" / "out.zip").string()}, in_library},
      {{ExportKind::Folder, (dir / "loose" / ".." / "link" / "trip").string()}, in_library},
  };
  if (bind.made()) {
    cases.push_back({{ExportKind::Folder, (dir / "bound").string()}, in_library});
    cases.push_back({{ExportKind::Folder, (dir / "bound" / "trip").string()}, in_library});
  }
  for (const auto& c : cases) {
    auto status =
        export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(), c.to);
    ASSERT_FALSE(status.ok()) << c.to.path;
    EXPECT_EQ(core::user_message(status.error()), c.sentence) << c.to.path;
  }
  // Anything written through link would appear in the library itself, so the library is where a
  // refused export would have left its traces.
  EXPECT_FALSE(fs::exists(library / "new"));
  EXPECT_FALSE(fs::exists(library / "out.zip"));
  ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                         {ExportKind::Folder, (dir / "photos").string()})
                  .ok());
  EXPECT_EQ(finish().error, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir / "photos" / "a.jpg"));

  {
    // The photo's row now lies in loose, while the export is sent to loose-link. The two paths
    // differ as text and agree once the link is followed.
    index::ConnectionGuard guard(*state->library);
    ASSERT_TRUE(guard->execute("UPDATE photos SET path = ?1", {(dir / "loose" / "a.jpg").string()}).ok());
  }
  EXPECT_EQ(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                       {ExportKind::Folder, (dir / "loose-link").string()})
                .error()
                .detail(),
            "That is the folder the photos are in. Choose another place.");
}

// A place on a share that stopped answering holds no command: the export answers that the place
// does not answer and writes nothing, and the estimate answers its counts without the place's
// facts.
TEST_F(ExportJobTest, APlaceThatDoesNotAnswerIsRefusedRatherThanHoldTheCommand) {
  const auto id = photo("a.jpg", "aaaa");
  test_support::HangingMount asleep(dir / "share");
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  // Runs the call on a thread of its own, so that the test can stop waiting after 60 seconds.
  // Ending the mount is what frees a call that is still stuck: without it get() would block for
  // good, as would the destructor of a future made by std::async. The check is an EXPECT because
  // the lambda has to return the call's answer.
  const auto answered = [&](auto call) {
    auto answer = std::async(std::launch::async, call);
    const bool ready = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A call still held by the share is let go, so that the test ends either way.
    if (!ready) asleep.end();
    EXPECT_TRUE(ready) << "the call is held by the place that does not answer";
    return answer.get();
  };
  // A folder to be made on the share, a zip file on it and the top of the share itself: each needs
  // a look at the share before the export can be admitted.
  for (const ExportTarget& to : {ExportTarget{ExportKind::Folder, (asleep.folder() / "Out").string()},
                                 ExportTarget{ExportKind::Zip, (asleep.folder() / "out.zip").string()},
                                 ExportTarget{ExportKind::Folder, asleep.folder().string()}}) {
    SCOPED_TRACE(to.path);
    const core::Status status = answered([&] {
      return export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(), to);
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(core::user_message(status.error()),
              "Moxel can't reach " + core::shown_value(to.path) +
                  ": its drive or share does not answer. Check that it is connected.");
  }
  // Unlike the export, the estimate does not fail here. The count comes from the library, and
  // free_bytes stays empty to say that the place could not be asked.
  const auto estimate = answered([&] {
    return estimate_export(*state->library, {id}, parse_export_options(original_options()),
                           (asleep.folder() / "Out").string());
  });
  ASSERT_TRUE(estimate.ok());
  EXPECT_EQ(estimate->items, 1u);
  EXPECT_FALSE(estimate->free_bytes);
  EXPECT_FALSE(export_result(*exports));
  asleep.end();
  // A look at the share can still be waiting after the command that began it has answered. With
  // the mount gone such looks come to an end, and both counts must fall to zero so that none goes
  // on into another test.
  EXPECT_TRUE(test_support::eventually(
      [] { return index::destination_probes().running() == 0 && index::folder_identity_probes().running() == 0; }));
}

TEST_F(ExportJobTest, ASecondExportIsRefusedAndAFlagThatCouldNotRunIsFree) {
  const auto id = photo("a.jpg", "aaaa");
  // Taking the flag by hand makes an export count as running for exactly as long as the test
  // wants, with no race against the end of a real one.
  ASSERT_TRUE(index::run_flag_try_start(exports->run_flag));
  EXPECT_EQ(export_run(*state->library, {state->tracker, state->events}, *exports, {id}, original_options(),
                       {ExportKind::Folder, (dir / "Out").string()})
                .error()
                .detail(),
            "An export is already running.");
  // Giving the flag back makes no result: the refused export left none, and export_show therefore
  // has nothing to open.
  index::run_flag_finish(exports->run_flag);
  EXPECT_FALSE(export_result(*exports));
  EXPECT_EQ(export_show(PlatformFacilities{}, *exports).error().detail(), "There is no export to show.");
}

TEST_F(ExportJobTest, FolderExportCopiesFilesAndTheListAndKeepsWhatWasThere) {
  // 1'700'000'000 seconds is 14 November 2023, 22:13:20 UTC, which gives the folder
  // 2023/2023-11-14. The second photo has no date and goes to Undated, where a file of its name is
  // already waiting.
  const auto a = photo("trip/a.jpg", "first photo", 1'700'000'000);
  const auto b = photo("b.jpg", "second");
  const fs::path out = dir / "Out";
  fs::create_directories(out / "Undated");
  std::ofstream(out / "Undated" / "b.jpg") << "the user's own b";
  // The blanks around the path are there to be cut off: the report must name the folder without
  // them. The user's b.jpg has other bytes than the photo, so the photo is saved as b-1.jpg and
  // the user's file stays as it was.
  ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, {a, b},
                         original_options(ExportLayout::YearDate), {ExportKind::Folder, "  " + out.string() + " "})
                  .ok());
  ExportResult result = finish();
  ASSERT_TRUE(result.report);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.report->exported, 2u);
  EXPECT_EQ(result.report->skipped, 0u);
  EXPECT_EQ(result.report->output, out.string());
  EXPECT_EQ(files_below(out),
            (std::vector<std::string>{"2023/2023-11-14/a.jpg", "Undated/b-1.jpg", "Undated/b.jpg", "moxel-list.csv"}));
  EXPECT_EQ(read_all(out / "2023/2023-11-14/a.jpg"), "first photo");
  EXPECT_EQ(read_all(out / "Undated/b.jpg"), "the user's own b");
  EXPECT_EQ(read_all(out / "Undated/b-1.jpg"), "second");
  const std::string list = read_all(out / "moxel-list.csv");
  EXPECT_TRUE(list.starts_with("file,folder,taken,latitude,longitude,tags,people\r\n2023/2023-11-14/a.jpg,")) << list;
  // "first photo" has 11 bytes and "second" has 6; the list counts as well, so the figure is
  // everything this export wrote and leaves out the user's b.jpg.
  EXPECT_EQ(result.report->bytes, 11u + 6u + list.size());
  EXPECT_GE(sink->count("export-progress"), 1u);

  // Again into the same folder: identical files are found in place and count as exported.
  sink->clear();
  // The first photo is already in place with the same bytes, so no a-1.jpg is made and the photo
  // still counts as exported. The list is written again under a new name, which takes the folder
  // from 4 files to 5.
  ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, {a},
                         original_options(ExportLayout::YearDate), {ExportKind::Folder, out.string()})
                  .ok());
  result = finish();
  EXPECT_EQ(result.report->exported, 1u);
  EXPECT_EQ(files_below(out).size(), 5u);  // the second list file, numbered
  EXPECT_TRUE(fs::exists(out / "moxel-list (2).csv"));
}

TEST_F(ExportJobTest, UnreadableEntriesAreProblemsAndTheExportGoesOn) {
  std::vector<std::int64_t> ids;
  // Each file is written and then removed, so its row stays and the export learns of the loss when
  // it tries to read the photo. The one good photo comes after all 25, which shows that the export
  // goes on past them.
  for (int i = 0; i < 25; ++i) {
    ids.push_back(photo("gone" + std::to_string(i) + ".jpg", "x"));
    fs::remove(library / ("gone" + std::to_string(i) + ".jpg"));
  }
  ids.push_back(photo("kept.jpg", "kept"));
  for (const ExportKind kind : {ExportKind::Folder, ExportKind::Zip}) {
    sink->clear();
    const fs::path out = dir / (std::string("Out.") + kind_name(kind));
    ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, ids, original_options(),
                           {kind, out.string()})
                    .ok());
    ExportResult result = finish();
    ASSERT_TRUE(result.report);
    EXPECT_FALSE(result.report->failed) << *result.report->failed;
    EXPECT_EQ(result.report->exported, 1u);
    EXPECT_EQ(result.report->skipped, 25u);
    // The report lists no more than 20 problems, while `skipped` counts all 25. Use the counter
    // for the number of photos left out, not the length of the list.
    ASSERT_EQ(result.report->problems.size(), 20u);
    // The reason in the user's words, not the system's "No such file or directory (os error 2)".
    EXPECT_EQ(result.report->problems[0], "gone0.jpg: cannot read the original (the file is not there any more)");
  }
}

// A photo swapped for a FIFO after it was listed is a problem of its export, which ends by itself
// and frees the way for the next export.
TEST_F(ExportJobTest, APhotoSwappedForAFifoIsAProblemAndTheExportEnds) {
  test_support::Fifos fifos;
  // Both photos are ordinary files when their rows are made, and the swap comes afterwards.
  // Opening a FIFO for reading normally blocks until something opens it for writing, so an export
  // that opened it like a photo would never send export-done.
  const std::vector<std::int64_t> ids = {photo("swapped.jpg", "photo bytes"), photo("kept.jpg", "kept")};
  fifos.make(library / "swapped.jpg");
  for (const ExportKind kind : {ExportKind::Folder, ExportKind::Zip}) {
    SCOPED_TRACE(kind_name(kind));
    sink->clear();
    const fs::path out = dir / (std::string("Fifo.") + kind_name(kind));
    ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, ids, original_options(),
                           {kind, out.string()})
                    .ok());
    ExportResult result = finish();
    ASSERT_TRUE(result.report);
    EXPECT_FALSE(result.report->failed) << *result.report->failed;
    EXPECT_EQ(result.report->exported, 1u);
    EXPECT_EQ(result.report->skipped, 1u);
    ASSERT_EQ(result.report->problems.size(), 1u);
    EXPECT_TRUE(result.report->problems[0].starts_with("swapped.jpg: cannot read the original ("))
        << result.report->problems[0];
    // This is checked straight after export-done, without a wait, so the flag has to be free
    // before the event is sent. The second round of the loop needs it too.
    EXPECT_FALSE(index::run_flag_busy(exports->run_flag));
  }
}

// Only a file of the library is exported: one swapped for a link to a file elsewhere (or whose
// folder was swapped so), a FIFO or a deleted file is a problem of its entry, and no byte from
// outside the library reaches the export, as Python's zipfile reads the archive back.
TEST_F(ExportJobTest, OnlyFilesOfTheLibraryAreExported) {
  test_support::Fifos fifos;
  const auto cases = test_support::lost_library_files(library, dir, fifos);
  std::vector<std::int64_t> ids;
  ids.reserve(cases.size() + 1);
  for (const auto& c : cases) ids.push_back(photo(c.relative, "library bytes"));
  ids.push_back(photo("kept.jpg", "kept"));
  // The changes come after all the photos are written. A case may swap a whole folder for a link,
  // and a photo written after that would land outside the library.
  for (const auto& c : cases) c.change(library / c.relative);

  for (const ExportKind kind : {ExportKind::Folder, ExportKind::Zip}) {
    SCOPED_TRACE(kind_name(kind));
    sink->clear();
    const fs::path out = dir / (std::string("Only.") + kind_name(kind));
    ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, ids, original_options(),
                           {kind, out.string()})
                    .ok());
    ExportResult result = finish();
    ASSERT_TRUE(result.report);
    EXPECT_FALSE(result.report->failed) << *result.report->failed;
    EXPECT_EQ(result.report->exported, 1u);
    EXPECT_EQ(result.report->skipped, std::size(cases));
    // One problem for each case, in the order of the ids. This holds while there are no more than
    // 20 cases, the most problems a report lists.
    ASSERT_EQ(result.report->problems.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_NE(result.report->problems[i].find(": cannot read the original ("), std::string::npos)
          << result.report->problems[i];
    // Holds the names found in the export, with " outside" added to one whose bytes contain the
    // marker FROM-ELSEWHERE. The single comparison at the end therefore catches an extra file, a
    // missing one and foreign bytes alike.
    std::vector<std::string> held;
    if (kind == ExportKind::Folder) {
      for (const std::string& name : files_below(out))
        held.push_back(name + (read_all(out / name).find("FROM-ELSEWHERE") != std::string::npos ? " outside" : ""));
    } else {
      // Python prints one name on a line, with the same " outside" mark as the folder branch adds.
      // The path stands in single quotes for the shell, so it must not contain one itself. An
      // archive that Python cannot read ends it with an error, which pclose reports.
      const std::string command =
          "python3 -c \"import sys, zipfile\n"
          "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
          "    print(n + (' outside' if b'FROM-ELSEWHERE' in zipfile.ZipFile(sys.argv[1]).read(n) else ''))\" '" +
          out.string() + "'";
      FILE* pipe = ::popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      char line[512];
      while (std::fgets(line, sizeof line, pipe)) held.emplace_back(std::string(line).substr(0, std::strlen(line) - 1));
      EXPECT_EQ(::pclose(pipe), 0);
    }
    EXPECT_EQ(held, (std::vector<std::string>{"kept.jpg", "moxel-list.csv"}));
  }
}

TEST_F(ExportJobTest, StoppingAZipLeavesNothingAndAFolderKeepsWhatWasDone) {
  std::vector<std::int64_t> ids;
  ids.reserve(3);
  for (int i = 0; i < 3; ++i) ids.push_back(photo("p" + std::to_string(i) + ".jpg", "photo " + std::to_string(i)));
  for (const ExportKind kind : {ExportKind::Zip, ExportKind::Folder}) {
    sink->clear();
    const fs::path out = dir / (std::string("Stop.") + kind_name(kind));
    // A stop asked before the run is cleared when it is admitted; one asked while it runs holds.
    export_stop(*exports);
    // The flag is held because run_export is called directly and takes its stop signal from it.
    // The stop is set before the run begins, so neither kind copies a photo and `exported` is 0,
    // and the outcome does not depend on timing.
    ASSERT_TRUE(index::run_flag_try_start(exports->run_flag));
    export_stop(*exports);
    ExportProgressContext context{nullptr, nullptr, {}};
    index::ExportPlanOptions plan_opts;
    plan_opts.list_file = true;
    auto infos = index::export_photo_info(*state->library, ids);
    ASSERT_TRUE(infos.ok());
    ExportReport report = run_export(index::plan_export(*infos, plan_opts), out, kind == ExportKind::Zip,
                                     exports->run_flag.stop, context);
    index::run_flag_finish(exports->run_flag);
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.exported, 0u);
    EXPECT_TRUE(files_below(out).empty());
    // The archive's folder is searched as well as the output, since a .part file left by an
    // unfinished export would lie beside the zip and not under its name.
    for (const auto& left : fs::directory_iterator(out.parent_path()))
      EXPECT_FALSE(left.path().extension() == ".part") << left.path();
  }
}

// A disk that fills while the copies run on several threads: the report counts every whole file
// the folder holds, those that other threads finished after the copy that failed among them.
TEST_F(ExportJobTest, AFolderExportThatFillsTheDiskCountsEveryWholeFileItWrote) {
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    MOXEL_SKIP_OUTSIDE_CI() << "a small file system needs the right to mount one (root, as CI runs the tests)";
  // Detaches the small disk however the test ends, a failed ASSERT included. As a local it goes
  // before the fixture's temporary folder, and MNT_DETACH lets the unmount succeed even while
  // something on it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  std::vector<std::int64_t> ids;
  std::map<std::string, std::string> originals;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    // 64 files of about 40'000 bytes need some 2.5 MB, and the disk has 1 MiB, so about 25 fit and
    // the rest cannot. The number in front keeps the contents apart where the letter repeats: p0
    // and p26 are both filled with 'a' but begin with 0 and 26.
    originals[name] = std::to_string(i) + std::string(40000, static_cast<char>('a' + i % 26));
    ids.push_back(photo(name, originals[name]));
  }
  ASSERT_TRUE(index::run_flag_try_start(exports->run_flag));
  ExportProgressContext context{nullptr, nullptr, {}};
  auto infos = index::export_photo_info(*state->library, ids);
  ASSERT_TRUE(infos.ok());
  const fs::path out = small / "out";
  // The plan's default options bring no list file, so everything in the folder should be a photo
  // from `originals`. The direct call returns the report itself, and the context carries neither
  // tracker nor sink.
  ExportReport report = run_export(index::plan_export(*infos, {}), out, false, exports->run_flag.stop, context);
  index::run_flag_finish(exports->run_flag);
  ASSERT_TRUE(report.failed);
  EXPECT_NE(report.failed->find("the disk is full"), std::string::npos) << *report.failed;
  std::size_t whole = 0;
  // A copy cut short by the full disk would show here, either as a name that is not in `originals`
  // or as bytes that differ. What passes is counted and must equal the report's own number.
  for (const auto& name : files_below(out)) {
    ASSERT_TRUE(originals.contains(name)) << name << " is no whole file of the export";
    EXPECT_EQ(read_all(out / name), originals[name]) << name;
    ++whole;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_EQ(report.exported, whole);
}

TEST_F(ExportJobTest, ZipExportHoldsTheFilesInPlanOrderWithTheListLast) {
  const auto a = photo("trip/a.jpg", "alpha");
  const auto b = photo("b.jpg", "beta");
  // The folder send does not exist, so the export has to make it. Afterwards out.zip must be all
  // it holds, with no working file left beside it.
  const fs::path zip = dir / "send" / "out.zip";
  ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, {a, b},
                         original_options(ExportLayout::Moxel), {ExportKind::Zip, zip.string()})
                  .ok());
  ExportResult result = finish();
  ASSERT_TRUE(result.report);
  EXPECT_FALSE(result.report->failed);
  EXPECT_EQ(result.report->output, zip.string());
  EXPECT_EQ(files_below(dir / "send"), std::vector<std::string>{"out.zip"});
  const std::string bytes = read_all(zip);
  // A zip file holds each name twice, before the entry's data and in the directory at the end. The
  // first match is the one before the data, so these positions give the order of the entries. The
  // search for b.jpg starts 10 bytes on, the length of "trip/a.jpg".
  const auto at_a = bytes.find("trip/a.jpg"), at_b = bytes.find("b.jpg", at_a + 10),
             at_list = bytes.find("moxel-list.csv");
  EXPECT_NE(at_a, std::string::npos);
  EXPECT_LT(at_a, at_b);
  EXPECT_LT(at_b, at_list);
  EXPECT_NE(bytes.find("alpha"), std::string::npos);
  EXPECT_EQ(result.report->exported, 2u);
}

TEST_F(ExportJobTest, EstimateCountsTheSetAndLooksAtTheDestination) {
  const auto a = photo("a.HEIC", "aaaa");
  const auto b = photo("b.heif", "bb");
  const auto c = photo("c.heics", "c");
  {
    index::ConnectionGuard guard(*state->library);
    // The first photo is both private and hidden, the second hidden, the third neither. The counts
    // below show that a photo that is both counts once, as private: private 1, hidden 1, and 1
    // item left to export.
    ASSERT_TRUE(guard->execute("UPDATE photos SET share = 3, hidden = 1 WHERE id = ?1", {a}).ok());
    ASSERT_TRUE(guard->execute("UPDATE photos SET hidden = 1 WHERE id = ?1", {b}).ok());
  }
  const auto options = parse_export_options(original_options());
  auto none = estimate_export(*state->library, {a, b, c}, options, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->items, 1u);
  EXPECT_EQ(none->left_out.private_count, 1u);
  EXPECT_EQ(none->left_out.hidden, 1u);
  EXPECT_EQ(none->private_in_set, 1u);
  EXPECT_EQ(none->hidden_in_set, 1u);
  // This is more than the single item to export, so the count also covers photos that the options
  // leave out.
  EXPECT_EQ(none->heic_in_set, 2u);
  EXPECT_FALSE(none->free_bytes);
  EXPECT_FALSE(none->dest_exists);
  // The place does not exist, yet its free space is known: it has to come from a folder above it
  // that does exist, here dir.
  auto there = estimate_export(*state->library, {c}, options, (dir / "not" / "yet").string());
  ASSERT_TRUE(there.ok());
  EXPECT_TRUE(there->free_bytes);
  EXPECT_FALSE(there->dest_exists);
  EXPECT_TRUE(estimate_export(*state->library, {c}, options, dir.string())->dest_exists);
}

TEST_F(ExportJobTest, ProgressEventsAreSpacedWhileTheTrackerSeesEveryCall) {
  // The last event is set one second back, so the first of the 50 calls may send at once. The
  // others follow too quickly and are held back, which leaves exactly one event.
  ExportProgressContext context{state->tracker, sink, std::chrono::steady_clock::now() - std::chrono::seconds(1)};
  for (std::uint64_t i = 0; i < 50; ++i) emit_export_progress(context, ExportProgress{i, 100, i, 100, "x.jpg"});
  EXPECT_EQ(sink->count("export-progress"), 1u);
  // A slash at the end does not make another folder. A backslash is an ordinary character in a
  // Linux name and must stay as it is.
  EXPECT_EQ(folder_compare_key("/media/Photos/2020/"), "/media/Photos/2020");
  EXPECT_EQ(folder_compare_key("/media/a\\b"), "/media/a\\b");
}

// Zip exports with entries too large for 32-bit fields, read back by programs nobody here wrote
// (7-Zip, unzip, Python's zipfile, bsdtar), their headers held to the format's ZIP64 rules. The
// sources are sparse and each archive is removed before the next is made, so the disk holds one
// archive at a time.
class ExportLargeZipTest : public ExportJobTest {
 protected:
  // A sparse file of `size` bytes with a marked head and tail, so that a misplaced byte shows.
  std::int64_t sparse_video(const std::string& name, std::uint64_t size) {
    const fs::path path = library / name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // Growing the file this way leaves a hole that reads as zeros and takes up almost no disk,
    // which is what makes sources of gigabytes possible here.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string head = "head of " + name, tail = "tail of " + name;
    EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // `size` must be at least the length of the tail, because the subtraction is unsigned and
    // would wrap round. The smallest file used has 500 bytes: "tail of small-a.jpg" has 19, so it
    // fills bytes 481 to 499.
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    index::ConnectionGuard guard(*state->library);
    EXPECT_TRUE(guard
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (?1, ?2, ?3, 1, 1)",
                              {folder_id, path.string(), static_cast<std::int64_t>(size)})
                    .ok());
    return guard->last_insert_rowid();
  }
  // Gigabytes take longer than the sink's patience: its wait, again, up to ten minutes in all.
  ExportResult finish_large() {
    std::optional<std::string> done;
    for (int wait = 0; wait < 30 && !done; ++wait) done = sink->wait_for("export-done");
    EXPECT_TRUE(done);
    // Without this the next archive's wait would find the old export-done and read a result before
    // its own export had ended.
    sink->clear();
    return export_result(*exports).value_or(ExportResult{});
  }
};

TEST_F(ExportLargeZipTest, ArchivesWithAndWithoutZip64AreReadByOtherZipPrograms) {
  for (const char* tool : {"7zz", "unzip", "bsdtar", "python3", "cmp"})
    if (!test_support::run_tool({"sh", "-c", std::string("command -v ") + tool}))
      MOXEL_SKIP_OUTSIDE_CI() << tool << " is needed";
  constexpr std::uint64_t kGiB = 1ull << 30;
  // The largest archive is written in full (its sources are sparse, the archive is not).
  std::error_code space_error;
  // fs::space has to be called before space_error is read, since the call is what sets it. If the
  // space cannot be told, the test runs anyway; it is skipped when the space is known to be too
  // small.
  if (fs::space(dir, space_error).available < 6 * kGiB && !space_error)
    GTEST_SKIP() << "the 4.5 GiB archive needs 6 GiB free beside the test";
  // 32-bit fields end just below 4 GiB. 3 GiB is 3'221'225'472, which fits them but not a signed
  // 32-bit number. 9 * kGiB / 2 is 4'831'838'208, which does not fit. The small photo after it
  // needs ZIP64 for its position in the archive, not for its size.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // in plan order
  } cases[] = {
      {"small files only: no ZIP64 anywhere", {{"small-a.jpg", 500}, {"small-b.jpg", 70'000}}},
      {"a video of 3 GiB, whose sizes fit 32 bits", {{"three.mov", 3 * kGiB}}},
      {"a video of 4.5 GiB, then a photo whose header, like the directory, lies past 4 GiB",
       {{"big.mov", 9 * kGiB / 2}, {"after.jpg", 5'000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int64_t> ids;
    std::uint64_t total = 0;
    for (const auto& [name, size] : c.files) {
      ids.push_back(sparse_video(name, size));
      total += size;
    }
    const fs::path zip = dir / "send" / "large.zip";
    ASSERT_TRUE(export_run(*state->library, {state->tracker, state->events}, *exports, ids, original_options(),
                           {ExportKind::Zip, zip.string()})
                    .ok());
    ExportResult result = finish_large();
    ASSERT_TRUE(result.report);
    ASSERT_FALSE(result.report->failed) << *result.report->failed;
    EXPECT_EQ(result.report->exported, c.files.size());

    std::vector<std::uint64_t> sizes;
    // testzip reads every entry and returns None when all checksums match. The names and sizes, in
    // the archive's order, must then equal the arguments after the path, so a wrong order, a wrong
    // size or an extra entry gives exit code 1.
    std::vector<std::string> listing = {"python3", "-c",
                                        "import sys, zipfile\n"
                                        "z = zipfile.ZipFile(sys.argv[1])\n"
                                        "bad = z.testzip()\n"
                                        "got = ['%s=%d' % (i.filename, i.file_size) for i in z.infolist()]\n"
                                        "sys.exit(0 if bad is None and got == sys.argv[2:] else 1)\n",
                                        zip.string()};
    for (const auto& [name, size] : c.files) {
      sizes.push_back(size);
      listing.push_back(name + "=" + std::to_string(size));
    }
    // The list's size is not known beforehand, so it is what remains of the reported bytes after
    // the sources, 70'500 in the first case. This works because the photos are exported as
    // originals, with their sizes unchanged.
    const std::uint64_t list_size = result.report->bytes - total;
    sizes.push_back(list_size);
    listing.push_back("moxel-list.csv=" + std::to_string(list_size));
    test_support::expect_zip64_where_needed(zip, sizes);

    // 7-Zip tells a header it refuses ("Headers Error") and still exits with 0.
    EXPECT_TRUE(test_support::run_tool(
        {"sh", "-c", "out=$(7zz t \"$1\") && ! printf '%s\\n' \"$out\" | grep -q -e Error -e Warning", "sh",
         zip.string()}))
        << "7-Zip";
    EXPECT_TRUE(test_support::run_tool({"unzip", "-tqq", zip.string()})) << "unzip";
    EXPECT_TRUE(test_support::run_tool(listing)) << "Python's zipfile";
    EXPECT_TRUE(test_support::run_tool({"bsdtar", "-tvf", zip.string()})) << "bsdtar";
    // Compares whole contents and not just checksums: bsdtar writes the entry to the pipe and cmp
    // reads it against the source. The shell returns the status of the last command, so the
    // verdict is that of cmp.
    for (const auto& [name, size] : c.files)
      EXPECT_TRUE(test_support::run_tool({"sh", "-c", "bsdtar -xOf \"$1\" \"$2\" | cmp -s - \"$3\"", "sh", zip.string(),
                                          name, (library / name).string()}))
          << "bsdtar's copy of " << name;

    // This saves disk space and is also needed for the next round, which uses the same zip name:
    // an export to a name already taken is refused.
    fs::remove(zip);
    for (const auto& [name, size] : c.files) fs::remove(library / name);
  }
}

}  // namespace
}  // namespace moxel::app
