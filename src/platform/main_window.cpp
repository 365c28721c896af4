/*
 * Builds the GTK window that holds a menu bar above a web view, and keeps its helpers in step with
 * the window's life. The window can end in two ways: GTK destroys it and on_destroy reports that,
 * or the owner deletes the object and the destructor takes the widgets down without a report. A
 * null window_ marks the first case, and the accessors and raise() check it.
 */
#include "platform/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web_views.hpp"

namespace moxel::platform {

namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 800;
constexpr int kMinimumWidth = 700;
constexpr int kMinimumHeight = 500;

class WebKitWindow final : public MainWindow {
 public:
  WebKitWindow(const std::string& url, std::function<void()> on_closed,
               std::function<void(const std::string&)> on_menu_chosen)
      : on_closed_(std::move(on_closed)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Moxel");
    gtk_window_set_default_size(GTK_WINDOW(window_), kDefaultWidth, kDefaultHeight);
    // GDK reads only the fields named by the flag, here GDK_HINT_MIN_SIZE; the rest of the struct
    // stays zero.
    GdkGeometry limits{};
    limits.min_width = kMinimumWidth;
    limits.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* menu_bar = gtk_menu_bar_new();
    auto* view = static_cast<GtkWidget*>(new_web_view());
    gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WebKitWindow::on_destroy), this);
    close_on_page_request(view, window_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window_);
    // gtk_widget_show_all has just shown the menu bar with everything else, so it can be hidden
    // only after that call.
    gtk_widget_hide(menu_bar);
    gtk_widget_grab_focus(view);
    ops_ = make_gtk_window_ops(window_, menu_bar);
    menu_ = make_gtk_window_menu(menu_bar, std::move(on_menu_chosen));
  }

  // The helpers go first, while the widgets they were made from still exist. The handler is
  // disconnected before the destroy, or on_destroy would run on a half-destroyed object and call
  // on_closed_ for a close the user did not make. After an earlier close window_ is null and
  // nothing is left to destroy.
  ~WebKitWindow() override {
    menu_.reset();
    ops_.reset();
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void raise() override {
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  }

  WindowOps* ops() override { return window_ != nullptr ? ops_.get() : nullptr; }
  WindowMenu* menu() override { return window_ != nullptr ? menu_.get() : nullptr; }

 private:
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebKitWindow*>(self);
    // Cleared before anything else, so that code run from here on, on_closed_ included, finds the
    // window closed and the destructor does not destroy it again.
    window->window_ = nullptr;
    window->menu_.reset();  // its items still exist while the window is being destroyed
    window->ops_.reset();
    if (window->on_closed_) window->on_closed_();
  }

  GtkWidget* window_ = nullptr;
  std::unique_ptr<WindowOps> ops_;
  std::unique_ptr<WindowMenu> menu_;
  std::function<void()> on_closed_;
};

}  // namespace

// Unlike gtk_init, gtk_init_check returns FALSE when there is no display instead of ending the
// program.
bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

std::unique_ptr<MainWindow> open_main_window(const std::string& url, std::function<void()> on_closed,
                                             std::function<void(const std::string&)> on_menu_chosen) {
  return std::make_unique<WebKitWindow>(url, std::move(on_closed), std::move(on_menu_chosen));
}

}  // namespace moxel::platform
