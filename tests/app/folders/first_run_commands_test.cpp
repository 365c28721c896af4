// The first run's folder commands through the dispatch handler, over a home folder of the test's
// own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_dispatch.hpp"
#include "handler_calls.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

// HOME and the user-dirs file point into the test's folder while it runs.
class FirstRunCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): no thread of the test runs
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can restore either state.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(home_ / ".config");
    // Download and desktop both point at the home folder itself, and the tests expect neither to
    // turn up among the suggestions.
    std::ofstream(home_ / ".config" / "user-dirs.dirs")
        << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\nXDG_DESKTOP_DIR=\"$HOME\"\n";
    test_support::set_environment("HOME", home_.c_str());
    test_support::set_environment("XDG_CONFIG_HOME", (home_ / ".config").c_str());
    // Made only after both variables point into the test's folder, so neither its making nor a
    // later call sees the real home. The slot is left as constructed: the commands tested here
    // must answer without a service being put in it.
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override {
    // The handler goes first, while the test's environment still holds.
    handler_.reset();
    for (const auto& [name, value] : saved_)
      test_support::set_environment(name.c_str(), value ? value->c_str() : nullptr);
  }
  static void fill(const fs::path& folder, int photos) {
    fs::create_directories(folder);
    for (int i = 0; i < photos; ++i) std::ofstream(folder / ("p" + std::to_string(i) + ".jpg")) << "x";
  }
  // Keeps the order of the answer, so the comparisons check the ranking of the suggestions as well
  // as which ones are there.
  std::vector<std::string> names_of(const std::string& answer) const {
    std::vector<std::string> names;
    for (const auto& suggestion : nlohmann::json::parse(answer)) names.push_back(suggestion["name"]);
    return names;
  }

  test_support::TempFolder temp_{"first-run-home"};
  // Initialised from temp_, which therefore has to be declared before it.
  fs::path home_ = temp_.path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(FirstRunCommandsTest, SuggestMoreAnswersTheKnownPlacesLessTheListedPaths) {
  fill(home_ / "Pictures", 40);
  fill(home_ / "Pictures" / "Camera Roll", 3);
  fs::create_directories(home_ / "Videos");
  fs::create_directories(home_ / "Documents");
  const std::string pictures = (home_ / "Pictures").string();
  const std::string roll = (home_ / "Pictures" / "Camera Roll").string();
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> answered;
  };
  // Listing Pictures removes that one entry and leaves Camera Roll, although it lies inside. In
  // the same way the home folder removes none of the places below it, and a trailing slash is
  // enough to make a path differ.
  const Case cases[] = {
      {{}, {"Pictures", "Videos", "Camera Roll", "Documents"}},
      {{pictures}, {"Videos", "Camera Roll", "Documents"}},
      {{pictures, roll, (home_ / "Videos").string()}, {"Documents"}},
      // Only an exact path leaves a place out.
      {{pictures + "/", home_.string()}, {"Pictures", "Videos", "Camera Roll", "Documents"}},
      {{pictures, roll, (home_ / "Videos").string(), (home_ / "Documents").string()}, {}},
  };
  for (const auto& c : cases) {
    // The status is asserted before the names are read, so a refused call shows its answer instead
    // of failing in the JSON parsing.
    const auto answer = command_testing::call(*handler_, "suggest_more", nlohmann::json{{"paths", c.listed}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.json;
    EXPECT_EQ(names_of(answer.json), c.answered) << nlohmann::json(c.listed).dump();
  }
  // The same four places in the same order as suggest_more gives for an empty list.
  EXPECT_EQ(names_of(command_testing::call(*handler_, "suggest_folders").json),
            (std::vector<std::string>{"Pictures", "Videos", "Camera Roll", "Documents"}));
  // Without a list nothing was offered yet.
  EXPECT_EQ(names_of(command_testing::call(*handler_, "suggest_more").json),
            (std::vector<std::string>{"Pictures", "Videos", "Camera Roll", "Documents"}));
}

}  // namespace
}  // namespace moxel::app::dispatch
