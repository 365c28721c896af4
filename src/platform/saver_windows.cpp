/*
 * Opens one GTK window per monitor, each holding a WebKit view on the same URL, and destroys those
 * still open when the object goes. A window that goes away earlier empties its slot in the list
 * and runs the callback. Windows closed by the destructor do not run it.
 */
#include "platform/saver_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

namespace moxel::platform {

namespace {

class GtkSaverWindows final : public SaverWindows {
 public:
  GtkSaverWindows(const std::string& url, std::function<void()> on_closed) : on_closed_(std::move(on_closed)) {
    GdkDisplay* display = gdk_display_get_default();
    const int monitors = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
    GdkScreen* screen = gdk_screen_get_default();
    // When no monitor is reported there is still one window, made full screen without a position
    // or a monitor number.
    for (int i = 0; i < std::max(monitors, 1); ++i) {
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window), "Moxel");
      // The order the saver window is made in: no frame, above the others, full screen on its
      // own monitor.
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
      if (monitors > 0) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        gtk_window_move(GTK_WINDOW(window), area.x, area.y);
        gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), screen, i);
      } else {
        gtk_window_fullscreen(GTK_WINDOW(window));
      }
      GtkWidget* view = webkit_web_view_new();
      gtk_container_add(GTK_CONTAINER(window), view);
      // The handler holds a raw pointer to this object, so it must be disconnected before the
      // object ends.
      g_signal_connect(window, "destroy", G_CALLBACK(&GtkSaverWindows::on_destroy), this);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
      gtk_widget_show_all(window);
      windows_.push_back(window);
    }
  }

  ~GtkSaverWindows() override {
    for (GtkWidget* window : windows_) {
      if (window == nullptr) continue;
      // Disconnected first: otherwise destroying the window would call back into an object that is
      // being torn down.
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
  }

  // Counts the windows opened; one that has gone since keeps its slot and is still counted.
  int count() const override { return static_cast<int>(windows_.size()); }

 private:
  static void on_destroy(GtkWidget* gone, gpointer self) {
    auto* saver = static_cast<GtkSaverWindows*>(self);
    // Taken by reference so that the slot itself is cleared, which keeps the destructor from
    // destroying the window again.
    for (GtkWidget*& window : saver->windows_) {
      if (window == gone) window = nullptr;
    }
    if (saver->on_closed_) saver->on_closed_();
  }

  std::vector<GtkWidget*> windows_;
  std::function<void()> on_closed_;
};

}  // namespace

std::unique_ptr<SaverWindows> open_saver_windows(const std::string& url, std::function<void()> on_closed) {
  return std::make_unique<GtkSaverWindows>(url, std::move(on_closed));
}

}  // namespace moxel::platform
