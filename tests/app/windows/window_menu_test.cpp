// The native menu bar: the model the front end hands over, its hand-over command, the way a
// chosen entry comes back, and, on a virtual display, the main window's real GTK menu bar. The
// display part starts this binary again under xvfb-run; it is skipped without xvfb-run.
#include "app/windows/window_menu_commands.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/runtime/command_table.hpp"
#include "app/runtime/event_sink.hpp"
#include "platform/main_window.hpp"
#include "support/needs.hpp"
#include "window_test_support.hpp"
#include "support/virtual_display.hpp"

namespace moxel::app {
namespace {

using platform::MenuEntry;
using Kind = platform::MenuEntry::Kind;

// What the front end's registry sends for a File menu and an Edit menu.
constexpr char kModel[] = R"({"menus":[
  {"name":"File","title":"&File","standard":[],"groups":[
    [{"id":"file.addFolders","text":"Add folder…","enabled":true,"shortcut":"CmdOrCtrl+O"}],
    [],
    [{"id":"file.exit","text":"Exit","enabled":true}]]},
  {"name":"Edit","title":"&Edit","standard":["cut","paste"],"groups":[
    [{"id":"edit.undo","text":"Undo Hid 2 photos","enabled":true,"shortcut":"CmdOrCtrl+Z"},
     {"id":"edit.redo","text":"Redo","enabled":false,"shortcut":"CmdOrCtrl+Y"}]]},
  {"name":"View","title":"&View","standard":[],"groups":[
    [{"id":"view.showHidden","text":"Show hidden photos","enabled":true,"checked":false}]]}]})";

// The standard items come first, then a separator, then the groups with a separator between them.
// The empty group in File adds nothing: its three groups give two entries and one separator, not
// two separators in a row. Edit has five entries, with undo at index 3, which later tests rely on.
platform::MenuBarModel expected_model() {
  return {
      {"&File",
       {{.id = "file.addFolders", .text = "Add folder…", .shortcut = "CmdOrCtrl+O"},
        {.kind = Kind::Separator},
        {.id = "file.exit", .text = "Exit"}}},
      {"&Edit",
       {{.kind = Kind::Cut, .text = "Cut"},
        {.kind = Kind::Paste, .text = "Paste"},
        {.kind = Kind::Separator},
        {.id = "edit.undo", .text = "Undo Hid 2 photos", .shortcut = "CmdOrCtrl+Z"},
        {.id = "edit.redo", .text = "Redo", .shortcut = "CmdOrCtrl+Y", .enabled = false}}},
      {"&View", {{.id = "view.showHidden", .text = "Show hidden photos", .checked = false}}},
  };
}

class RecordedEvents final : public EventSink {
 public:
  // Name and payload are joined by one space, so a single string comparison covers both.
  void emit(std::string_view name, const std::string& payload) override {
    sent.push_back(std::string(name) + " " + payload);
  }
  std::vector<std::string> sent;
};

// The catalogue's `set_window_menu` in a run whose main window's menu bar is `menu`; a run without
// a window when there is none.
CommandBody set_window_menu_body(std::function<platform::WindowMenu*()> menu) {
  auto services = std::make_shared<Services>();
  // An empty function leaves the service out altogether. That is a different case from a function
  // that returns null, where the service is there but has no menu bar; both are tested.
  if (menu) {
    auto windows = std::make_shared<WindowService>();
    windows->menu_bar = std::move(menu);
    services->provide<WindowService>(windows);
  }
  // The body uses the captured services and ignores the ones it is called with. The captured
  // pointer also keeps them alive for as long as the body is held.
  return [services](const CommandCall& call, const Services&) {
    return dispatch::find_command("set_window_menu")->body(call, *services);
  };
}

// The empty `slot` is there because the body's signature asks for services. The window header is
// left out when no name is given, which makes the call one from the main window.
CommandAnswer call(const CommandBody& body, std::string arguments, const std::string& window = "") {
  Services slot;
  CommandCall c{"set_window_menu", std::move(arguments), {}};
  if (!window.empty()) c.headers["x-moxel-window"] = window;
  return body(c, slot);
}

TEST(WindowMenuTest, TheFrontEndsModelBecomesMenusWithSeparatorsAndStandardItems) {
  platform::RecordingWindowMenu menu(nullptr, [](const std::string&) {});
  auto body = set_window_menu_body([&menu]() -> platform::WindowMenu* { return &menu; });
  EXPECT_EQ(call(body, kModel).json, "true");
  EXPECT_EQ(menu.model(), expected_model());

  // Each text breaks one thing: the outer type, the type of `menus`, a missing title, an unknown
  // standard item, an entry without text, a flag that is not a boolean, a group that is not a
  // list, and the JSON itself.
  const char* refused[] = {
      "[]",
      R"({"menus":{}})",
      R"({"menus":[{"groups":[]}]})",
      R"({"menus":[{"title":"&File","standard":["copy"]}]})",
      R"({"menus":[{"title":"&File","groups":[[{"id":"a"}]]}]})",
      R"({"menus":[{"title":"&File","groups":[[{"id":"a","text":"A","enabled":"yes"}]]}]})",
      R"({"menus":[{"title":"&File","groups":[{"id":"a","text":"A"}]}]})",
      "not json",
  };
  for (const char* text : refused) {
    EXPECT_EQ(call(body, text).status, 400) << text;
    EXPECT_EQ(menu.model(), expected_model()) << text;
    // The single build is the one from the good model above; a refused model must not reach the
    // bar, not even to build the same menus again.
    EXPECT_EQ(menu.builds(), 1) << text;
  }
}

TEST(WindowMenuTest, HandedOverToTheMainWindowAndChosenBackAsAnEvent) {
  RecordedEvents events;
  // The callback refers to `events`, which is declared first so that it outlives the menu.
  platform::RecordingWindowMenu menu(
      nullptr, [&events](const std::string& id) { emit_event(events, kMenuChosenEvent, MenuChosen{id}); });
  auto body = set_window_menu_body([&menu]() -> platform::WindowMenu* { return &menu; });
  EXPECT_EQ(call(body, kModel).json, "true");
  EXPECT_EQ(menu.model(), expected_model());
  ASSERT_TRUE(menu.choose("edit.undo").ok());
  EXPECT_FALSE(menu.choose("edit.redo").ok());  // disabled
  EXPECT_FALSE(menu.choose("edit.nothing").ok());
  // Exactly one event for three choices: the disabled entry and the unknown id fail without
  // sending anything.
  EXPECT_EQ(events.sent, std::vector<std::string>{R"(menu-chosen {"id":"edit.undo"})"});

  // A new undo text changes the item in place; a new entry builds the bar again.
  std::string renamed = kModel;
  // 17 is the length of the text being replaced, so the quotes around it stay and the model
  // remains valid JSON.
  renamed.replace(renamed.find("Undo Hid 2 photos"), 17, "Undo Tagged 1 photo");
  EXPECT_EQ(call(body, renamed).json, "true");
  EXPECT_EQ(menu.builds(), 1);
  EXPECT_EQ(menu.model()[1].entries[3].text, "Undo Tagged 1 photo");
  std::string grown = kModel;
  // The search text has four leading spaces to find the empty group and not an empty `standard`
  // list. Adding 4 skips them, and the 3 characters `[],` give way to a group with one entry.
  grown.replace(grown.find("    [],") + 4, 3, R"([{"id":"file.rescan","text":"Rescan folders","enabled":true}],)");
  EXPECT_EQ(call(body, grown).json, "true");
  EXPECT_EQ(menu.builds(), 2);

  // The pop-out viewer has no menu bar, and a run without a window keeps the page's menus.
  EXPECT_EQ(call(body, kModel, "viewer").json, "false");
  EXPECT_EQ(call(set_window_menu_body({}), kModel).json, "false");
  EXPECT_EQ(call(set_window_menu_body([]() -> platform::WindowMenu* { return nullptr; }), kModel).json, "false");
  EXPECT_EQ(call(body, "[]").status, 400);
}

// The menus are the command's declared record: one it cannot read, or a model the window cannot
// show, is the argument error for `menus`, and the bar keeps the menus it had.
TEST(WindowMenuTest, MenusThatCannotBeShownAreTheArgumentErrorAndTheBarKeepsItsMenus) {
  platform::RecordingWindowMenu menu(nullptr, [](const std::string&) {});
  auto body = set_window_menu_body([&menu]() -> platform::WindowMenu* { return &menu; });
  ASSERT_EQ(call(body, kModel).json, "true");
  std::string many = R"({"menus":[{"title":"&File","groups":[[)";
  // The entries are well formed, with a comma before each one but the first, so that their number
  // is the reason for the refusal.
  for (int i = 0; i < 2001; ++i) many += std::string(i ? "," : "") + R"({"id":"a","text":"A"})";
  many += "]]}]}";
  // The answer is a JSON string, so the frame begins with its opening quote. Cases that state the
  // whole answer add the closing quote themselves.
  const std::string frame = "\"invalid args `menus` for command `set_window_menu`: ";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", frame + "command set_window_menu missing required key menus\""},
      {R"({"menus":[{"title":"&File","standard":["copy"]}]})",
       frame + "unknown variant `copy`, expected `cut` or `paste`\""},
      {many, frame + "too many items\""},
      {R"({"menus":[{"title":"&File","groups":[[{"id":"a"}]]}]})", frame},
      {R"({"menus":[{"groups":[]}]})", frame},
  };
  for (const auto& [arguments, answer] : cases) {
    const CommandAnswer refused = call(body, arguments);
    // The case with 2001 entries is some 44,000 characters long, so a failure message shows just
    // its beginning.
    EXPECT_EQ(refused.status, 400) << arguments.substr(0, 80);
    // A case that gives the bare frame pins the start of the answer and leaves the wording of the
    // reason open.
    if (answer == frame) EXPECT_TRUE(refused.json.starts_with(frame)) << refused.json;
    else EXPECT_EQ(refused.json, answer);
  }
  EXPECT_EQ(menu.model(), expected_model());
  EXPECT_EQ(menu.builds(), 1);
}

TEST(WindowMenuTest, ShortcutsInTheToolkitsForm) {
  // The plus sign both separates the parts and can be the key itself, as in `CmdOrCtrl++`. Letters
  // become lower case, function keys keep their form, and an unknown modifier gives an empty text
  // instead of a shortcut without it.
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+O", "<Control>o"},
      {"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
      {"F11", "F11"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"Alt+F4", "<Alt>F4"},
      {"Hyper+X", ""},
      {"", ""},
  };
  for (const auto& [shortcut, gtk] : cases) EXPECT_EQ(platform::gtk_accelerator_of(shortcut), gtk) << shortcut;
}

// ---- on a virtual display ----

constexpr char kMenuInner[] = "MOXEL_WINDOW_MENU_INNER";

using window_tests::have;

using window_tests::pump;

// Searches depth first and stops at the first bar. The child list is a copy that the caller must
// free, while the widgets in it still belong to their container, so `g_list_free` runs on the
// found path too.
GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* at = children; at != nullptr && found == nullptr; at = at->next)
    found = find_menu_bar(GTK_WIDGET(at->data));
  g_list_free(children);
  return found;
}

// The returned pointers are borrowed: they stay good for as long as the container keeps those
// children.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* at = children; at != nullptr; at = at->next) out.push_back(GTK_WIDGET(at->data));
  g_list_free(children);
  return out;
}

// A failed ASSERT returns from this function, which must therefore be void, and so skips the
// closing line that the outer run looks for.
void drive_the_menu_bar() {
  ASSERT_TRUE(platform::open_display());
  // Declared before the window, whose callback writes to it.
  std::vector<std::string> chosen;
  auto main =
      platform::open_main_window("about:blank", nullptr, [&chosen](const std::string& id) { chosen.push_back(id); });
  pump(500);
  GtkWidget* bar = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr && bar == nullptr; at = at->next) bar = find_menu_bar(GTK_WIDGET(at->data));
  g_list_free(windows);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(bar)) << "no menu bar before the page hands one over";

  auto body = set_window_menu_body([&main] { return main->menu(); });
  EXPECT_EQ(call(body, kModel).json, "true");
  pump(500);
  EXPECT_TRUE(gtk_widget_get_mapped(bar));
  GtkAllocation area{};
  gtk_widget_get_allocation(bar, &area);
  // Being mapped does not prove that the bar was given any room in the window, so its height is
  // checked as well.
  EXPECT_GT(area.height, 10);
  const auto tops = children_of(bar);
  ASSERT_EQ(tops.size(), 3u);
  // GTK marks the access key with an underscore where the model has an ampersand.
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops[0])), "_File");
  GtkWidget* edit = gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[1]));
  const auto items = children_of(edit);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[3])), "Undo Hid 2 photos");
  EXPECT_FALSE(gtk_widget_get_sensitive(items[4]));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));

  // Choosing comes back by id; a new label is set on the same item.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
  pump(100);
  EXPECT_EQ(chosen, std::vector<std::string>{"edit.undo"});
  std::string renamed = kModel;
  renamed.replace(renamed.find("Undo Hid 2 photos"), 17, "Undo Tagged 1 photo");
  EXPECT_EQ(call(body, renamed).json, "true");
  pump(100);
  // The pointers must be equal: the label changed on the existing item. A rebuilt menu would hold
  // new widgets, and `items` would point to old ones.
  EXPECT_EQ(children_of(edit)[3], items[3]);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[3])), "Undo Tagged 1 photo");

  // Full screen hides it and leaving shows it again.
  ASSERT_TRUE(main->ops()->set_menu_bar_shown(false).ok());
  pump(100);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  ASSERT_TRUE(main->ops()->set_menu_bar_shown(true).ok());
  pump(100);
  EXPECT_TRUE(gtk_widget_get_visible(bar));
  // The window is closed before the closing line is printed, so a crash while closing also keeps
  // that line from the outer run.
  main.reset();
  std::printf("window menu: done\n");
}

TEST(WindowMenuTest, TheMainWindowGetsANativeMenuBarOnAVirtualDisplay) {
  // The variable is set by the command built below. Without this branch the inner run would start
  // yet another copy of itself.
  if (std::getenv(kMenuInner) != nullptr) {
    drive_the_menu_bar();
    return;
  }
  if (!have("xvfb-run")) MOXEL_SKIP_OUTSIDE_CI() << "xvfb-run is needed";
  // `readlink` writes no terminating zero, so one byte is kept back and the path is later built
  // from the returned length.
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // The filter must name this very test, or the inner run would not reach the branch above. The
  // quotes keep a path with spaces in one piece, and the error output is joined in because the
  // pipe carries standard output alone.
  const std::string command = std::string(kMenuInner) + "=1 " + moxel::testing::on_virtual_screen() + "'" +
                              std::string(self, n) +
                              "' --gtest_filter=WindowMenuTest.TheMainWindowGetsANativeMenuBarOnAVirtualDisplay 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  // Both texts are needed: the first shows that no ASSERT cut the drive short, the second that no
  // EXPECT failed on the way.
  EXPECT_NE(out.find("window menu: done"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
}  // namespace moxel::app
