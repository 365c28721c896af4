#include "app/edits/edit_preview_route.hpp"

#include <optional>

#include "app/media/item_files.hpp"
#include "core/cloud_refs.hpp"
#include "core/log.hpp"
#include "image/edits/edit_preview.hpp"
#include "image/edits/edit_render.hpp"
#include "index/photo_listings.hpp"
#include "core/idle_memory.hpp"

namespace moxel::app {

EditPreview render_edit_preview(const index::LibraryDb& db, std::int64_t photo_id,
                                const std::optional<std::string>& query) {
  auto row = index::photo_by_id(db, photo_id);
  if (!row) return {500, {}};
  if (!*row || (*row)->kind == core::MediaKind::Video || (*row)->missing) return {404, {}};
  const index::PhotoRow& photo = **row;
  // Only a regular file reached inside its library folder is decoded, and through the file opened
  // here, never opened by its name again.
  std::optional<core::FileHandle> checked;
  if (!core::is_cloud_ref(photo.path)) {
    auto file = open_item_file(db, photo);
    if (!file.ok()) return {item_file_failure_status(file.error()), {}};
    checked = std::move(file).value();
  }
  const image::PreviewRequest request =
      image::read_preview_query(query ? std::optional<std::string_view>(*query) : std::nullopt);
  const image::Recipe recipe = image::normalise_recipe(request.recipe);
  const std::uint32_t side = image::preview_decode_size(recipe, request.edge);
  const image::PreviewKey key{photo.id, photo.mtime, photo.size, side};
  auto picture = image::edit_preview_cache().get_or_decode(key, [&] {
    return checked ? image::decode_fitted(*checked, photo.path, side) : image::decode_fitted(photo.path, side);
  });
  if (!picture) {
    core::log_line("[edit] " + photo.path + ": " + core::user_message(picture.error()));
    return {500, {}};
  }
  const image::DecodedPicture edited = image::fit_rgb_within(image::apply_recipe(**picture, recipe), request.edge);
  auto jpeg = image::encode_preview_jpeg(edited);
  if (!jpeg) return {500, {}};
  return {200, std::string(jpeg->begin(), jpeg->end())};
}

void serve_edit_preview(const RouteCall& call, const MediaResponder& respond) {
  const auto id = parse_item_id(call.path);
  if (!id || !call.state) return respond(empty_response(404));
  auto reply = [state = call.state, id = *id, query = call.query, respond] {
    EditPreview preview = render_edit_preview(*state->library, id, query);
    // The decoded source stays cached for the next preview until editing has been idle a while.
    core::idle_memory().note_large_work();
    if (preview.status != 200) return respond(empty_response(preview.status));
    // A changed recipe is another address, so the web view may keep this one for a minute; no
    // "Access-Control-Allow-Origin": the front end is same-origin.
    respond(MediaResponse{
        200, {{"Content-Type", "image/jpeg"}, {"Cache-Control", "private, max-age=60"}}, std::move(preview.jpeg)});
  };
  spawn_reply_thread(call, std::move(reply), respond);
}

void add_edit_route(MediaRoutes& routes) { routes.edit = serve_edit_preview; }

}  // namespace moxel::app
