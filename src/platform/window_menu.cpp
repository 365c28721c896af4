/*
 * Shows a menu model in a GTK menu bar and reports the entry the user chose; a recording variant
 * does the same without widgets. set_model compares the new model with the last one: where the
 * structure is the same it changes the existing items in place, otherwise it builds the bar anew.
 * Choices come back through on_activate, which sends cut and paste to the focused web view and
 * hands other ids to the callback. Both variants share same_menu_structure, so the recorder counts
 * a build where the GTK menu would make one.
 */
#include "platform/window_menu.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>

namespace moxel::platform {

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "&File" becomes GTK's "_File"; an underscore of the title itself is doubled so it stays one.
std::string mnemonic_title(const std::string& title) {
  // For example "Save_as && &Quit" becomes "Save__as & _Quit": the doubled ampersand is taken as
  // one literal character and skips both.
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '_') out += "__";
    else if (title[i] == '&' && i + 1 < title.size() && title[i + 1] == '&') out += title[++i];
    else if (title[i] == '&') out += '_';
    else out += title[i];
  }
  return out;
}

class GtkWindowMenu final : public WindowMenu {
 public:
  GtkWindowMenu(GtkWidget* bar, std::function<void(const std::string&)> on_chosen)
      : bar_(bar), on_chosen_(std::move(on_chosen)) {}

  // The items belong to the bar and may outlive this object, while their handlers carry a pointer
  // to it. The items must still exist at this point, since each one is reached to disconnect it.
  ~GtkWindowMenu() override { disconnect(); }

  core::Status set_model(const MenuBarModel& model) override {
    // built_ is needed for the first call: an empty model has the same structure as the initial
    // model_, yet nothing has been built.
    if (built_ && same_menu_structure(model_, model)) {
      update(model);
    } else {
      rebuild(model);
    }
    // Stored only now, because update compares the new model with the old one.
    model_ = model;
    gtk_widget_set_visible(bar_, model.empty() ? FALSE : TRUE);
    return {};
  }

 private:
  void disconnect() {
    for (auto& menu : items_)
      for (GtkWidget* item : menu)
        if (item != nullptr) g_signal_handlers_disconnect_by_data(item, this);
  }

  void rebuild(const MenuBarModel& model) {
    // Must come before items_ is cleared, as that is where the handlers' items are found.
    disconnect();
    items_.clear();
    // GTK hands out a list of its own, so destroying children during the walk does not disturb it;
    // g_list_free frees the list alone.
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar_));
    for (GList* at = children; at != nullptr; at = at->next) gtk_widget_destroy(GTK_WIDGET(at->data));
    g_list_free(children);
    for (const MenuBarMenu& menu : model) {
      GtkWidget* top = gtk_menu_item_new_with_mnemonic(mnemonic_title(menu.title).c_str());
      GtkWidget* list = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), list);
      std::vector<GtkWidget*> items;
      for (const MenuEntry& entry : menu.entries) {
        GtkWidget* item = make_item(entry);
        gtk_menu_shell_append(GTK_MENU_SHELL(list), item);
        // The null keeps the separator's place, so that items_[m][e] still belongs to entries[e]
        // when update walks both.
        items.push_back(entry.kind == MenuEntry::Kind::Separator ? nullptr : item);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(bar_), top);
      items_.push_back(std::move(items));
    }
    gtk_widget_show_all(bar_);
    built_ = true;
  }

  GtkWidget* make_item(const MenuEntry& entry) {
    if (entry.kind == MenuEntry::Kind::Separator) return gtk_separator_menu_item_new();
    // An entry with a checked value gets a check item even when that value is false; the kind of
    // widget cannot change later without a rebuild.
    GtkWidget* item = entry.checked ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                    : gtk_menu_item_new_with_label(entry.text.c_str());
    const std::string shortcut = entry.kind == MenuEntry::Kind::Cut     ? "CmdOrCtrl+X"
                                 : entry.kind == MenuEntry::Kind::Paste ? "CmdOrCtrl+V"
                                                                        : entry.shortcut;
    // Shown only: the page matches its own shortcuts, and an accelerator here would take the key
    // from a text field of the page.
    guint key = 0;
    GdkModifierType mods{};
    const std::string accelerator = gtk_accelerator_of(shortcut);
    if (!accelerator.empty()) gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    if (key != 0) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), key, mods);
    // Set before the handler is connected below, because setting a tick emits "activate" and would
    // look like a choice.
    if (entry.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked ? TRUE : FALSE);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    const char* id = entry.kind == MenuEntry::Kind::Cut     ? "standard.cut"
                     : entry.kind == MenuEntry::Kind::Paste ? "standard.paste"
                                                            : entry.id.c_str();
    // The item owns this copy and frees it with itself, so it does not depend on the entry, which
    // belongs to the caller's model.
    g_object_set_data_full(G_OBJECT(item), "moxel-menu-id", g_strdup(id), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(&GtkWindowMenu::on_activate), this);
    return item;
  }

  void update(const MenuBarModel& model) {
    // Changing a tick emits "activate" at once, so the flag must cover the whole loop for
    // on_activate to ignore it.
    updating_ = true;
    for (std::size_t m = 0; m < model.size(); ++m) {
      for (std::size_t e = 0; e < model[m].entries.size(); ++e) {
        const MenuEntry& now = model[m].entries[e];
        // The same indexes fit model_, model and items_ only because set_model has found the
        // structures equal.
        const MenuEntry& was = model_[m].entries[e];
        GtkWidget* item = items_[m][e];
        if (item == nullptr || now == was) continue;
        if (now.text != was.text) gtk_menu_item_set_label(GTK_MENU_ITEM(item), now.text.c_str());
        if (now.enabled != was.enabled) gtk_widget_set_sensitive(item, now.enabled ? TRUE : FALSE);
        if (now.checked && now.checked != was.checked)
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *now.checked ? TRUE : FALSE);
      }
    }
    updating_ = false;
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkWindowMenu*>(data);
    if (self->updating_) return;  // a tick set by an update, not by the user
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "moxel-menu-id"));
    if (id == nullptr) return;
    // A copy, because the callback may lead to a set_model that rebuilds the bar and frees the
    // item together with its id.
    const std::string chosen(id);
    // These two never reach on_chosen_. With the focus on anything but a web view they do nothing.
    if (chosen == "standard.cut" || chosen == "standard.paste") {
      GtkWidget* top = gtk_widget_get_toplevel(self->bar_);
      GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
      if (focus != nullptr && WEBKIT_IS_WEB_VIEW(focus))
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), chosen == "standard.cut"
                                                                            ? WEBKIT_EDITING_COMMAND_CUT
                                                                            : WEBKIT_EDITING_COMMAND_PASTE);
      return;
    }
    if (self->on_chosen_) self->on_chosen_(chosen);
  }

  GtkWidget* bar_;
  std::function<void(const std::string&)> on_chosen_;
  MenuBarModel model_;
  std::vector<std::vector<GtkWidget*>> items_;  // per menu and entry; null for a separator
  bool built_ = false;
  bool updating_ = false;
};

}  // namespace

bool same_menu_structure(const MenuBarModel& a, const MenuBarModel& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t m = 0; m < a.size(); ++m) {
    if (a[m].title != b[m].title || a[m].entries.size() != b[m].entries.size()) return false;
    for (std::size_t e = 0; e < a[m].entries.size(); ++e) {
      const MenuEntry& x = a[m].entries[e];
      const MenuEntry& y = b[m].entries[e];
      // Text and enabled are left out because update can change them in place. For checked only
      // its presence counts: false to true keeps the structure, none to false does not.
      if (x.kind != y.kind || x.id != y.id || x.shortcut != y.shortcut ||
          x.checked.has_value() != y.checked.has_value())
        return false;
    }
  }
  return true;
}

std::string gtk_accelerator_of(const std::string& shortcut) {
  if (shortcut.empty()) return {};
  std::string out;
  std::size_t at = 0;
  std::string key;
  while (true) {
    // The key itself may be "+" ("CmdOrCtrl++"), so the last piece is what follows the last
    // separator that has something before it.
    auto plus = shortcut.find('+', at);
    // In "CmdOrCtrl++" the first plus, at 9, ends the modifier; the second, at 10, is the last
    // character, so the key is "+" and the result "<Control>plus".
    if (plus == std::string::npos || plus + 1 == shortcut.size()) {
      key = shortcut.substr(at);
      break;
    }
    const std::string mod = lower(shortcut.substr(at, plus - at));
    if (mod == "cmdorctrl" || mod == "ctrl" || mod == "control" || mod == "commandorcontrol") out += "<Control>";
    else if (mod == "shift") out += "<Shift>";
    else if (mod == "alt") out += "<Alt>";
    else return {};
    at = plus + 1;
  }
  if (key.empty()) return {};
  // GTK knows these keys by name, not by character. A single letter is lowered, so "Ctrl+Shift+S"
  // gives "<Control><Shift>s"; a longer name such as "F5" passes unchanged.
  if (key == "+") key = "plus";
  else if (key == ",") key = "comma";
  else if (key == ".") key = "period";
  else if (key.size() == 1) key = lower(key);
  return out + key;
}

core::Status RecordingWindowMenu::set_model(const MenuBarModel& model) {
  // The first call counts as a build even for an empty model, which matches the initial model_. A
  // later change of text alone leaves the count as it was.
  if (!same_menu_structure(model_, model) || builds_ == 0) ++builds_;
  model_ = model;
  std::vector<std::string> titles;
  for (const auto& menu : model) titles.push_back(menu.title);
  if (log_) log_->record("menu", "set", std::move(titles));
  return {};
}

core::Status RecordingWindowMenu::choose(const std::string& id) {
  for (const auto& menu : model_)
    for (const auto& entry : menu.entries)
      if (entry.kind == MenuEntry::Kind::Item && entry.id == id) {
        if (!entry.enabled) return core::CoreError::invalid("The menu entry " + id + " is not enabled.");
        if (on_chosen_) on_chosen_(id);
        // Returns straight after the callback, which may set a new model and so invalidate the
        // entries being walked.
        return {};
      }
  return core::CoreError::invalid("The menu bar has no entry " + id + ".");
}

std::unique_ptr<WindowMenu> make_gtk_window_menu(void* menu_bar, std::function<void(const std::string&)> on_chosen) {
  // The cast is unchecked: menu_bar must point to a GtkWidget that is a menu bar. It is kept as a
  // plain pointer, without taking a reference.
  return std::make_unique<GtkWindowMenu>(static_cast<GtkWidget*>(menu_bar), std::move(on_chosen));
}

}  // namespace moxel::platform
