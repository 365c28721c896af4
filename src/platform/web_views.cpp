#include "platform/web_views.hpp"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/log.hpp"
#include "core/test_points.hpp"

namespace moxel::platform {

namespace {

// Lives as long as the process: WebKit's own processes hold on to it.
WebKitWebContext* shared_context = nullptr;
std::filesystem::path data_folder;

WebKitWebContext* context() {
  if (shared_context != nullptr) return shared_context;
  if (data_folder.empty()) {
    shared_context = webkit_web_context_get_default();
    return shared_context;
  }
  const std::string data = (data_folder / "data").string();
  const std::string cache = (data_folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  shared_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return shared_context;
}

// A page whose web process ended (it crashed, or the system took its memory) leaves the window
// showing its last picture and taking no input: it is loaded again, as a fresh start of the page.
void load_again_when_its_process_ends(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  core::log_line(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                     ? "[window] the page's process ran out of memory; loading the page again"
                     : "[window] the page's process ended unexpectedly; loading the page again");
  webkit_web_view_reload(view);
}

}  // namespace

void keep_web_data_in(const std::filesystem::path& folder) { data_folder = folder; }

void* new_web_view() {
  // The viewer's video starts by itself, with its sound, in every window: the pop-out is opened from
  // the main window, so its page never had a click of its own, and by default WebKit lets only
  // silent media start without one.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "website-policies", policies, nullptr));
  g_object_unref(policies);
  // Read once: the variable is the test's and never changes while the program runs.
  static const std::optional<std::string> watch = core::window_watch_script();
  if (watch) {
    WebKitUserScript* script = webkit_user_script_new(watch->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), script);
    webkit_user_script_unref(script);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                TRUE);
  }
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&load_again_when_its_process_ends), nullptr);
  return view;
}

}  // namespace moxel::platform
