/*
 * Checks how a stored preset byte becomes a preset, a worker count, a name and a thread priority.
 * The table tests pass their inputs in and don't depend on the machine, while the fixture tests go
 * through the process-wide value that set_perf_preset stores. Tests that change a priority do so
 * in short-lived threads, because lowering a nice value again can need privileges the test process
 * lacks.
 */
#include "core/perf_presets.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <thread>

#include <gtest/gtest.h>

namespace moxel::core {
namespace {

// The preset is process-wide: every test leaves it at its start-up value.
class PerfPresetTest : public ::testing::Test {
 protected:
  void TearDown() override { set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Balanced)); }
};

// Positions must match the columns of Case::workers below, with Fastest last at index 4.
constexpr std::array kAllPresets = {PerfPreset::Gentle, PerfPreset::Light, PerfPreset::Balanced, PerfPreset::Quick,
                                    PerfPreset::Fastest};

TEST(PerfPresetWorkers, CountsForEachPresetAndProcessorCount) {
  struct Case {
    std::size_t processors;
    std::array<std::size_t, 5> workers;  // Gentle, Light, Balanced, Quick, Fastest
  };
  const Case cases[] = {
      {1, {1, 1, 1, 1, 1}}, {2, {1, 1, 1, 1, 1}}, {3, {1, 1, 1, 1, 1}},   {4, {1, 1, 2, 2, 2}},
      {6, {1, 1, 3, 4, 4}}, {8, {1, 2, 4, 5, 6}}, {16, {1, 2, 4, 8, 12}}, {32, {1, 2, 4, 8, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    for (std::size_t i = 0; i < kAllPresets.size(); ++i)
      EXPECT_EQ(workers_for_preset_on(kAllPresets[i], c.processors), c.workers[i]) << perf_preset_name(kAllPresets[i]);
    // The upper limit equals the Fastest column, so 8 processors give 6.
    EXPECT_EQ(max_workers_on(c.processors), c.workers[4]);
  }
}

TEST_F(PerfPresetTest, ThisMachineStaysWithinTheFastestCount) {
  ASSERT_GE(processor_count(), 1u);
  EXPECT_EQ(max_workers(), max_workers_on(processor_count()));
  for (PerfPreset preset : kAllPresets) {
    set_perf_preset(static_cast<std::uint8_t>(preset));
    EXPECT_GE(workers_for_preset(), 1u);
    EXPECT_LE(workers_for_preset(), max_workers());
  }
}

TEST_F(PerfPresetTest, StoredValuesAreClampedToFastest) {
  const std::pair<std::uint8_t, PerfPreset> cases[] = {
      {0, PerfPreset::Gentle},  {3, PerfPreset::Quick},     {4, PerfPreset::Fastest},
      {9, PerfPreset::Fastest}, {255, PerfPreset::Fastest},
  };
  for (auto [value, expected] : cases) {
    // A std::uint8_t would print as a character, hence the int.
    SCOPED_TRACE(int(value));
    EXPECT_EQ(set_perf_preset(value), expected);
    EXPECT_EQ(current_perf_preset(), expected);
  }
}

TEST(PerfPresetName, NamesEveryValue) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "Gentle"}, {1, "Light"}, {2, "Balanced"}, {3, "Quick"}, {4, "Fastest"}, {7, "Fastest"}, {255, "Fastest"},
  };
  for (auto [value, name] : cases) EXPECT_EQ(perf_preset_name(value), name) << int(value);
  EXPECT_EQ(perf_preset_name(PerfPreset::Quick), "Quick");
}

TEST(PerfPresetSetting, ParsesUnsignedByteWithOptionalPlus) {
  // Empty braces mean no value. 256 and the 20-digit number must fail rather than wrap into a
  // byte, and spaces are not trimmed.
  const std::pair<std::string_view, std::optional<std::uint8_t>> cases[] = {
      {"3", 3},     {"+3", 3},  {"0", 0},    {"007", 7},
      {"255", 255}, {"x", {}},  {"-1", {}},  {"256", {}},
      {"1000", {}}, {"", {}},   {"+", {}},   {"++3", {}},
      {" 3", {}},   {"3 ", {}}, {"3.0", {}}, {"99999999999999999999", {}},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(parse_perf_preset_setting(text), expected) << '"' << text << '"';
}

TEST_F(PerfPresetTest, StoredEffortSettingPicksThePreset) {
  EXPECT_EQ(set_perf_preset(*parse_perf_preset_setting("+3")), PerfPreset::Quick);
  // Parsing accepts any byte and leaves the preset range to the setter: 255 parses, then becomes
  // Fastest.
  EXPECT_EQ(set_perf_preset(*parse_perf_preset_setting("255")), PerfPreset::Fastest);
}

TEST(PerfPresetPriority, LevelOfEachPreset) {
  EXPECT_EQ(thread_priority_for_preset(PerfPreset::Gentle), ThreadPriority::Lowest);
  // Light and Balanced share a level, as do Quick and Fastest, so a switch within a pair needs no
  // request to the system.
  EXPECT_EQ(thread_priority_for_preset(PerfPreset::Light), ThreadPriority::BelowNormal);
  EXPECT_EQ(thread_priority_for_preset(PerfPreset::Balanced), ThreadPriority::BelowNormal);
  EXPECT_EQ(thread_priority_for_preset(PerfPreset::Quick), ThreadPriority::Normal);
  EXPECT_EQ(thread_priority_for_preset(PerfPreset::Fastest), ThreadPriority::Normal);
}

// On Linux a nice value belongs to a thread, and PRIO_PROCESS with a thread id reads just that
// one.
int thread_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Runs in a thread of its own: the nice values set there die with it.
TEST_F(PerfPresetTest, AsksTheSystemOnlyWhenTheLevelChanges) {
  std::array<bool, 5> asked{};
  int nice_before = 0, nice_after_light = 0;
  std::thread worker([&] {
    nice_before = thread_nice();
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Light));
    asked[0] = apply_preset_thread_priority();
    nice_after_light = thread_nice();
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Balanced));
    asked[1] = apply_preset_thread_priority();
    asked[2] = apply_preset_thread_priority();
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Quick));
    asked[3] = apply_preset_thread_priority();
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Fastest));
    asked[4] = apply_preset_thread_priority();
  });
  worker.join();
  // The level changes twice: to BelowNormal at Light and to Normal at Quick. True is expected at
  // Quick even though an unprivileged process may be refused the raise.
  EXPECT_EQ(asked, (std::array<bool, 5>{true, false, false, true, false}));
  // A process started above nice 10 may not be allowed down to 10, so the value is checked only
  // for starts at 10 or below.
  if (nice_before <= 10) {
    EXPECT_EQ(nice_after_light, 10);
  }
}

TEST_F(PerfPresetTest, GentleRunsAtTheLowestPriority) {
  int nice_after = 0;
  bool asked = false;
  std::thread worker([&] {
    set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Gentle));
    asked = apply_preset_thread_priority();
    nice_after = thread_nice();
  });
  worker.join();
  EXPECT_TRUE(asked);
  // 19 is the weakest nice value on Linux, so it can be reached from any start without privileges.
  EXPECT_EQ(nice_after, 19);
}

TEST_F(PerfPresetTest, EachThreadRemembersItsOwnLevel) {
  set_perf_preset(static_cast<std::uint8_t>(PerfPreset::Light));
  bool first = false, second = false;
  // The preset stays the same and the threads run one after the other; a level remembered
  // process-wide would make the second call return false.
  std::thread([&] { first = apply_preset_thread_priority(); }).join();
  std::thread([&] { second = apply_preset_thread_priority(); }).join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace moxel::core
