/*
 * Stores a finished mosaic page on disk as one full-size PNG plus JPEG tiles of the page at
 * successive halvings, and reads both back. A build is written into a sibling folder: one thread
 * writes the PNG while the calling thread walks the levels from largest to smallest, handing each
 * level's tile columns to a group of workers. Failures are gathered until the writers have
 * finished, and only a build without one is renamed into the mosaic folder. The reading functions
 * depend on the same names: `z/x/y.jpg` for a tile and `full.png` for the page.
 */
#include "image/compose/mosaic_pyramid.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "core/file_writes.hpp"
#include "core/files.hpp"
#include "core/held_mutex.hpp"
#include "core/log.hpp"
#include "image/compose/mosaic_render.hpp"
#include "image/image_codecs.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"
#include "image/writers/picture_writer.hpp"

namespace moxel::image {

namespace {

constexpr Rgb kTilePadding{43, 43, 47};
constexpr std::uint8_t kTileQuality = 85;
constexpr std::uint8_t kFullQuality = 92;

core::CoreError io_error(const std::error_code& code) { return core::core_error_from_io(code); }

// A file of the build's own fresh folder: created, never replacing anything.
core::Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The name callback ignores its argument and gives the one wanted name, so a name already taken
  // ends in an error instead of a file under another name. The parent folder must exist by now.
  core::FreshFile fresh = core::open_fresh_file(
      path.parent_path(), [&path](int) { return path.filename().string(); }, 1);
  if (!fresh.ok()) return core::core_error_from_errno(fresh.error);
  if (const int error = core::write_all(fresh.file.fd(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      error != 0)
    return core::core_error_from_errno(error);
  // The close is checked too, since some file systems report a failed write only then.
  if (const int error = core::close_file(fresh.file); error != 0) return core::core_error_from_errno(error);
  return {};
}

// A trailing slash leaves the path without a file name, so it is dropped first: `a/mosaic/` with
// ".new" gives `a/mosaic.new`. Staying in the same parent folder is what lets swap_in work by
// plain renames.
std::filesystem::path sibling(const std::filesystem::path& folder, std::string_view suffix) {
  std::filesystem::path base = folder;
  if (!base.has_filename()) base = base.parent_path();
  return base.parent_path() / (base.filename().string() + std::string(suffix));
}

// The level must be Rgb8 and (x, y) must lie inside its tile grid, or the unsigned subtractions
// below would wrap.
DecodedPicture tile_of(const DecodedPicture& level, std::uint32_t x, std::uint32_t y) {
  DecodedPicture tile{kPyramidTile, kPyramidTile, PixelLayout::Rgb8,
                      std::vector<std::uint8_t>(std::size_t{kPyramidTile} * kPyramidTile * 3)};
  // Edge tiles are full size as well, so the padding goes in first and the picture is copied over
  // it. In a level 600 wide, column 2 starts at 512 and copies 88 pixels a row; the other 168 keep
  // the padding.
  for (std::size_t i = 0; i < tile.samples.size(); i += 3)
    std::copy(kTilePadding.begin(), kTilePadding.end(), tile.samples.begin() + static_cast<std::ptrdiff_t>(i));
  const std::uint32_t x0 = x * kPyramidTile, y0 = y * kPyramidTile;
  const std::uint32_t w = std::min(kPyramidTile, level.width - x0), h = std::min(kPyramidTile, level.height - y0);
  for (std::uint32_t row = 0; row < h; ++row)
    std::memcpy(tile.samples.data() + std::size_t{row} * kPyramidTile * 3,
                level.samples.data() + (std::size_t{y0 + row} * level.width + x0) * 3, std::size_t{w} * 3);
  return tile;
}

// Rounds up, so a partly filled last tile counts: 256 gives 1, 257 gives 2, and 0 gives 0.
std::uint32_t tiles_across(std::uint32_t side) { return (side + kPyramidTile - 1) / kPyramidTile; }

core::Status write_tile_column(const DecodedPicture& level, const std::filesystem::path& level_dir, std::uint32_t x,
                               std::uint32_t rows) {
  const std::filesystem::path column = level_dir / std::to_string(x);
  // This makes the missing parents as well, the level's own folder included, and an existing
  // folder is no error. No two workers of a level share a column folder.
  std::error_code code;
  std::filesystem::create_directories(column, code);
  if (code) return io_error(code);
  for (std::uint32_t y = 0; y < rows; ++y) {
    MOXEL_ASSIGN_OR_RETURN(auto bytes, jpeg_bytes(tile_of(level, x, y), kTileQuality));
    MOXEL_RETURN_IF_ERROR(write_new_file(column / (std::to_string(y) + ".jpg"), bytes));
  }
  return {};
}

// The first failure among a level's tile writers; once one is kept, the others stop at their next
// column.
class FirstFailure {
 public:
  bool kept() {
    core::MutexLock lock(mutex_);
    return error_.has_value();
  }
  // Later failures are dropped, so the caller hears of the one that stopped the work.
  void keep(core::CoreError error) {
    core::MutexLock lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  // Empties the store as it hands the error over; called once the workers have been joined.
  std::optional<core::CoreError> take() {
    core::MutexLock lock(mutex_);
    return std::exchange(error_, std::nullopt);
  }

 private:
  core::HeldMutex mutex_;
  std::optional<core::CoreError> error_ MOXEL_GUARDED_BY(mutex_);
};

// Workers draw column numbers from a shared counter instead of getting fixed ranges, so a slow
// column does not hold up the rest.
core::Status write_pyramid_level(const DecodedPicture& level, const std::filesystem::path& level_dir,
                                 unsigned threads) {
  const std::uint32_t columns = level.width == 0 ? 0 : tiles_across(level.width);
  const std::uint32_t rows = tiles_across(level.height);
  std::atomic<std::uint32_t> next{0};
  FirstFailure failure;
  const auto work = [&] {
    try {
      // The atomic increment gives each column to exactly one worker. At the end the counter runs
      // past `columns`, which is how the workers learn that nothing is left.
      for (std::uint32_t x = next++; x < columns; x = next++) {
        if (failure.kept()) return;
        auto written = write_tile_column(level, level_dir, x, rows);
        if (!written.ok()) {
          failure.keep(std::move(written).error());
          return;
        }
      }
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is turned into a
      // kept failure here.
      core::log_caught_exception("[mosaic] writing the tiles of a level");
      failure.keep(core::CoreError::image("A tile of the picture could not be written."));
    }
  };
  // The calling thread is one of the workers, so one thread fewer is started: 3 columns and 8
  // threads give 3 workers, 2 of them new. A level without columns still gets one worker, which
  // finds nothing to do.
  const unsigned workers = std::max(1u, std::min<unsigned>(threads, columns));
  {
    // The pool's scope ends before the failure is read: destroying the jthreads joins them, and
    // they use `next` and `failure` by reference.
    std::vector<std::jthread> pool;
    try {
      for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
    } catch (...) {
      // The threads that started, and this one, share the columns.
      core::log_caught_exception("[mosaic] starting a tile writer");
    }
    work();
  }
  if (auto error = failure.take()) return std::move(*error);
  return {};
}

// For cleaning up where a failed removal must not change the outcome already reached.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Puts `fresh` where `folder` is. The old folder goes aside first and is deleted last; when the
// new one cannot be renamed in, the old one comes back.
core::Status swap_in(const std::filesystem::path& fresh, const std::filesystem::path& folder) {
  const std::filesystem::path old = sibling(folder, ".old");
  std::error_code code;
  // A leftover from an earlier swap has to go first, since a folder cannot be renamed onto one
  // that still has files in it.
  std::filesystem::remove_all(old, code);
  if (code) return io_error(code);
  // symlink_status does not follow links, so even a link whose target is gone counts as something
  // to move aside.
  const bool had_old = std::filesystem::exists(std::filesystem::symlink_status(folder, code));
  if (had_old && ::rename(folder.c_str(), old.c_str()) != 0) return core::core_error_from_errno(errno);
  if (const int error = core::rename_no_replace(fresh, folder); error != 0) {
    // A failure to restore is only logged; the caller gets the error that stopped the new folder
    // from going in.
    if (had_old && ::rename(old.c_str(), folder.c_str()) != 0)
      core::log_line("[mosaic] the previous mosaic could not be put back: " + core::os_error_text(errno));
    return core::core_error_from_errno(error);
  }
  remove_quietly(old);
  return {};
}

}  // namespace

std::uint32_t pyramid_levels(std::uint32_t width, std::uint32_t height) {
  std::uint32_t m = std::max(width, height), levels = 1;
  while (m > kPyramidTile) {
    // Half rounded up: a side of 1000 goes to 500 and then 250, which makes 3 levels.
    // write_tile_pyramid must shrink the levels by the same rule, so that level 0 fits a single
    // tile.
    m = m - m / 2;
    ++levels;
  }
  return levels;
}

core::Result<PyramidInfo> write_tile_pyramid(const DecodedPicture& picture, const std::filesystem::path& mosaic_dir,
                                             std::uint32_t dpi,
                                             const std::function<std::string(const PyramidInfo&)>& describe) {
  const std::filesystem::path fresh = sibling(mosaic_dir, ".new");
  std::error_code code;
  // Files left by a build that was cut short would otherwise end up among the new ones.
  std::filesystem::remove_all(fresh, code);
  if (code) return io_error(code);
  std::filesystem::create_directories(fresh, code);
  if (code) return io_error(code);

  // The built page is RGB already; only another layout is converted, since a copy of a page this
  // size would double the build's memory.
  DecodedPicture converted;
  if (picture.layout != PixelLayout::Rgb8) converted = to_rgb8(picture);
  const DecodedPicture& top = picture.layout == PixelLayout::Rgb8 ? picture : converted;
  const PyramidInfo info{top.width, top.height, dpi, pyramid_levels(top.width, top.height)};
  const unsigned processors = std::thread::hardware_concurrency();
  // 4 workers when the processor count is unknown, otherwise at most 8. The thread writing the
  // full picture comes on top of these.
  const unsigned threads = processors == 0 ? 4 : std::min(processors, 8u);

  // Set by the writer thread and read only after the scope below has joined it. Still empty at
  // that point means the writer threw.
  std::optional<core::Status> full_outcome;
  std::optional<core::CoreError> level_error;
  {
    std::jthread full_writer;
    try {
      full_writer = std::jthread([&] {
        try {
          full_outcome = write_collage_file(top, fresh / "full.png", dpi, kFullQuality, true);
        } catch (...) {
          core::log_caught_exception("[mosaic] writing the full picture");
          full_outcome.reset();
        }
      });
    } catch (...) {
      // No thread of its own: this one writes it before the levels.
      core::log_caught_exception("[mosaic] starting the full picture's writer");
      full_outcome = write_collage_file(top, fresh / "full.png", dpi, kFullQuality, true);
    }
    DecodedPicture smaller;
    const DecodedPicture* level = &top;
    // Runs from levels - 1, the full size, down to 0. A page of 1000 × 600 has 1000 × 600 at z =
    // 2, 500 × 300 at z = 1 and 250 × 150 at z = 0.
    for (std::uint32_t z = info.levels; z-- > 0;) {
      auto written = write_pyramid_level(*level, fresh / "z" / std::to_string(z), threads);
      if (!written.ok()) {
        level_error = std::move(written).error();
        // Leaving the loop early still waits for the full picture, whose thread is joined at the
        // end of the scope.
        break;
      }
      if (z == 0) break;
      // From the second pass on `level` points at `smaller` itself; the resize has finished
      // reading it before the result is assigned.
      smaller = resize_filtered(*level, level->width - level->width / 2, level->height - level->height / 2,
                                ResizeFilter::Triangle);
      level = &smaller;
    }
  }
  // When both a level and the full picture fail, the level's error is the one returned.
  std::optional<core::CoreError> failure = level_error;
  if (!failure && !full_outcome) failure = core::CoreError::image("The full picture could not be written.");
  if (!failure && !full_outcome->ok()) failure = full_outcome->error();
  // The record comes last, so its presence means that the picture and the tiles were written
  // before it. Without a `describe` function no record is written.
  if (!failure && describe) {
    const std::string record = describe(info);
    auto written = write_new_file(fresh / kMosaicRecordFile,
                                  std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    if (!written.ok()) failure = std::move(written).error();
  }
  if (!failure) {
    auto swapped = swap_in(fresh, mosaic_dir);
    if (!swapped.ok()) failure = std::move(swapped).error();
  }
  if (failure) {
    remove_quietly(fresh);
    return std::move(*failure);
  }
  return info;
}

std::optional<std::string> read_mosaic_tile(const std::filesystem::path& mosaic_dir, std::uint32_t z, std::uint32_t x,
                                            std::uint32_t y) {
  auto bytes =
      core::read_file_bytes(mosaic_dir / "z" / std::to_string(z) / std::to_string(x) / (std::to_string(y) + ".jpg"));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

core::Status write_mosaic_file(const std::filesystem::path& mosaic_dir, const std::filesystem::path& target,
                               std::uint32_t dpi, std::uint8_t quality) {
  const std::filesystem::path source = mosaic_dir / "full.png";
  const auto format = save_format_for_path(target);
  if (!format) return core::CoreError::invalid("Save the mosaic as a .png, .jpg, .gif or .webp file.");
  // The result is checked in each branch below, because a failed read is reported as an Io error
  // for a copy and as an Image error for a conversion.
  auto bytes = core::read_file_bytes(source);
  // `dpi` and `quality` have no effect on a PNG, which keeps what the build stored.
  if (*format == SaveFormat::Png) {
    if (!bytes) return bytes.error().retold(core::ErrorKind::Io);
    auto copied = write_into_place(
        target,
        [&bytes](int fd) -> core::Status {
          if (const int error = core::write_all(fd, *bytes); error != 0) return core::core_error_from_errno(error);
          return {};
        },
        false);
    if (!copied.ok()) return copied.error().retold(core::ErrorKind::Io);
    return {};
  }
  if (!bytes) return bytes.error().retold(core::ErrorKind::Image);
  auto picture = decode_picture_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!picture) return core::CoreError::image(picture.error().detail());
  return write_collage_file(to_rgb8(std::move(*picture)), target, dpi, quality);
}

}  // namespace moxel::image
