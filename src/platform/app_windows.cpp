/*
 * Drives GTK windows for the rest of the program and keeps a table of extra windows by label, each
 * showing the launch page in its own web view. Callers look a window up by label and get an
 * operations object that converts between the physical pixels they use and GTK's logical ones. The
 * main window is made elsewhere and reached through a callback, while extra windows are made here
 * and leave the table when they are destroyed. A second implementation serves runs without windows
 * and can still list monitors. An operations object borrows its window, so it has to go first.
 */
#include "platform/app_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macro would rename core::Status.
#undef Status
#endif

#include <map>

#include "platform/web_views.hpp"

namespace moxel::platform {

namespace {

core::CoreError shell_error(std::string text) { return core::CoreError::io(std::move(text)); }

// Multiplies by the monitor's own scale: at scale 2, a logical 1280x720 monitor at x = 1280 is
// reported as 2560x1440 at x = 2560.
MonitorArea area_of(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorArea{geometry.x * scale, geometry.y * scale, static_cast<std::uint32_t>(geometry.width * scale),
                     static_cast<std::uint32_t>(geometry.height * scale)};
}

std::vector<MonitorArea> monitors_of(GdkDisplay* display) {
  std::vector<MonitorArea> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(area_of(monitor));
  return out;
}

// GDK gives logical pixels; the commands speak physical ones.
void close_window(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

// The page's own window.close() ends its window.
void close_on_page_request(void* web_view, void* window) {
  // Destroying the window also fires its "destroy" handlers, which is how an extra window closed
  // by its page leaves the table.
  g_signal_connect(WEBKIT_WEB_VIEW(web_view), "close", G_CALLBACK(&close_window), window);
}

namespace {

// Borrows both widgets and owns neither; menu_bar may be null. Sizes held in the fields are
// logical pixels, and conversion happens only in the public methods.
class GtkWindowOps final : public WindowOps {
 public:
  GtkWindowOps(GtkWindow* window, GtkWidget* menu_bar) : window_(window), menu_bar_(menu_bar) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowOps::on_configure), this);
  }
  // Before the window goes.
  ~GtkWindowOps() override { g_signal_handlers_disconnect_by_data(window_, this); }

  core::Result<std::vector<MonitorArea>> monitors() override { return monitors_of(display()); }

  core::Result<std::optional<MonitorArea>> primary_monitor() override {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display());
    // An X server without a chosen primary output (Xvfb, a single screen) names none: its first
    // monitor is the primary one.
    if (monitor == nullptr && gdk_display_get_n_monitors(display()) > 0)
      monitor = gdk_display_get_monitor(display(), 0);
    // Having no monitor is an empty success, not an error.
    if (monitor == nullptr) return std::optional<MonitorArea>();
    return std::optional<MonitorArea>(area_of(monitor));
  }

  core::Result<std::optional<MonitorArea>> current_monitor() override {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window that is not realized yet has no native window to look up, which is an error; a
    // realized window on no known monitor gives an empty result.
    if (native == nullptr) return shell_error("The window is not on screen yet.");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display(), native);
    if (monitor == nullptr) return std::optional<MonitorArea>();
    return std::optional<MonitorArea>(area_of(monitor));
  }

  core::Result<WindowPoint> outer_position() override {
    gint x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = scale_factor();
    return WindowPoint{x * scale, y * scale};
  }

  core::Result<bool> is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }

  core::Result<WindowSize> inner_size() override {
    gint width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // A size asked for and not yet given by the X server is the size the window is about to have.
    if (requested_) {
      width = requested_->width;
      height = requested_->height;
    }
    const int scale = scale_factor();
    return WindowSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  }

  core::Status set_maximized(bool maximized) override {
    if (maximized) gtk_window_maximize(window_);
    else gtk_window_unmaximize(window_);
    return {};
  }

  core::Status set_outer_position(WindowPoint at) override {
    // Whole-number division rounds towards zero, so at scale 2 a requested x of 101 moves the
    // window to logical 50 and reads back as 100.
    const int scale = scale_factor();
    gtk_window_move(window_, at.x / scale, at.y / scale);
    return {};
  }

  core::Status set_inner_size(WindowSize size) override {
    const int scale = scale_factor();
    if (size.width == 0 || size.height == 0) return shell_error("A window cannot be made empty.");
    resize(static_cast<gint>(size.width) / scale, static_cast<gint>(size.height) / scale);
    return {};
  }

  core::Status set_full_screen(bool on) override {
    // Both directions ask the same question, so a window covered by hand is also put back by hand
    // as long as the answer stays the same.
    if (!window_manager_does_full_screen()) return on ? cover_monitor() : uncover_monitor();
    if (on) gtk_window_fullscreen(window_);
    else gtk_window_unfullscreen(window_);
    // Waits until the display server has processed the request; the window manager may still act
    // on it later.
    gdk_display_sync(display());
    return {};
  }

#ifdef MOXEL_TEST_SEAMS
  core::Result<bool> is_full_screen() override {
    // Covering by hand never sets GDK's full-screen state, so it has to be checked first.
    if (covering_) return true;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (native == nullptr) return false;
    return (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
#endif

  core::Status set_menu_bar_shown(bool shown) override {
    // A window without a menu bar accepts the call and does nothing, so callers need not tell the
    // windows apart.
    if (menu_bar_ == nullptr) return {};
    gtk_widget_set_visible(menu_bar_, shown ? TRUE : FALSE);
    gtk_widget_queue_draw(GTK_WIDGET(window_));
    return {};
  }

 private:
  GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(window_)); }
  // At least 1, because the setters divide by it.
  int scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  // Full screen is the window manager's to do; a bare X server (no manager, or one without the
  // full-screen state) would leave the request unanswered.
  bool window_manager_does_full_screen() const {
#ifdef GDK_WINDOWING_X11
    // Checked at run time, since a build with X11 support can also run on another display type;
    // there the window manager is taken to do full screen.
    if (GDK_IS_X11_DISPLAY(display())) {
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
      return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) !=
             FALSE;
    }
#endif
    return true;
  }

  // Without a manager the window itself is laid over its whole monitor and put back afterwards.
  core::Status cover_monitor() {
    // A second call must not save the position again: it would record the monitor's own area, and
    // the window could no longer return to its old place.
    if (covering_) return {};
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (native == nullptr) return shell_error("The window is not on screen yet.");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display(), native);
    if (monitor == nullptr) return shell_error("The window is on no screen.");
    // Read before the move and resize below, which change what these calls report. Everything here
    // is in logical pixels, so no scale is applied.
    GdkRectangle before{};
    gtk_window_get_position(window_, &before.x, &before.y);
    gtk_window_get_size(window_, &before.width, &before.height);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    gtk_window_move(window_, area.x, area.y);
    resize(area.width, area.height);
    gdk_display_sync(display());
    covering_ = before;
    return {};
  }

  core::Status uncover_monitor() {
    // Leaving full screen without having entered it succeeds and moves nothing.
    if (!covering_) return {};
    gtk_window_move(window_, covering_->x, covering_->y);
    resize(covering_->width, covering_->height);
    gdk_display_sync(display());
    covering_.reset();
    return {};
  }

  // The one place that resizes the window, so that inner_size can report the new size at once. A
  // direct gtk_window_resize elsewhere would let it return the old size until the server answers.
  void resize(gint width, gint height) {
    gtk_window_resize(window_, width, height);
    requested_ = GdkRectangle{0, 0, width, height};
  }

  // Any configure event clears the request, even one caused by a move; from then on GTK's own size
  // counts. Returning FALSE lets GTK's handling of the event continue.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    static_cast<GtkWindowOps*>(self)->requested_.reset();
    return FALSE;
  }

  GtkWindow* window_;
  GtkWidget* menu_bar_;
  std::optional<GdkRectangle> requested_;  // the last resize, until the window is configured
  std::optional<GdkRectangle> covering_;   // where the window was before it covered its monitor
};

// Has no windows to find or open, so lookups give null and opening fails with a fixed text.
class WindowlessAppWindows final : public AppWindows {
 public:
  WindowOps* window(std::string_view) override { return nullptr; }
  core::Status open_or_raise(const WindowSpec&) override { return shell_error(std::string(kNoWindowText)); }
  std::vector<MonitorArea> display_monitors() override {
    // A run without windows never started GTK; the display, when there is one, is asked once.
    GdkDisplay* display = nullptr;
    // gdk_init_check returns false when no display can be opened, where gdk_init would end the
    // program; the list is then empty.
    if (gdk_display_get_default() != nullptr || gdk_init_check(nullptr, nullptr)) display = gdk_display_get_default();
    if (display == nullptr) return {};
    return monitors_of(display);
  }
  std::vector<std::string> labels() override { return {}; }
};

// An extra window: a toplevel with one web view, removed from the table when the user closes it.
struct ExtraWindow {
  // Not owned through this pointer: GTK keeps a toplevel alive until it is destroyed.
  GtkWidget* window = nullptr;
  std::unique_ptr<WindowOps> ops;
};

class GtkAppWindows final : public AppWindows {
 public:
  GtkAppWindows(std::function<std::string()> launch_url, std::function<WindowOps*()> main_window)
      : launch_url_(std::move(launch_url)), main_window_(std::move(main_window)) {}

  ~GtkAppWindows() override {
    for (auto& [label, extra] : extras_) {
      // The order matters. The operations object disconnects from its window, so the window must
      // still exist. Then this object's handler is removed, because gtk_widget_destroy would
      // otherwise run on_destroy and erase the entry that the loop is standing on.
      extra.ops.reset();
      g_signal_handlers_disconnect_by_data(extra.window, this);
      gtk_widget_destroy(extra.window);
    }
  }

  // The pointer is borrowed and, for an extra window, dies with it, so look it up again rather
  // than keep it. Unknown labels and a closed main window give null.
  WindowOps* window(std::string_view label) override {
    if (label == "main") return main_window_ ? main_window_() : nullptr;
    auto it = extras_.find(std::string(label));
    return it == extras_.end() ? nullptr : it->second.ops.get();
  }

  core::Status open_or_raise(const WindowSpec& spec) override {
    if (spec.label == "main") {
      if (WindowOps* main = window("main"); main == nullptr) return shell_error("The main window is closed.");
      return {};
    }
    // A label has at most one window. An open one is brought forward with its page untouched, and
    // the new title, size and query are ignored.
    if (auto it = extras_.find(spec.label); it != extras_.end()) {
      gtk_widget_show(it->second.window);
      gtk_window_present(GTK_WINDOW(it->second.window));
      return {};
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return shell_error("The window \"" + spec.label + "\" could not be made.");
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    auto* view = static_cast<GtkWidget*>(new_web_view());
    gtk_container_add(GTK_CONTAINER(window), view);
    // The window carries its own copy of the label, freed along with it, so on_destroy can find
    // the table entry from the widget alone.
    g_object_set_data_full(G_OBJECT(window), "moxel-label", g_strdup(spec.label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkAppWindows::on_destroy), this);
    close_on_page_request(view, window);
    const std::string launch = launch_url_();
    // A launch address ending in "?a=1" with the query "b=2" ends in "?a=1&b=2"; without a "?" it
    // gains "?b=2".
    const std::string joiner = launch.find('?') == std::string::npos ? "?" : "&";
    const std::string url = spec.query.empty() ? launch : launch + joiner + spec.query;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_show_all(window);
    extras_[spec.label] = ExtraWindow{window, make_gtk_window_ops(window, nullptr)};
    return {};
  }

  std::vector<MonitorArea> display_monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr ? std::vector<MonitorArea>() : monitors_of(display);
  }

  // The main window comes first when it is open, then the extra ones in the map's alphabetical
  // order.
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    if (window("main") != nullptr) out.emplace_back("main");
    for (const auto& [label, extra] : extras_) out.push_back(label);
    return out;
  }

 private:
  // Runs while the window is being destroyed, when the widget is still valid; erasing the entry
  // deletes its operations object, which can therefore still disconnect its handler.
  static void on_destroy(GtkWidget* window, gpointer self) {
    auto* windows = static_cast<GtkAppWindows*>(self);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "moxel-label"));
    if (label != nullptr) windows->extras_.erase(label);
  }

  std::function<std::string()> launch_url_;
  std::function<WindowOps*()> main_window_;
  std::map<std::string, ExtraWindow> extras_;  // event-loop thread only
};

}  // namespace

std::shared_ptr<AppWindows> make_windowless_app_windows() { return std::make_shared<WindowlessAppWindows>(); }

// launch_url is called for each new extra window and must be callable; main_window may be empty,
// which counts as a closed main window.
std::shared_ptr<AppWindows> make_gtk_app_windows(std::function<std::string()> launch_url,
                                                 std::function<WindowOps*()> main_window) {
  return std::make_shared<GtkAppWindows>(std::move(launch_url), std::move(main_window));
}

// gtk_window must be a live GtkWindow that outlives the result.
std::unique_ptr<WindowOps> make_gtk_window_ops(void* gtk_window, void* menu_bar) {
  return std::make_unique<GtkWindowOps>(GTK_WINDOW(gtk_window), static_cast<GtkWidget*>(menu_bar));
}

}  // namespace moxel::platform
