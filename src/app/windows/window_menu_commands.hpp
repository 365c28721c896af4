// The main window's native menu bar, fed by the front end: `set_window_menu` hands over the menu
// model its command registry builds (the same entries its own menus show), and a chosen entry
// comes back as the event "menu-chosen" {"id"}, which the front end runs through the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/runtime/command_call.hpp"
#include "app/runtime/event_sink.hpp"
#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "platform/window_menu.hpp"

namespace moxel::app {

// The model's form as the front end sends it: {"menus": [{"title", "standard": ["cut", "paste"],
// "groups": [[{"id", "text", "enabled", "shortcut"?, "checked"?}]]}]}.
struct MenuItemForm {
  std::string id;
  std::string text;
  std::optional<bool> enabled;
  std::optional<std::string> shortcut;
  std::optional<bool> checked;

  static constexpr std::string_view json_name = "MenuItemForm";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = MenuItemForm;
    return std::tuple{core::json_field("id", &R::id), core::json_field("text", &R::text),
                      core::json_field("enabled", &R::enabled), core::json_field("shortcut", &R::shortcut),
                      core::json_field("checked", &R::checked)};
  }
};

// The desktop's own edit items a menu may start with.
enum class StandardItem : std::uint8_t { Cut, Paste };  // "cut", "paste"
std::span<const std::string_view> json_variants(StandardItem);

struct MenuForm {
  std::string title;
  std::optional<std::vector<StandardItem>> standard;
  std::optional<std::vector<std::vector<MenuItemForm>>> groups;

  static constexpr std::string_view json_name = "MenuForm";
  static constexpr bool json_sparse = true;
  static constexpr auto json_fields() {
    using R = MenuForm;
    return std::tuple{core::json_field("title", &R::title), core::json_field("standard", &R::standard),
                      core::json_field("groups", &R::groups)};
  }
};

struct MenuBarArgs {
  std::vector<MenuForm> menus;
  static constexpr auto json_fields() { return std::tuple{core::json_field("menus", &MenuBarArgs::menus)}; }
};

// The model of the front end's menus: the standard items first, then the groups with a separator
// between any two. A refusal says what is wrong with the menus.
core::Result<platform::MenuBarModel> menu_bar_model(const std::vector<MenuForm>& menus);

// A native menu entry was chosen: its id, which the front end runs through its registry.
struct MenuChosen {
  std::string id;
  static constexpr std::string_view json_name = "MenuChosen";
  static constexpr auto json_fields() { return std::tuple{core::json_field("id", &MenuChosen::id)}; }
};
inline constexpr EventKind<MenuChosen> kMenuChosenEvent{"menu-chosen"};

// The work of `set_window_menu`, called from the window of `call`, over the main window's menu bar
// (null without one): true when the window shows the model, false when there is no native menu bar
// and the page keeps its own.
CommandAnswer set_window_menu(const MenuBarArgs& args, const CommandCall& call,
                              const std::function<platform::WindowMenu*()>& menu);

}  // namespace moxel::app
