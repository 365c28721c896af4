#include "platform/web_views.hpp"

#include <webkit2/webkit2.h>

#include <string>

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

}  // namespace

void keep_web_data_in(const std::filesystem::path& folder) { data_folder = folder; }

void* new_web_view() { return webkit_web_view_new_with_context(context()); }

}  // namespace moxel::platform
