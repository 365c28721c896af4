// The thumbnail service as tests and benchmarks start it where no library stands behind the photos:
// each photo is opened by the name it was asked with.
#pragma once

#include <filesystem>
#include <utility>

#include "image/thumb_service.hpp"
#include "image/thumbs.hpp"

namespace moxel::testing {

inline image::ThumbMaker thumb_maker_by_name() {
  return [](const std::filesystem::path& folder, image::ThumbKind kind, std::int64_t id, std::int64_t mtime,
            std::int64_t size, const std::filesystem::path& photo, const image::CheckedPhotoFile& opened) {
    return opened ? image::ensure_thumbnail(folder, kind, id, mtime, size, *opened, photo)
                  : image::ensure_thumbnail(folder, kind, id, mtime, size, photo);
  };
}

inline image::ThumbService start_thumb_service_by_name(const std::filesystem::path& thumbs_folder, unsigned workers) {
  image::ThumbServiceParts parts;
  parts.maker = thumb_maker_by_name();
  return image::start_thumb_service(thumbs_folder, workers, std::move(parts));
}

}  // namespace moxel::testing
