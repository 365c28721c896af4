// The main window's native menu bar, fed by the front end: `set_window_menu` hands over the menu
// model its command registry builds (the same entries its own menus show), and a chosen entry
// comes back as the event "menu-chosen" {"id"}, which the front end runs through the registry.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/runtime/command_call.hpp"
#include "core/core_error.hpp"
#include "platform/window_menu.hpp"

namespace moxel::app {

// The model of {"menus": [{"title", "standard": ["cut", "paste"], "groups": [[{"id", "text",
// "enabled", "shortcut"?, "checked"?}]]}]}: the standard items first, then the groups with a
// separator between any two.
core::Result<platform::MenuBarModel> read_menu_bar_model(std::string_view arguments);

// The payload of "menu-chosen".
std::string menu_chosen_payload(const std::string& id);

// The work of `set_window_menu` over the main window's menu bar (null without one): true when the
// window shows the model, false when there is no native menu bar and the page keeps its own.
CommandAnswer set_window_menu(const CommandCall& call, const std::function<platform::WindowMenu*()>& menu);

}  // namespace moxel::app
