#include "app/windows/window_menu_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/runtime/command_input.hpp"
#include "app/windows/window_commands.hpp"

namespace moxel::app {

using platform::MenuEntry;

namespace {

constexpr std::size_t kMostEntries = 2000;

core::CoreError bad(const std::string& what) {
  return core::CoreError::invalid("invalid args `menus` for command `set_window_menu`: " + what);
}

core::Result<MenuEntry> read_item(const nlohmann::json& item) {
  if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("text") ||
      !item["text"].is_string())
    return bad("an item needs a text id and text");
  MenuEntry entry;
  entry.id = item["id"].get<std::string>();
  entry.text = item["text"].get<std::string>();
  if (item.contains("enabled")) {
    if (!item["enabled"].is_boolean()) return bad("enabled must be true or false");
    entry.enabled = item["enabled"].get<bool>();
  }
  if (item.contains("shortcut") && !item["shortcut"].is_null()) {
    if (!item["shortcut"].is_string()) return bad("a shortcut must be text");
    entry.shortcut = item["shortcut"].get<std::string>();
  }
  if (item.contains("checked") && !item["checked"].is_null()) {
    if (!item["checked"].is_boolean()) return bad("checked must be true or false");
    entry.checked = item["checked"].get<bool>();
  }
  return entry;
}

}  // namespace

core::Result<platform::MenuBarModel> read_menu_bar_model(std::string_view arguments) {
  nlohmann::json document = nlohmann::json::parse(arguments, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return bad("the arguments are not a JSON object");
  if (!document.contains("menus") || !document["menus"].is_array()) return bad("a list of menus is needed");
  platform::MenuBarModel model;
  std::size_t count = 0;
  for (const auto& menu : document["menus"]) {
    if (!menu.is_object() || !menu.contains("title") || !menu["title"].is_string()) return bad("a menu needs a title");
    platform::MenuBarMenu out;
    out.title = menu["title"].get<std::string>();
    if (menu.contains("standard")) {
      if (!menu["standard"].is_array()) return bad("standard must be a list");
      for (const auto& standard : menu["standard"]) {
        if (standard == "cut") out.entries.push_back({.kind = MenuEntry::Kind::Cut, .text = "Cut"});
        else if (standard == "paste") out.entries.push_back({.kind = MenuEntry::Kind::Paste, .text = "Paste"});
        else return bad("the standard items are cut and paste");
      }
    }
    if (menu.contains("groups")) {
      if (!menu["groups"].is_array()) return bad("groups must be a list");
      for (const auto& group : menu["groups"]) {
        if (!group.is_array()) return bad("a group must be a list");
        if (group.empty()) continue;
        if (!out.entries.empty()) out.entries.push_back({.kind = MenuEntry::Kind::Separator});
        for (const auto& item : group) {
          MOXEL_ASSIGN_OR_RETURN(auto entry, read_item(item));
          out.entries.push_back(std::move(entry));
        }
      }
    }
    count += out.entries.size();
    if (count > kMostEntries) return bad("too many items");
    model.push_back(std::move(out));
  }
  return model;
}

CommandAnswer set_window_menu(const CommandCall& call, const std::function<platform::WindowMenu*()>& menu) {
  auto model = read_menu_bar_model(call.body);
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
