// The `edit` route of the `moxel` scheme: a JPEG of a photo with the recipe of the address's query
// applied, rendered on a thread of its own from the cached reduced decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/media_route.hpp"
#include "index/library_db.hpp"

namespace moxel::app {

void add_edit_route(MediaRoutes& routes);

void serve_edit_preview(const RouteCall& call, const MediaResponder& respond);

// The JPEG bytes, or the status to answer (404 or 500).
struct EditPreview {
  int status = 200;
  std::string jpeg;
};
EditPreview render_edit_preview(const index::LibraryDb& db, std::int64_t photo_id,
                                const std::optional<std::string>& query);

}  // namespace moxel::app
