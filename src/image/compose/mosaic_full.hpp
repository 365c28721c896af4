// The full-size mosaic: every cell shows its photo decoded again at the size the cell needs, cut to
// a centred square, scaled to the cell and blended toward the cell's colour. One job per distinct
// photo runs on scoped workers; the calling thread pastes, previews, reports and replaces photos
// that cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/core_error.hpp"
#include "core/files.hpp"
#include "image/compose/mosaic_match.hpp"
#include "image/decoded_picture.hpp"

namespace moxel::image {

struct CellRect {
  std::uint32_t x = 0, y = 0, w = 1, h = 1;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};
// The cells cover the page exactly; a side is at least 1.
CellRect cell_rect(std::size_t cell, std::uint32_t cols, std::uint32_t rows, std::uint32_t page_w,
                   std::uint32_t page_h);

struct FullMosaicCallbacks {
  // (done, total) → continue; false cancels the build.
  std::function<bool(std::uint64_t, std::uint64_t)> progress;
  // A tile whose photo could not be read → another tile for its cells, or none.
  std::function<std::optional<std::uint32_t>(std::uint32_t)> substitute;
  std::function<void(const DecodedPicture&)> preview;
};

struct FullMosaicInput {
  std::span<const Rgb> cells;
  std::uint32_t cols = 1;
  std::uint32_t rows = 1;
  std::span<const std::uint32_t> assignment;
  std::span<const std::filesystem::path> tile_paths;
  std::uint32_t page_w = 1;
  std::uint32_t page_h = 1;
  float blend = 0;
  // 0: the processors less one, at most 8.
  unsigned threads = 0;
  // Opens tile t's photo for one job, on the worker that decodes it: the file to probe and decode
  // through alone, none to read it by its name in `tile_paths` (a cloud item is fetched), or why
  // it cannot be read, which replaces or names the tile as a failed decode does. When none is
  // given, every tile is read by its name.
  std::function<core::Result<std::optional<core::FileHandle>>(std::uint32_t)> open_tile{};
};

// The finished page, or Invalid ("Cancelled.", the page-size sentence) or Image ("{name} could not
// be read: {error}", "The picture could not be finished.").
core::Result<DecodedPicture> render_full(const FullMosaicInput& input, const FullMosaicCallbacks& callbacks);

// Workers for the mosaic jobs: the processors less one, at most 8; 3 when the count is unknown.
unsigned mosaic_worker_count();

}  // namespace moxel::image
