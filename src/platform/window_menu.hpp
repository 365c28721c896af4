// The main window's native menu bar. The front end owns the entries (its command registry) and
// hands their model over; a chosen entry comes back by its id. The GTK form is a GtkMenuBar above
// the web view; shortcuts are shown beside the entries but stay the page's own, so a key is never
// handled twice and a text field keeps its Ctrl+Z. A recording stand-in keeps the model for tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "platform/standins.hpp"

namespace moxel::platform {

struct MenuEntry {
  enum class Kind { Item, Separator, Cut, Paste };
  Kind kind = Kind::Item;
  std::string id{};
  std::string text{};
  std::string shortcut{};  // in the native form: "CmdOrCtrl+Shift+Z", "F11"; empty for none
  bool enabled = true;
  std::optional<bool> checked{};  // a check item with its state
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

struct MenuBarMenu {
  std::string title;  // "&File": the letter after "&" is the access key
  std::vector<MenuEntry> entries;
  friend bool operator==(const MenuBarMenu&, const MenuBarMenu&) = default;
};

using MenuBarModel = std::vector<MenuBarMenu>;

// Whether two models differ only in texts, enabled states and ticks: then the menu bar in place
// is changed item by item instead of being built again.
bool same_menu_structure(const MenuBarModel& a, const MenuBarModel& b);

// The GTK accelerator of a native shortcut ("CmdOrCtrl+Shift+Z" → "<Control><Shift>z"); empty
// when the text is not one.
std::string gtk_accelerator_of(const std::string& shortcut);

class WindowMenu {
 public:
  virtual ~WindowMenu() = default;
  // Builds the menu bar or updates the one in place. Event-loop thread only.
  virtual core::Status set_model(const MenuBarModel& model) = 0;
};

// The menu bar of a GTK window: `menu_bar` is its (empty) GtkMenuBar, as a void pointer so callers
// need no GTK header. `on_chosen` runs on the event-loop thread with the chosen entry's id; Cut and
// Paste go to the focused widget (the web view) and are not reported.
std::unique_ptr<WindowMenu> make_gtk_window_menu(void* menu_bar, std::function<void(const std::string&)> on_chosen);

// Keeps the last model, records each hand-over as facility "menu": "set" [the menu titles], and
// `choose` reports an entry as the toolkit would.
class RecordingWindowMenu final : public WindowMenu {
 public:
  RecordingWindowMenu(std::shared_ptr<StandinLog> log, std::function<void(const std::string&)> on_chosen)
      : log_(std::move(log)), on_chosen_(std::move(on_chosen)) {}
  core::Status set_model(const MenuBarModel& model) override;
  const MenuBarModel& model() const { return model_; }
#ifdef MOXEL_TEST_SEAMS
  // How many times the model was built anew rather than updated in place.
  int builds() const { return builds_; }
#endif
  // Fails for an id the menu bar does not hold, or holds disabled.
  core::Status choose(const std::string& id);

 private:
  std::shared_ptr<StandinLog> log_;
  std::function<void(const std::string&)> on_chosen_;
  MenuBarModel model_;
  int builds_ = 0;
};

}  // namespace moxel::platform
