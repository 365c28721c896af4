/*
 * Turns a mosaic request into a plan: the page and its grid, the photos usable as tiles with their
 * mean colours, and the target photo's colour for each cell. The grid is checked before the
 * library is read, and the target is decoded last because that is the costly step. A caller may
 * lend a cache that keeps the cells of one target, guarded by its own mutex. The finished plan
 * carries a key made from the request, the target and the tiles.
 */
#include "app/mosaic/mosaic_plan.hpp"

#include <atomic>
#include <bit>
#include <cstdio>
#include <mutex>

#include "app/media/item_files.hpp"
#include "image/compose/mosaic_render.hpp"
#include "image/photo_decode.hpp"
#include "index/photo_listings.hpp"
#include "index/picks.hpp"
#include "index/undo/user_tags.hpp"
#include "core/shown_value.hpp"

namespace moxel::app {

namespace {

// Rounds to a set number of decimals, so values that differ only beyond them give the same key
// text: 0.33333 at 4 decimals is "0.3333".
std::string fixed(float value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
  return text;
}

// The exact bit pattern as a number, so even the smallest change of a value gives another cache
// key, where `fixed` would round it away.
std::string bits_of(float value) { return std::to_string(std::bit_cast<std::uint32_t>(value)); }

}  // namespace

// An empty optional means no restriction, the whole library, while an empty list means that the
// source holds no photos. Callers must keep the two apart.
core::Result<std::optional<std::vector<std::int64_t>>> source_photo_ids(const index::LibraryDb& db,
                                                                        const SourceArg& source) {
  using Ids = std::optional<std::vector<std::int64_t>>;
  const std::optional<TileSource> which = source.which.known();
  if (!which)
    return core::CoreError::invalid("\"" + core::shown_value(source.which.text()) +
                                    "\" is not a place to take tiles from.");
  switch (*which) {
    case TileSource::Library: return Ids();
    case TileSource::Picked: {
      MOXEL_ASSIGN_OR_RETURN(auto ids, index::list_picked_photo_ids(db));
      return Ids(std::move(ids));
    }
    case TileSource::Tag: {
      if (!source.tag) return core::CoreError::invalid("No tag was chosen.");
      MOXEL_ASSIGN_OR_RETURN(auto ids, index::ids_with_user_tag(db, *source.tag));
      return Ids(std::move(ids));
    }
    // Browse is the one source that leaves the switch; its filters are turned into a query below.
    case TileSource::Browse: break;
  }
  index::PhotoQuery query;
  query.folder_id = source.folder_id;
  query.kind = source.kind;
  query.max_id = source.max_id;
  query.since = source.since;
  query.until = source.until;
  query.bounds = source.bounds;
  query.search = source.search.value_or(false);
  query.order = source.order.value_or(SortOrder::Newest);
  MOXEL_ASSIGN_OR_RETURN(auto ids, index::list_filtered_photo_ids(db, query));
  return Ids(std::move(ids));
}

// Covers the target's version, the crop, page, tile size, gap, blend and the tiles. The tiles are
// hashed in list order, so an added, edited or reordered photo changes the key even when their
// number is the same.
std::string mosaic_key(const DraftArgs& args, std::int64_t target_id, std::int64_t target_mtime,
                       std::int64_t target_size, std::uint32_t width, std::uint32_t height,
                       const std::vector<index::TileCandidate>& tiles) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&](std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    // Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
    // order.
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xFF;
      hash *= 0x100000001b3ull;
    }
  };
  for (const auto& tile : tiles) {
    mix(tile.id);
    mix(tile.mtime);
    mix(tile.size);
  }
  // Room for the 16 hex digits of a 64-bit value and the terminator.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
  return "t" + std::to_string(target_id) + "-" + std::to_string(target_mtime) + "-" + std::to_string(target_size) +
         "|f" + fixed(args.focus_x, 4) + "," + fixed(args.focus_y, 4) + "|z" + fixed(args.zoom, 3) + "|p" +
         std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(args.dpi) + "|m" +
         fixed(args.tile_mm, 3) + "|g" + std::to_string(args.gap) + "|b" + fixed(args.blend, 3) + "|n" +
         std::to_string(tiles.size()) + ":" + hex;
}

core::Result<MosaicPlan> plan_mosaic(const index::LibraryDb& db, const DraftArgs& args, TargetCellsCache* cache) {
  MosaicPlan plan;
  MOXEL_ASSIGN_OR_RETURN(const image::PixelSize page,
                         image::collage_page_size(args.paper_w_mm, args.paper_h_mm, args.dpi));
  plan.width = page.width;
  plan.height = page.height;
  std::tie(plan.cols, plan.rows) =
      image::mosaic_grid(plan.width, plan.height, image::mm_to_pixels(args.tile_mm, args.dpi));
  const std::uint64_t cells = std::uint64_t{plan.cols} * plan.rows;
  // A grid of exactly the maximum passes.
  if (cells > kMostMosaicCells)
    return core::CoreError::invalid("That would be " + std::to_string(cells) + " tiles; the most is " +
                                    std::to_string(kMostMosaicCells) +
                                    ". Choose a bigger tile size or a smaller page.");
  MOXEL_ASSIGN_OR_RETURN(auto ids, source_photo_ids(db, args.source));
  MOXEL_ASSIGN_OR_RETURN(auto candidates, index::mosaic_candidates(db, ids));
  std::vector<std::int64_t> candidate_ids;
  candidate_ids.reserve(candidates.size());
  for (const auto& c : candidates) candidate_ids.push_back(c.id);
  MOXEL_ASSIGN_OR_RETURN(plan.sigs, index::load_tile_sigs(db, candidate_ids));
  // Merges two lists in one pass, which relies on the signatures coming in the order of the ids
  // asked for, with gaps for photos that have none. For candidates 4, 7, 9 and signatures 4, 9 the
  // tiles become 4 and 9, and `skipped` is 1.
  std::size_t next_sig = 0;
  for (auto& c : candidates) {
    if (next_sig < plan.sigs.size() && plan.sigs[next_sig].photo_id == c.id) {
      plan.colours.push_back(plan.sigs[next_sig].avg);
      plan.tiles.push_back(std::move(c));
      ++next_sig;
    }
  }
  // Moving candidates out above left their number unchanged, so the difference still counts those
  // without a signature.
  plan.skipped = candidates.size() - plan.tiles.size();
  if (plan.tiles.empty()) return core::CoreError::invalid("No photos are available to use as tiles.");

  MOXEL_ASSIGN_OR_RETURN(auto row, index::photo_by_id(db, args.target));
  constexpr std::string_view kTargetGone = "The photo to rebuild is no longer in the library.";
  if (!row || row->missing || row->kind == core::MediaKind::Video)
    return core::CoreError::invalid(std::string(kTargetGone));
  // A file that is there but cannot be read passes here: its decode says so, when one is needed.
  auto checked = open_checked_item_file(db, *row, kTargetGone);
  if (item_file_gone(checked)) return std::move(checked).error();
  // Holds just what the cell colours depend on: the target's version, the crop and the grid.
  // Another gap, blend or tile source therefore reuses the cells, while an edited photo misses.
  const std::string cache_key = std::to_string(row->id) + "-" + std::to_string(row->mtime) + "-" +
                                std::to_string(row->size) + "|" + bits_of(args.focus_x) + "," + bits_of(args.focus_y) +
                                "," + bits_of(args.zoom) + "|" + std::to_string(plan.cols) + "x" +
                                std::to_string(plan.rows);
  bool cached = false;
  if (cache) {
    // Held only to compare and copy, not during the decode. Two callers may thus decode the same
    // target at once, and the later one to finish stays in the cache.
    core::MutexLock lock(cache->cache_mutex);
    if (cache->key == cache_key) {
      plan.cells = cache->cells;
      cached = true;
    }
  }
  if (!cached) {
    if (cache) ++cache->decodes;
    // Decoded through the file as checked above, never opened by its name again; a cloud item is
    // fetched by its reference.
    if (!checked.ok()) return std::move(checked).error();
    const std::uint32_t side = image::target_decode_side(plan.cols, plan.rows, args.zoom);
    auto photo =
        *checked ? image::decode_photo_scaled(**checked, row->path, side) : image::decode_photo_scaled(row->path, side);
    if (!photo) return photo.error();
    // The crop is a whole multiple of the grid in both directions, so each cell is measured over
    // an equal block of pixels.
    const auto sample =
        image::crop_target(*photo, plan.cols * image::kMosaicSamplePerCell, plan.rows * image::kMosaicSamplePerCell,
                           args.focus_x, args.focus_y, args.zoom);
    plan.cells = image::cell_colours(sample, plan.cols, plan.rows);
    if (cache) {
      // Key and cells are replaced under one lock, so a reader cannot pair the new key with the
      // old cells.
      core::MutexLock lock(cache->cache_mutex);
      cache->key = cache_key;
      cache->cells = plan.cells;
    }
  }
  plan.key = mosaic_key(args, row->id, row->mtime, row->size, plan.width, plan.height, plan.tiles);
  return plan;
}

}  // namespace moxel::app
