// The file of a library item as the media routes read it: from its library folder, with no link
// followed below that folder, only a regular file, never for a row the scan marked missing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/thumb_service.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::app {

// The open file of `row`: `NotFound` for a row marked missing, one outside its folder or one whose
// file (or a folder on its way) is now a link; a cloud item is fetched into the local cache first.
core::Result<core::FileHandle> open_item_file(const index::LibraryDb& db, const index::PhotoRow& row);

// The status a route answers when the item's file cannot be opened: 404 when it is gone or no file
// of the library, 500 for a fault of the program's own (the database), 415 for a file that is
// there but cannot be read as one (a folder, a FIFO, a file this program may not read), as the
// open's own error tells.
int item_file_failure_status(const core::CoreError& error);

// The status a route answers when the picture it makes cannot be kept in the data folder: 503 for
// a full disk, which passes (the picture is made once there is room), else 500.
int kept_picture_failure_status(const core::CoreError& error);

// The file a decoder of the item reads through alone, as `open_item_file` opens it, or none for a
// cloud item, which its decoder fetches by its reference.
core::Result<std::optional<core::FileHandle>> open_item_file_to_decode(const index::LibraryDb& db,
                                                                       const index::PhotoRow& row);
// For a caller that hands the item's file to a decoder: the file as opened here, for the decoder to
// read through it alone (none for a cloud item, which its decoder fetches), the sentence `gone`
// (the user's, of the action they started) when what stands at its name is no file of the library
// (a link, or a folder on its way that is one), logged with what was found, or the open's own
// error, which is what the decoder would have said of it.
core::Result<std::optional<core::FileHandle>> open_checked_item_file(const index::LibraryDb& db,
                                                                     const index::PhotoRow& row, std::string_view gone);
// Whether `opened`, an answer of `open_checked_item_file`, is its sentence `gone`, which ends the
// action at once. Its other failures (a file gone or unreadable) are the decoder's to tell, where
// the action would have read the file.
bool item_file_gone(const core::Result<std::optional<core::FileHandle>>& opened);

// The thumbnail of the item `id`: the one made before, or one made now only of the item's file as
// found inside its library folder, so that a thumbnail once made shows a file of the library.
core::Result<std::filesystem::path> ensure_item_thumbnail(const index::LibraryDb& db,
                                                          const std::filesystem::path& thumbs_folder,
                                                          image::ThumbKind kind, std::int64_t id, std::int64_t mtime,
                                                          std::int64_t size, const std::filesystem::path& photo_path);

// The thumbnail service's maker, `ensure_item_thumbnail`, for whoever asks (a route, the first
// thumbnails after a scan), or of the file a request brought, which its caller opened as
// `open_item_file` does.
image::ThumbMaker library_thumbnail_maker(std::shared_ptr<const index::LibraryDb> library);

}  // namespace moxel::app
