// Full screen on a chosen screen and back, the screen list, and the window-less answers, over a
// stand-in window that records what it was asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dispatch/command_catalogue.hpp"
#include "app/windows/window_commands.hpp"
#include "window_test_support.hpp"

namespace moxel::app {
namespace {

using platform::MonitorArea;
using platform::WindowPoint;
using platform::WindowSize;

// Two side-by-side monitors; the window sits on the first one unless a test moves it.
class StandinWindow final : public platform::WindowOps {
 public:
  // The second monitor starts at x 1920, where the first one ends, so a window's x alone tells
  // which of them it is on.
  std::vector<MonitorArea> screens{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  // An index into `screens`, which must stay below its size; empty stands for a system that names
  // no primary monitor.
  std::optional<std::size_t> primary = 0;
  WindowPoint at{100, 100};
  WindowSize size{1200, 800};
  bool maximized = false;
  bool full = false;
  bool menu_shown = true;
  bool monitors_fail = false;
  // The setters add to this list in call order and the getters leave no trace, so a test compares
  // exactly the changes that were asked for.
  std::vector<std::string> calls;

  core::Result<std::vector<MonitorArea>> monitors() override {
    if (monitors_fail) return core::CoreError::io("no monitors today");
    return screens;
  }
  core::Result<std::optional<MonitorArea>> primary_monitor() override {
    if (!primary) return std::optional<MonitorArea>();
    return std::optional<MonitorArea>(screens[*primary]);
  }
  core::Result<std::optional<MonitorArea>> current_monitor() override {
    // Each range includes its left edge and leaves out its right one: x 1919 is on the first
    // monitor and x 1920 on the second. y is not looked at, and an x such as -5000 falls through
    // to the empty answer.
    for (const MonitorArea& m : screens)
      if (at.x >= m.x && at.x < m.x + static_cast<std::int32_t>(m.width)) return std::optional<MonitorArea>(m);
    return std::optional<MonitorArea>();
  }
  core::Result<WindowPoint> outer_position() override { return at; }
  core::Result<bool> is_maximized() override { return maximized; }
  core::Result<WindowSize> inner_size() override { return size; }
  // Like the other setters, this records the request and also changes the state that the getters
  // give back, so a later step of a test sees the result of an earlier one.
  core::Status set_maximized(bool on) override {
    calls.push_back(on ? "maximize" : "unmaximize");
    maximized = on;
    return {};
  }
  core::Status set_outer_position(WindowPoint p) override {
    calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    at = p;
    return {};
  }
  core::Status set_inner_size(WindowSize s) override {
    calls.push_back("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    size = s;
    return {};
  }
  core::Status set_full_screen(bool on) override {
    calls.push_back(on ? "full" : "unfull");
    full = on;
    return {};
  }
  core::Result<bool> is_full_screen() override { return full; }
  core::Status set_menu_bar_shown(bool shown) override {
    calls.push_back(shown ? "menu" : "no menu");
    menu_shown = shown;
    return {};
  }
};

using Calls = std::vector<std::string>;

TEST(WindowCommandsTest, ScreensKeepTheSystemOrderAndMarkPrimaryAndCurrentByPosition) {
  StandinWindow window;
  window.primary = 1;
  window.at = {2000, 50};
  auto screens = collect_screens(window);
  ASSERT_TRUE(screens);
  ASSERT_EQ(screens->size(), 2u);
  EXPECT_EQ((*screens)[0].width, 1920u);
  EXPECT_FALSE((*screens)[0].primary);
  EXPECT_FALSE((*screens)[0].current);
  EXPECT_TRUE((*screens)[1].primary);
  EXPECT_TRUE((*screens)[1].current);

  // With neither a primary monitor nor one under the window, both marks must be false on both
  // screens, while the list itself is still given.
  window.primary.reset();
  window.at = {-5000, 0};  // on no monitor
  screens = collect_screens(window);
  ASSERT_TRUE(screens);
  EXPECT_FALSE((*screens)[0].primary || (*screens)[0].current || (*screens)[1].primary || (*screens)[1].current);

  window.monitors_fail = true;
  screens = collect_screens(window);
  ASSERT_FALSE(screens);
  EXPECT_EQ(screens.error().detail(), "no monitors today");
}

TEST(WindowCommandsTest, FullScreenMovesOnlyWhenAnotherScreenIsChosen) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> screen;
    Calls enter;
    bool stored;
  };
  // Screen 1 starts at 1920,0 and the window goes 80 in from that corner on both axes, which gives
  // 2000,80. A number past the end, here 2 for two screens, acts like no choice at all.
  const Case cases[] = {
      {"no screen", std::nullopt, {"full", "no menu"}, false},
      {"the screen it is on", 0, {"full", "no menu"}, false},
      {"a number beyond the list", 2, {"full", "no menu"}, false},
      {"the other screen", 1, {"unmaximize", "move 2000,80", "full", "no menu"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandinWindow window;
    SavedPlacement saved;
    ASSERT_TRUE(make_full_screen_on(window, c.screen, saved));
    EXPECT_EQ(window.calls, c.enter);
    EXPECT_EQ(!saved.empty(), c.stored);
    EXPECT_TRUE(window.full);
    EXPECT_FALSE(window.menu_shown);
    window.calls.clear();
    ASSERT_TRUE(restore_from_full_screen(window, saved));
    // The height is first set one pixel too large, 801, and then to the true 800, whether or not
    // the window was moved. The move back comes last and needs a stored placement.
    Calls leave{"menu", "unfull", "size 1200x801", "size 1200x800"};
    if (c.stored) leave.push_back("move 100,100");
    EXPECT_EQ(window.calls, leave);
    EXPECT_FALSE(window.full);
    EXPECT_TRUE(saved.empty());
  }
}

TEST(WindowCommandsTest, AMaximizedWindowComesBackMaximizedWhereItWasBeforeTheFirstMove) {
  StandinWindow window;
  window.maximized = true;
  window.at = {10, 20};
  SavedPlacement saved;
  ASSERT_TRUE(make_full_screen_on(window, 1, saved));
  // A second move while full screen keeps the first placement.
  ASSERT_TRUE(make_full_screen_on(window, 0, saved));
  // Screen 0 starts at 0, so x 80 shows that the second move took place, while `saved` must still
  // hold 10,20 and not 2000,80.
  EXPECT_EQ(window.at.x, 80);
  window.calls.clear();
  ASSERT_TRUE(restore_from_full_screen(window, saved));
  // Maximizing comes after the move, so that the window is back on its own screen before it fills
  // one.
  EXPECT_EQ(window.calls, (Calls{"menu", "unfull", "size 1200x801", "size 1200x800", "move 10,20", "maximize"}));
  EXPECT_TRUE(window.maximized);
}

TEST(WindowCommandsTest, AFailingMonitorListSkipsTheMoveOnly) {
  StandinWindow window;
  window.monitors_fail = true;
  SavedPlacement saved;
  // Without a list there is no position to work out for screen 1, so the call still succeeds and
  // has no move to undo.
  ASSERT_TRUE(make_full_screen_on(window, 1, saved));
  EXPECT_EQ(window.calls, (Calls{"full", "no menu"}));
  EXPECT_TRUE(saved.empty());
}

using window_tests::call;
using window_tests::window_command_bodies;

TEST(WindowCommandsTest, WithoutAWindowTheCommandsSaySoAndTheScreenListIsTheDisplays) {
  // An empty post function throws when it is called, so the answers below have to come without it.
  auto bodies = window_command_bodies(platform::make_windowless_app_windows(), nullptr);
  // The answers are JSON, so the plain text is expected inside quotes.
  const std::string no_window = "\"" + std::string(platform::kNoWindowText) + "\"";
  EXPECT_EQ(call(bodies, "enter_full_screen").json, no_window);
  EXPECT_EQ(call(bodies, "leave_full_screen").json, no_window);
  EXPECT_EQ(call(bodies, "open_viewer_window").json, no_window);
  // A negative screen number is refused before any window is looked for.
  EXPECT_NE(call(bodies, "enter_full_screen", R"({"screen":-1})").json.find("invalid args `screen`"),
            std::string::npos);
  // The list comes from the display even without a window, so its content is known here only when
  // no display is set.
  if (std::getenv("DISPLAY") == nullptr) {
    EXPECT_EQ(call(bodies, "list_screens").json, "[]");
  }
}

TEST(WindowCommandsTest, TheCallingWindowIsNamedByItsPage) {
  // A call without the window header counts as coming from the main window.
  EXPECT_EQ(calling_window_label(CommandCall{"list_screens", "{}", {}}), "main");
  EXPECT_EQ(calling_window_label(CommandCall{"list_screens", "{}", {{"x-moxel-window", "viewer"}}}), "viewer");
}

}  // namespace
}  // namespace moxel::app
