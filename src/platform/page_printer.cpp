#include "platform/page_printer.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace moxel::platform {

namespace {

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = find_web_view(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// The web view of the window that has the focus, else of the first window that has one.
WebKitWebView* current_web_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* chosen = nullptr;
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    WebKitWebView* view = find_web_view(GTK_WIDGET(window));
    if (!view) continue;
    if (!chosen || gtk_window_is_active(window)) chosen = view;
  }
  g_list_free(windows);
  return chosen;
}

// Stops the web view's own handler, which would show the page's tooltip.
gboolean no_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer) {
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

class WebViewPrinter final : public PagePrinter {
 public:
  core::Status print_page() override {
    if (!gdk_display_get_default()) return core::CoreError::invalid(kNoWindowToPrint);
    WebKitWebView* view = current_web_view();
    if (!view) return core::CoreError::invalid(kNoWindowToPrint);
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    // The page lays its sheets out at the paper's full size with no margin of its own: the
    // toolkit's default margins would leave too little room, and each sheet would spill onto an
    // empty page of its own.
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(setup);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The tooltip of the control pressed to print (shown now, or arriving late from the page's
    // process) would stay drawn over the dialog, which takes the pointer from the page: the page
    // shows none while the dialog is open.
    GtkWidget* page = GTK_WIDGET(view);
    const gboolean had_tooltip = gtk_widget_get_has_tooltip(page);
    const gulong quiet = g_signal_connect(page, "query-tooltip", G_CALLBACK(&no_tooltip), nullptr);
    gtk_widget_set_has_tooltip(page, FALSE);
    gtk_widget_trigger_tooltip_query(page);
    // The dialog runs modally inside this call; the page stays as it is until it closes.
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_signal_handler_disconnect(page, quiet);
    if (gtk_widget_get_has_tooltip(page) == FALSE) gtk_widget_set_has_tooltip(page, had_tooltip);
    g_object_unref(operation);
    return {};
  }
};

}  // namespace

std::shared_ptr<PagePrinter> make_webview_printer() { return std::make_shared<WebViewPrinter>(); }

core::Status RecordingPagePrinter::print_page() {
  if (log_) log_->record("print", "print_page", {});
  return {};
}

std::shared_ptr<PagePrinter> make_page_printer(std::shared_ptr<StandinLog> log) {
  if (standin_chosen("print")) return std::make_shared<RecordingPagePrinter>(std::move(log));
  return make_webview_printer();
}

}  // namespace moxel::platform
