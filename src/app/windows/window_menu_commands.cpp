/*
 * Turns the menus sent by the page into the platform's menu bar model and installs it on the main
 * window. The command builds the model before it looks at the calling window, so an oversized one
 * is refused whichever window asks. Only then does it fetch the bar; a missing bar gives a plain
 * false, a failed build an error.
 */
#include "app/windows/window_menu_commands.hpp"

#include <array>

#include "app/runtime/command_input.hpp"
#include "app/windows/window_commands.hpp"

namespace moxel::app {

using platform::MenuEntry;

// The names stand in the order of the enumerators. The span points into a static array, so it
// stays valid after the return.
std::span<const std::string_view> json_variants(StandardItem) {
  static constexpr std::array<std::string_view, 2> kNames{"cut", "paste"};
  return kNames;
}

namespace {

constexpr std::size_t kMostEntries = 2000;

core::CoreError bad(const std::string& what) {
  return core::CoreError::invalid("invalid args `menus` for command `set_window_menu`: " + what);
}

MenuEntry entry_of(const MenuItemForm& item) {
  MenuEntry entry;
  entry.id = item.id;
  entry.text = item.text;
  entry.enabled = item.enabled.value_or(true);
  entry.shortcut = item.shortcut.value_or("");
  entry.checked = item.checked;
  return entry;
}

}  // namespace

core::Result<platform::MenuBarModel> menu_bar_model(const std::vector<MenuForm>& menus) {
  platform::MenuBarModel model;
  std::size_t count = 0;
  for (const MenuForm& menu : menus) {
    platform::MenuBarMenu out;
    out.title = menu.title;
    for (const StandardItem standard : menu.standard.value_or(std::vector<StandardItem>{})) {
      if (standard == StandardItem::Cut) out.entries.push_back({.kind = MenuEntry::Kind::Cut, .text = "Cut"});
      else out.entries.push_back({.kind = MenuEntry::Kind::Paste, .text = "Paste"});
    }
    for (const std::vector<MenuItemForm>& group : menu.groups.value_or(std::vector<std::vector<MenuItemForm>>{})) {
      if (group.empty()) continue;
      // Empty groups are skipped before this, so a menu neither starts with a separator nor gets
      // two in a row: cut and paste with the groups [] and [a] give Cut, Paste, separator, a.
      if (!out.entries.empty()) out.entries.push_back({.kind = MenuEntry::Kind::Separator});
      for (const MenuItemForm& item : group) out.entries.push_back(entry_of(item));
    }
    // Separators and standard items count too, and the limit covers all menus together; exactly
    // 2000 entries still pass.
    count += out.entries.size();
    if (count > kMostEntries) return bad("too many items");
    model.push_back(std::move(out));
  }
  return model;
}

CommandAnswer set_window_menu(const MenuBarArgs& args, const CommandCall& call,
                              const std::function<platform::WindowMenu*()>& menu) {
  auto model = menu_bar_model(args.menus);
  if (!model) return CommandAnswer::error(core::user_message(model.error()));
  // Only the main window has a menu bar; the pop-out viewer's page keeps none.
  platform::WindowMenu* bar = menu && calling_window_label(call) == "main" ? menu() : nullptr;
  if (bar == nullptr) return answer_value(false);
  if (auto set = bar->set_model(*model); !set.ok()) {
    // The window keeps the menu bar it had; the page learns why.
    return CommandAnswer::error("The menu bar could not be built: " + core::error_display(set.error()));
  }
  return answer_value(true);
}

}  // namespace moxel::app
