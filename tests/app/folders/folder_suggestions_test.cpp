// The folder suggestions over a made-up home folder: the standard places, the counts with their
// minimum, the home walk with its skip rules, the search's events and the cancelling of an older
// search, and the folder states with a probe that hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/folders/folder_states.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "support/bind_mount.hpp"
#include "support/eventually.hpp"
#include "support/hanging_mount.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void fill(const fs::path& folder, int photos, const char* extension = ".jpg") {
  fs::create_directories(folder);
  for (int i = 0; i < photos; ++i) std::ofstream(folder / ("f" + std::to_string(i) + extension)) << "x";
}

class RecordedEvents final : public EventSink {
 public:
  void emit(std::string_view name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(FolderSuggestionsTest, TheStandardPlacesThatExistComeInOrderWithWhatIncludesThem) {
  const test_support::TempFolder temp{"known-home"};
  const fs::path& home = temp.path();
  fs::create_directories(home / "Pictures" / "Camera Roll");
  fs::create_directories(home / "OneDrive" / "Documents");
  fs::create_directories(home / "Videos");
  platform::KnownFolders known;
  known.home = home.string();
  known.pictures = (home / "Pictures").string();
  known.videos = (home / "Videos").string();
  known.documents = (home / "Documents").string();  // missing: left out
  known.onedrive_roots = {(home / "OneDrive").string()};
  const auto list = known_photo_folders(known);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Pictures");
  EXPECT_EQ(list[1].name, "Videos");
  EXPECT_EQ(list[2].name, "Camera Roll");
  EXPECT_EQ(list[2].included_in, "Pictures");
  EXPECT_TRUE(list[2].ticked);
  EXPECT_EQ(list[3].name, "OneDrive Documents");
  EXPECT_FALSE(list[3].ticked);
  EXPECT_EQ(list[3].included_in, std::nullopt);

  // Pictures redirected into OneDrive: the first line wins, no "OneDrive Pictures".
  fs::create_directories(home / "OneDrive" / "Pictures");
  known.pictures = (home / "OneDrive" / "Pictures").string();
  const auto redirected = known_photo_folders(known);
  EXPECT_EQ(
      std::count_if(redirected.begin(), redirected.end(), [](const auto& s) { return s.name == "OneDrive Pictures"; }),
      0);
}

// The second offer leaves out what the first one named, by exact path text only.
TEST(FolderSuggestionsTest, SkipOfferedLeavesOutTheNamedPaths) {
  const std::vector<FolderSuggestion> list = {{"/home/a/Pictures", "Pictures"},
                                              {"/home/a/Videos", "Videos"},
                                              {"/home/a/Pictures/", "Pictures"},
                                              {"/home/a/Desktop", "Desktop"}};
  std::vector<std::string> left;
  for (const auto& s : skip_offered(list, {"/home/a/Pictures", "/home/a/desktop"})) left.push_back(s.path);
  EXPECT_EQ(left, (std::vector<std::string>{"/home/a/Videos", "/home/a/Pictures/", "/home/a/Desktop"}));
  EXPECT_EQ(skip_offered(list, {}).size(), 4u);
}

TEST(FolderSuggestionsTest, CountsNotesAndTheMinimum) {
  EXPECT_EQ(group_thousands(950), "950");
  EXPECT_EQ(group_thousands(12345), "12,345");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  const test_support::TempFolder temp{"counts"};
  const fs::path& root = temp.path();
  fill(root / "fifty", 50);
  fill(root / "fortynine", 49);
  fill(root / "fortynine", 5, ".txt");
  auto fifty = suggest_folder_if_enough((root / "fifty").string(), "Card", "USB", 10s, 50);
  ASSERT_TRUE(fifty.has_value());
  EXPECT_EQ(fifty->note, "about 50 photos and videos \u00b7 USB");
  EXPECT_EQ(suggest_folder_if_enough((root / "fortynine").string(), "Card", "", 10s, 50), std::nullopt);
  const MediaCount capped = count_media_files(root.string(), 10s, 60);
  EXPECT_EQ(capped.n, 60u);
  EXPECT_TRUE(capped.stopped_early);
}

// The count goes by the name alone, whatever its bytes (a FIFO named like a photo counts, as the
// library keeps a row for it, but is never opened), and never through a link.
TEST(FolderSuggestionsTest, CountsGoByNameAndNeverThroughLinks) {
  const test_support::TempFolder temp{"names"};
  const fs::path& root = temp.path();
  fill(root / "photos", 3);
  for (const char* name :
       {"\xff\xfe.jpg", "UPPER.JPG", "a\\b.mov", "clip.m4v", "._resource.jpg", "x.\xffjpg", ".jpg", "jpg", "notes.txt"})
    std::ofstream(root / name) << "x";
  fs::create_directory_symlink(root / "photos", root / "linked.jpg");
  fs::create_symlink(root / "UPPER.JPG", root / "link-to-photo.jpg");
  ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory_symlink(root, fs::path(root.string() + "-link"));
  for (const std::string& start : {root.string(), root.string() + "-link"}) {
    const MediaCount count = count_media_files(start, 10s, 100);
    EXPECT_EQ(count.n, 3u + 5u) << start;
    EXPECT_FALSE(count.stopped_early);
  }
  fs::remove(root.string() + "-link");
}

TEST(FolderSuggestionsTest, TheHomeWalkSkipsSystemHiddenAndOfferedFolders) {
  const test_support::TempFolder temp{"walk-home"};
  const fs::path& home = temp.path();
  fill(home / "Italy", 50);
  fill(home / "Few", 49);
  fill(home / "Years" / "2023", 30);  // together enough: the parent is offered, not entered
  fill(home / "Years" / "2024", 30);
  fill(home / "node_modules" / "pics", 60);
  fill(home / "target", 60);
  fill(home / "Target", 51);  // a tool names its folder in one case: this one is the user's
  fill(home / ".cache" / "thumbs", 60);
  fill(home / "Program Files (x86)", 60);
  fill(home / "PROGRAM FILES", 60);  // Windows' own folders are known in any case
  fill(home / "Pictures" / "Old", 60);
  fill(home / "MyMusic", 55);
  const std::vector<FolderSuggestion> existing{
      {(home / "Pictures").string(), "Pictures", FolderOrigin::Known, true, std::nullopt, std::nullopt}};
  std::vector<std::string> found;
  find_photo_folders_on_drive({home.string()}, existing, 10s, 50,
                              [&](const FolderSuggestion& s) { found.push_back(s.name + ": " + s.note.value_or("")); });
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Italy: 50 photos and videos", "MyMusic: 55 photos and videos",
                                             "Target: 51 photos and videos", "Years: 60 photos and videos"}));
}

// A standard place named through a link, or bound at a second place, is the folder it leads to: it
// is offered once, and a place inside it is included in it. Names that differ only in case are
// two folders.
TEST(FolderSuggestionsTest, AStandardPlaceUnderAnotherSpellingIsOfferedOnce) {
  const test_support::TempFolder temp{"known-spellings"};
  const fs::path& home = temp.path();
  fs::create_directories(home / "Pictures" / "Screenshots");
  fs::create_directories(home / "Pictures" / "Docs");
  fs::create_directories(home / "pictures");
  fs::create_directory_symlink(home / "Pictures", home / "Pics");
  fs::create_directories(home / "Camera");
  const test_support::BindMount bound(home / "Camera", home / "Bound");
  const auto places = [&](const fs::path& pictures, const fs::path& videos, const fs::path& documents,
                          const fs::path& desktop) {
    platform::KnownFolders known;
    known.home = home.string();
    known.pictures = pictures.string();
    known.videos = videos.string();
    known.documents = documents.string();
    known.desktop = desktop.string();
    return known;
  };
  const fs::path none = home / "none";
  struct Case {
    const char* what;
    platform::KnownFolders known;
    std::vector<std::string> offered;  // "name in what includes it"
  };
  std::vector<Case> cases = {
      {"a link to the pictures",
       places(home / "Pictures", home / "Pics", none, none),
       {"Pictures in -", "Screenshots in Pictures"}},
      {"the pictures named through a link",
       places(home / "Pics", home / "Pictures/", none, none),
       {"Pictures in -", "Screenshots in Pictures"}},
      {"a place inside a link to the pictures",
       places(home / "Pictures", none, home / "Pics" / "Docs", none),
       {"Pictures in -", "Screenshots in Pictures", "Documents in Pictures"}},
      {"names that differ only in case",
       places(home / "Pictures", home / "pictures", none, none),
       {"Pictures in -", "Videos in -", "Screenshots in Pictures"}},
  };
  if (bound.made())
    cases.push_back({"a folder bound at a second place",
                     places(home / "Pictures", home / "Camera", none, home / "Bound"),
                     {"Pictures in -", "Videos in -", "Screenshots in Pictures"}});
  for (const auto& c : cases) {
    std::vector<std::string> offered;
    for (const auto& s : known_photo_folders(c.known)) offered.push_back(s.name + " in " + s.included_in.value_or("-"));
    EXPECT_EQ(offered, c.offered) << c.what;
  }
}

// The home walk passes over a folder that is an offered place under another spelling (the place
// named through a link, or bound at a second place) and enters, without offering it, one that
// holds such a place. A place whose look does not answer in time is compared as text.
TEST(FolderSuggestionsTest, TheHomeWalkKnowsAnOfferedPlaceUnderAnotherSpelling) {
  const test_support::TempFolder temp{"walk-spellings"};
  const fs::path& home = temp.path();
  const test_support::TempFolder elsewhere{"walk-elsewhere"};
  const fs::path& away = elsewhere.path();
  fill(home / "Photos", 60);
  fill(home / "photos", 55);
  fill(home / "Trips" / "Rome", 60);
  fill(home / "Camera", 70);
  fs::create_directory_symlink(home / "Photos", away / "Photos-link");
  fs::create_directory_symlink(home / "Trips", away / "Trips-link");
  fs::create_directory_symlink(home / "Photos", away / "asleep");
  const test_support::BindMount bound(home / "Camera", away / "bound");

  // The look at one place is held until the test ends, as a share gone to sleep holds a stat.
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  const std::string asleep = (away / "asleep").string();
  index::FolderProbes looks([&](const std::string& path) {
    if (path == asleep) {
      std::unique_lock lock(mutex);
      opened.wait(lock, [&] { return open; });
    }
    return index::folder_identity_word(path);
  });
  const auto offer = [](const fs::path& path) {
    return FolderSuggestion{path.string(), "Offered", FolderOrigin::Known, true, std::nullopt, std::nullopt};
  };
  const auto walk = [&](const std::vector<FolderSuggestion>& existing) {
    std::vector<std::string> found;
    find_photo_folders_on_drive(
        {home.string()}, existing, 10s, 50, [&](const FolderSuggestion& s) { found.push_back(s.name); }, {}, looks);
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<FolderSuggestion> existing{offer(away / "Photos-link"), offer(away / "Trips-link" / "Rome")};
  if (bound.made()) existing.push_back(offer(away / "bound"));
  EXPECT_EQ(walk(existing),
            bound.made() ? std::vector<std::string>{"photos"} : (std::vector<std::string>{"Camera", "photos"}));
  EXPECT_EQ(walk({offer(asleep)}), (std::vector<std::string>{"Camera", "Photos", "Trips", "photos"}));
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  EXPECT_TRUE(test_support::eventually([&] { return looks.running() == 0; }));
}

TEST(FolderSuggestionsTest, ASearchCountsTheKnownFoldersFindsFurtherOnesAndEndsWithDone) {
  const test_support::TempFolder temp{"search-home"};
  const fs::path& home = temp.path();
  fill(home / "Pictures", 3);
  fill(home / "Camera" / "2024", 50);
  RecordedEvents events;
  FolderSearchInput input;
  input.known = {{(home / "Pictures").string(), "Pictures", FolderOrigin::Known, true, std::nullopt, std::nullopt}};
  input.home = home.string();
  FolderSearches searches;
  searches.run(input, FolderSearchLimits{}, events);
  const auto got = events.events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"suggestions-done", "null"}));
  std::vector<std::string> names;
  names.reserve(got.size());
  for (const auto& e : got) names.push_back(e.first);
  EXPECT_NE(std::find(names.begin(), names.end(), "suggestion-looking"), names.end());
  const std::string count = "{\"path\":\"" + (home / "Pictures").string() + "\",\"n\":3,\"capped\":false}";
  EXPECT_NE(std::find(got.begin(), got.end(), std::pair<std::string, std::string>{"suggestion-count", count}),
            got.end());
  int found = 0;
  for (const auto& e : got)
    if (e.first == "suggestion-found") {
      ++found;
      EXPECT_NE(e.second.find("\"name\":\"Camera\""), std::string::npos) << e.second;
    }
  EXPECT_EQ(found, 1);
}

TEST(FolderSuggestionsTest, ANewSearchSilencesTheOldOneWhoseDriveDoesNotAnswer) {
  auto first = std::make_shared<RecordedEvents>();
  FolderSearchInput slow;
  slow.drives = {{"/nonexistent-share-for-moxel-tests", std::nullopt, true}};
  FolderSearchLimits limits;
  limits.drive_retry_wait = 200ms;
  FolderSearches searches;
  searches.start(slow, first, limits);
  // The old search is on its drives when the new one starts.
  ASSERT_TRUE(test_support::eventually([&] { return !first->events().empty(); }));
  auto second = std::make_shared<RecordedEvents>();
  RecordedEvents& second_events = *second;
  searches.run(FolderSearchInput{}, limits, second_events);
  // The old search's job lets its events go when it ends: after that it can send nothing more.
  ASSERT_TRUE(test_support::eventually([&] { return first.use_count() == 1; }));
  for (const auto& e : first->events()) EXPECT_NE(e.first, "suggestions-done");
  EXPECT_EQ(second->events(), (std::vector<std::pair<std::string, std::string>>{{"suggestions-done", "null"}}));
}

TEST(FolderStatesTest, AHungProbeIsDisconnectedAtTheDeadlineAndNeverProbedTwice) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int hung_calls = 0;
  };
  auto gate = std::make_shared<Gate>();
  FolderProbes probes([gate](const std::string& path) -> std::string {
    if (path != "/hangs") return folder_state(path);
    std::unique_lock lock(gate->mutex);
    ++gate->hung_calls;
    gate->opened.wait(lock, [&] { return gate->open; });
    return "ok";
  });
  const test_support::TempFolder temp{"states"};
  const fs::path& here = temp.path();
  // Answered while the probe is still held at the gate, which opens only further down.
  EXPECT_EQ(probes.states({"/hangs", here.string(), (here / "gone").string(), "cloud://od/1/a.jpg"}, 300ms),
            (std::vector<std::string>{"disconnected", "ok", "missing", "ok"}));
  EXPECT_EQ(probes.states({"/hangs"}, 100ms), std::vector<std::string>{"disconnected"});
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->hung_calls, 1);
    gate->open = true;
  }
  gate->opened.notify_all();
  EXPECT_EQ(probes.states({"/hangs"}, 1000ms), std::vector<std::string>{"ok"});
}

// A real mount whose server never answers: the program's probes give it up at their wait, and a
// command about to touch it answers instead of hanging with it.
TEST(FolderStatesTest, AMountThatNeverAnswersIsDisconnectedAndRefusedForAdding) {
  const test_support::TempFolder temp{"states-asleep"};
  const fs::path folder = temp / "share";
  test_support::HangingMount asleep(folder);
  if (!asleep.mounted()) GTEST_SKIP() << asleep.why_not();
  // Both answers come while the mount still hangs: it is ended only after them.
  EXPECT_EQ(probed_folder_state(folder.string()), "disconnected");
  const auto refused = check_folder_answers((folder / "2024").string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::Invalid);
  EXPECT_EQ(refused.error().detail(), "Moxel can't reach " + (folder / "2024").string() +
                                          ": its drive or share does not answer. Check that it is connected.");
  asleep.end();
  EXPECT_TRUE(test_support::eventually([] { return folder_probes().running() == 0; }));
  EXPECT_TRUE(check_folder_answers(folder.string()).ok());
}

TEST(FolderStatesTest, RemovableDrivesAreTheVolumeOfTheirPaths) {
  EXPECT_EQ(volume_root_of("/media/me/CARD/DCIM/100"), "/media/me/CARD");
  EXPECT_EQ(volume_root_of("/run/media/me/USB"), "/run/media/me/USB");
  EXPECT_EQ(volume_root_of("/mnt/photos/2024"), "/mnt/photos");
  EXPECT_EQ(volume_root_of("/home/me/Pictures"), std::nullopt);
  EXPECT_EQ(folder_state("/media/nobody-here-moxel/CARD/DCIM"), "disconnected");
}

}  // namespace
}  // namespace moxel::app
