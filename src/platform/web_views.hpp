// The web views of the program's windows. They share one web context, so that the main window and
// the pop-out viewer see the same local storage; once a folder is given, that storage and the
// caches live there and outlive the run (the default would keep them under WebKit's own folder,
// shared by every program that embeds it).
#pragma once

#include <filesystem>

namespace moxel::platform {

// Where the web views keep their data; call before the first view is made, on the GTK thread.
void keep_web_data_in(const std::filesystem::path& folder);

// A new web view (a GtkWidget*, as a void pointer so callers need no WebKit header) in the shared
// context. Its page is loaded again when the page's web process ends unexpectedly.
void* new_web_view();

}  // namespace moxel::platform
