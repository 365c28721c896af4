#include "index/destination_look.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/shown_value.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace moxel::index {
namespace {

namespace fs = std::filesystem;

// What a place about to receive files is, found in one look: whether something is at the path
// itself (a link counts, followed or not) and the free room of the nearest folder there is.
TEST(DestinationLookTest, APlaceIsLookedAtOnce) {
  const test_support::TempFolder temp("destination-look");
  fs::create_directories(temp / "Out");
  std::ofstream(temp / "taken.zip") << "zip";
  fs::create_symlink(temp / "gone", temp / "dangling");
  struct Case {
    fs::path path;
    bool exists;
  };
  const Case cases[] = {
      {temp / "Out", true},
      {temp / "taken.zip", true},
      {temp / "dangling", true},
      {temp / "new" / "deeper", false},
      {temp / "taken.zip" / "x", false},
  };
  for (const auto& c : cases) {
    const auto facts = look_at_destination(c.path.string());
    ASSERT_TRUE(facts.ok()) << c.path;
    EXPECT_EQ(facts->exists, c.exists) << c.path;
    EXPECT_TRUE(facts->free_bytes) << c.path;
  }
  EXPECT_EQ(destination_facts_from_word("1 4096"), (DestinationFacts{true, 4096}));
  EXPECT_EQ(destination_facts_from_word("0 -"), (DestinationFacts{false, std::nullopt}));
  for (const char* word : {"", "disconnected", "2 5", "1 x", "1 5x", "1"})
    EXPECT_EQ(destination_facts_from_word(word), std::nullopt) << word;
}

// A place whose look does not answer by the wait gets the sentence of a folder that does not
// answer, and a second ask waits on the same look rather than start another.
TEST(DestinationLookTest, APlaceThatDoesNotAnswerGetsItsSentence) {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  FolderProbes probes([&](const std::string& path) {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
    return destination_facts_word(path);
  });
  const std::string asleep = "/mnt/share/Out";
  for (int ask = 0; ask < 2; ++ask) {
    const auto facts = look_at_destination(asleep, probes, std::chrono::milliseconds(20));
    ASSERT_FALSE(facts.ok());
    EXPECT_EQ(core::user_message(facts.error()),
              "Moxel can't reach " + core::shown_value(asleep) +
                  ": its drive or share does not answer. Check that it is connected.");
  }
  EXPECT_EQ(probes.running(), 1u);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  opened.notify_all();
  EXPECT_TRUE(test_support::eventually([&] { return probes.running() == 0; }));
}

}  // namespace
}  // namespace moxel::index
