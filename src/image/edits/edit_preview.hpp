// Edit previews: the recipe read from a preview address's query, the reduced decode shared by all
// previews of one photo at one decode size, and the fitted JPEG answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/held_mutex.hpp"
#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/decoded_picture.hpp"
#include "image/edits/recipe.hpp"

namespace moxel::image {

struct PreviewRequest {
  Recipe recipe;              // as the query gives it, not yet normalised
  std::uint32_t edge = 1200;  // the answer's longer side, 64 … 2400
};

// Keys t f cx cy cw ch b c s w g m e; values taken as they stand (no percent-decoding); a value
// that cannot be read counts as 0; the last of a repeated key wins; other keys are ignored.
PreviewRequest read_preview_query(std::optional<std::string_view> query);

// The longer side to decode at for a normalised recipe and an edge.
std::uint32_t preview_decode_size(const Recipe& normalised, std::uint32_t edge);

// A reduced decode with at least `side` on its longer side, then shrunk by the triangle filter to
// exactly `side` when larger.
core::Result<DecodedPicture> decode_fitted(const std::filesystem::path& photo_path, std::uint32_t side);
// The same of a photo file the caller has opened and checked, read through `photo` alone.
core::Result<DecodedPicture> decode_fitted(const core::FileHandle& photo, const std::filesystem::path& photo_path,
                                           std::uint32_t side);

// Shrinks with the triangle filter so the longer side is `edge` (0: unchanged).
DecodedPicture fit_rgb_within(const DecodedPicture& rgb, std::uint32_t edge);

// Quality 85 into memory.
core::Result<std::vector<std::uint8_t>> encode_preview_jpeg(const DecodedPicture& rgb);

struct PreviewKey {
  std::int64_t id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  std::uint32_t side = 0;
  friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
};

// The last decoded source picture of the process. The lock is held through a decode on a miss,
// so previews decode one at a time and a photo's next preview reuses the decode.
class EditPreviewCache {
 public:
  using Decode = std::function<core::Result<DecodedPicture>()>;
  // The cached picture for the key, or `decode`'s, which then replaces the entry. A failed decode
  // leaves the entry as it was.
  core::Result<std::shared_ptr<const DecodedPicture>> get_or_decode(const PreviewKey& key, const Decode& decode);
  // Forgets the entry (a preview still drawing keeps its own reference), once editing is idle.
  void clear();

 private:
  core::HeldMutex entry_mutex_;  // also held during a decode
  std::optional<PreviewKey> key_ MOXEL_GUARDED_BY(entry_mutex_);
  std::shared_ptr<const DecodedPicture> picture_ MOXEL_GUARDED_BY(entry_mutex_);
};

EditPreviewCache& edit_preview_cache();

}  // namespace moxel::image
