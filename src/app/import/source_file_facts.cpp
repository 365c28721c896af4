/*
 * Turns one file's metadata into scan facts.
 */
#include "app/import/source_file_facts.hpp"

#include "analysis/media_facts.hpp"
#include "image/photo_probe.hpp"

namespace moxel::app {

index::SourceFileFacts read_source_file(const std::filesystem::path& path, bool is_video) {
  image::MediaMeta meta = image::read_media_meta(path, is_video);
  index::SourceFileFacts out;
  out.facts = analysis::media_facts_of(meta);
  // The caller's is_video sets the kind, 1 for a video and 0 for a photo, over what the metadata
  // gave.
  out.facts.kind = is_video ? 1 : 0;
  out.facts.taken_at.reset();
  out.camera_at = meta.taken_at;
  return out;
}

}  // namespace moxel::app
