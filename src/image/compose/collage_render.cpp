/*
 * Draws photos onto a page of packed 8-bit RGB. Millimetres and frame fractions first become whole
 * pixels, with radius and border capped by the cell, which the pixel loops rely on. Photos are
 * then decoded, cropped and resized in batches, partly on helper threads that write to separate
 * entries of one list. After the join the calling thread draws the batch in list order, shadow
 * first and photo over it, so a shadow falls on frames drawn earlier. The first photo in that
 * order that failed ends the page with its error.
 */
#include "image/compose/collage_render.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/read_failures.hpp"
#include "core/worker_thread.hpp"
#include "image/photo_decode.hpp"
#include "image/photo_probe.hpp"
#include "image/resample.hpp"

namespace moxel::image {

namespace {

// Saturates at both ends, because casting a double outside the 32-bit range is undefined
// behaviour. The negated comparison sends NaN to 0 along with zero and negative values.
std::uint32_t round_to_u32(double value) {
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// NaN needs its own test, since std::clamp would hand it back unchanged.
float clamp_unit(float value) { return std::isnan(value) ? 0.0F : std::clamp(value, 0.0F, 1.0F); }

float usable_zoom(float zoom) { return std::isfinite(zoom) ? std::clamp(zoom, 1.0F, 4.0F) : 1.0F; }

// The pixel columns [left, cw - left) of a rounded cell's row; the corner test is symmetric.
std::uint32_t row_inset(std::uint32_t j, std::uint32_t cw, std::uint32_t ch, std::uint32_t r) {
  if (r == 0 || (j >= r && j < ch - r)) return 0;
  // Walks in from the left to the first pixel inside the curve. With r = 4 in row 0 the distance
  // down is 3.5: column 1 fails (2.5² + 3.5² = 18.5 > 16) and column 2 passes (1.5² + 3.5² =
  // 14.5), so the inset is 2.
  std::uint32_t left = 0;
  while (left < cw && !inside_rounded_cell(left, j, cw, ch, r)) ++left;
  return left;
}

// Half-open pixel bounds. cell_on_page keeps x0 < x1 and y0 < y1 inside the page, so a width or
// height is at least 1.
struct PageRect {
  std::uint32_t x0, y0, x1, y1;
};

PageRect cell_on_page(const CollageFrame& frame, PixelSize page) {
  // Both edges are rounded from their own position instead of rounding a length, so frames that
  // share an edge meet there. On a side of 101 pixels, [0, 0.5] and [0.5, 1] become [0, 51) and
  // [51, 101).
  const auto edge = [](float start, float length, std::uint32_t side, std::uint32_t& lo, std::uint32_t& hi) {
    lo = std::min(round_to_u32(static_cast<double>(clamp_unit(start)) * side), side - 1);
    // The end is taken from the unclamped start, so a frame at -0.2 with length 0.5 is cut at the
    // page edge and ends at 0.3 instead of sliding inwards.
    const float end = clamp_unit(std::isnan(length) ? start : start + length);
    hi = std::clamp(round_to_u32(static_cast<double>(end) * side), lo + 1, side);
  };
  PageRect rect{};
  edge(frame.x, frame.w, page.width, rect.x0, rect.x1);
  edge(frame.y, frame.h, page.height, rect.y0, rect.y1);
  return rect;
}

// Discrete Gaussian weights over [-radius, radius], normalised, as running sums: cumulative[k]
// is the weight of the offsets -radius … k - radius.
std::vector<double> gaussian_cumulative(float sigma, std::uint32_t radius) {
  std::vector<double> weights(2 * std::size_t{radius} + 1);
  double total = 0;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    const double d = static_cast<double>(k) - radius;
    weights[k] = std::exp(-d * d / (2.0 * sigma * sigma));
    total += weights[k];
  }
  double running = 0;
  for (double& w : weights) {
    running += w / total;
    w = running;
  }
  return weights;
}

// The blur of a mask whose rows each hold one run of 255s. A Gaussian is separable, and the
// horizontal pass over one run is a difference of running sums; rows with the same run (all but
// the rounded corners' rows) are summed as one group in the vertical pass, so a shadow costs
// about as much as the pixels it covers whatever its sigma.
class RunMaskBlur {
 public:
  RunMaskBlur(float sigma, std::uint32_t radius) : radius_(radius), cumulative_(gaussian_cumulative(sigma, radius)) {}

  // Weight of the offsets d with lo ≤ d ≤ hi.
  double weight_between(std::int64_t lo, std::int64_t hi) const {
    const std::int64_t r = radius_;
    // Offsets past the radius carry no weight, so cutting the range changes no sum and keeps both
    // table indices valid.
    lo = std::max(lo, -r);
    hi = std::min(hi, r);
    if (lo > hi) return 0;
    const double below = lo - 1 < -r ? 0.0 : cumulative_[static_cast<std::size_t>(lo - 1 + r)];
    return cumulative_[static_cast<std::size_t>(hi + r)] - below;
  }

  // runs[j] = [begin, end) of mask row j (empty when begin ≥ end); gives width × rows bytes.
  std::vector<std::uint8_t> blur(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                                 std::uint32_t width) const {
    const auto rows = static_cast<std::int64_t>(runs.size());
    // Groups of consecutive rows with the same run, each with its horizontally blurred row.
    struct Group {
      std::int64_t first, last;
      std::vector<float> row;
    };
    std::vector<Group> groups;
    for (std::int64_t j = 0; j < rows; ++j) {
      const auto [begin, end] = runs[static_cast<std::size_t>(j)];
      if (begin >= end) continue;
      if (!groups.empty() && groups.back().last == j - 1 &&
          runs[static_cast<std::size_t>(j - 1)] == runs[static_cast<std::size_t>(j)]) {
        groups.back().last = j;
        continue;
      }
      Group group{j, j, std::vector<float>(width)};
      // A mask pixel s in [begin, end) reaches x at offset x - s, so the offsets run from x - end
      // + 1 to x - begin. For the run [10, 20) and x = 12 that is -7 to 2.
      for (std::int64_t x = 0; x < width; ++x)
        group.row[static_cast<std::size_t>(x)] = static_cast<float>(weight_between(x - end + 1, x - begin));
      groups.push_back(std::move(group));
    }
    std::vector<std::uint8_t> out(std::size_t{width} * runs.size(), 0);
    std::vector<float> sum(width);
    const std::int64_t r = radius_;
    for (std::int64_t y = 0; y < rows; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0F);
      bool any = false;
      for (const Group& group : groups) {
        if (group.last < y - r || group.first > y + r) continue;
        // The rows of a group share one blurred row, so their vertical weights are added up first
        // and applied in one pass over the width.
        const auto weight = static_cast<float>(weight_between(y - group.last, y - group.first));
        if (weight <= 0) continue;
        any = true;
        for (std::size_t x = 0; x < width; ++x) sum[x] += weight * group.row[x];
      }
      if (!any) continue;
      std::uint8_t* line = out.data() + static_cast<std::size_t>(y) * width;
      for (std::size_t x = 0; x < width; ++x)
        line[x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[x] * 255.0F), 0L, 255L));
    }
    return out;
  }

 private:
  std::uint32_t radius_;
  std::vector<double> cumulative_;
};

// Darkens the canvas by the blurred shape of the cell, moved right and down by the offset. Parts
// of the shape past the page are dropped before the blur. The area under the cell is darkened too;
// paste_frame then covers it except outside the rounded corners.
void draw_shadow(DecodedPicture& canvas, const PageRect& cell, std::uint32_t r, const ShadowMetrics& shadow,
                 const RunMaskBlur& blur) {
  const std::int64_t cw = cell.x1 - cell.x0, ch = cell.y1 - cell.y0;
  const std::int64_t o = shadow.offset, m = shadow.margin;
  // The sums are signed 64-bit because near the top or left edge they go below 0 before they are
  // cut to the page.
  const std::int64_t mx0 = std::max<std::int64_t>(0, cell.x0 + o - m);
  const std::int64_t my0 = std::max<std::int64_t>(0, cell.y0 + o - m);
  const std::int64_t mx1 = std::min<std::int64_t>(canvas.width, cell.x0 + o + cw + m);
  const std::int64_t my1 = std::min<std::int64_t>(canvas.height, cell.y0 + o + ch + m);
  if (mx0 >= mx1 || my0 >= my1) return;
  const auto width = static_cast<std::uint32_t>(mx1 - mx0);
  std::vector<std::pair<std::int64_t, std::int64_t>> runs(static_cast<std::size_t>(my1 - my0), {0, 0});
  for (std::int64_t my = my0; my < my1; ++my) {
    const std::int64_t j = my - (cell.y0 + o);
    if (j < 0 || j >= ch) continue;
    const std::int64_t inset =
        row_inset(static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch), r);
    const std::int64_t begin = std::max<std::int64_t>(cell.x0 + o + inset, mx0) - mx0;
    const std::int64_t end = std::min<std::int64_t>(cell.x0 + o + cw - inset, mx1) - mx0;
    runs[static_cast<std::size_t>(my - my0)] = {begin, end};
  }
  const std::vector<std::uint8_t> mask = blur.blur(runs, width);
  for (std::int64_t my = my0; my < my1; ++my) {
    const std::uint8_t* values = mask.data() + static_cast<std::size_t>(my - my0) * width;
    std::uint8_t* px = canvas.samples.data() + (static_cast<std::size_t>(my) * canvas.width + mx0) * 3;
    for (std::uint32_t x = 0; x < width; ++x, px += 3) {
      if (values[x] == 0) continue;
      // A mask value of 255 leaves 65 % of the colour, so 200 becomes 130. The factor applies to
      // what is already there, so overlapping shadows deepen each other.
      const float keep = 1.0F - static_cast<float>(values[x]) / 255.0F * 0.35F;
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(px[c]) * keep), 0L, 255L));
    }
  }
}

// The longest side to decode so that the photo still covers the area at this zoom. A 4000 × 2000
// photo for a 500 × 500 area has the scale max(0.125, 0.25) = 0.25, which gives 1000, or 2000 at
// zoom 2.
std::uint32_t decode_side(const MediaMeta& meta, std::uint32_t area_w, std::uint32_t area_h, float zoom) {
  if (!meta.width || !meta.height || *meta.width == 0 || *meta.height == 0) return kLongestPageSide;
  const double pw = *meta.width, ph = *meta.height;
  const double scale = std::max(area_w / pw, area_h / ph);
  const double side = std::ceil(std::max(pw, ph) * usable_zoom(zoom) * scale);
  return std::clamp<std::uint32_t>(side >= kLongestPageSide ? kLongestPageSide : static_cast<std::uint32_t>(side), 1,
                                   kLongestPageSide);
}

// The frame's photo at the size its area needs, probed and decoded through the one file opened for it.
core::Result<DecodedPicture> decode_frame_photo(const CollageFrame& frame, std::uint32_t area_w, std::uint32_t area_h) {
  if (!frame.file)
    return decode_photo_scaled(frame.path, decode_side(probe_photo(frame.path), area_w, area_h, frame.zoom));
  // A file that was set but could not be opened fails with its own error; the path is not tried
  // instead.
  if (!frame.file->ok()) return frame.file->error();
  const core::FileHandle& file = **frame.file;
  return decode_photo_scaled(file, frame.path, decode_side(probe_photo(file, frame.path), area_w, area_h, frame.zoom));
}

// A transparent part of a photo shows the page through it, as on the collage page on screen.
core::Result<DecodedPicture> framed_photo(const CollageFrame& frame, std::uint32_t area_w, std::uint32_t area_h,
                                          const Rgb& page_colour) {
  auto decoded = decode_frame_photo(frame, area_w, area_h);
  if (!decoded) {
    const std::string name = std::filesystem::path(frame.path).filename().string();
    core::log_line("[collage] " + frame.path + ": " + core::error_display(decoded.error()));
    return core::CoreError::image(core::could_not_read_sentence(name, decoded.error()));
  }
  const DecodedPicture photo = to_rgb8(std::move(*decoded), page_colour);
  const CropRect crop =
      crop_for_cell(photo.width, photo.height, area_w, area_h, frame.focus_x, frame.focus_y, frame.zoom);
  // A view of the crop inside the photo's own samples, without a copy. The stride stays that of
  // the whole photo, so a step down lands in the same column, and the photo has to outlive the
  // resize.
  PictureRows rows;
  rows.width = crop.width;
  rows.height = crop.height;
  rows.layout = PixelLayout::Rgb8;
  rows.stride = photo.row_bytes();
  rows.samples = photo.samples.data() + std::size_t{crop.y} * rows.stride + std::size_t{crop.x} * 3;
  return resize_filtered_window(rows, area_w, area_h, ResizeFilter::Lanczos3, 0, 0, area_w, area_h);
}

// Skips the pixels outside the rounding, so page and shadow stay visible there. The photo must
// measure the cell less b on each side. The border is measured from the straight sides, so a
// rounded corner cuts through it.
void paste_frame(DecodedPicture& canvas, const PageRect& cell, std::uint32_t r, std::uint32_t b, const Rgb& border,
                 const DecodedPicture& photo) {
  const std::uint32_t cw = cell.x1 - cell.x0, ch = cell.y1 - cell.y0;
  for (std::uint32_t j = 0; j < ch; ++j) {
    const std::uint32_t inset = row_inset(j, cw, ch, r);
    std::uint8_t* line = canvas.samples.data() + (std::size_t{cell.y0 + j} * canvas.width + cell.x0) * 3;
    const bool border_row = j < b || j >= ch - b;
    for (std::uint32_t i = inset; i + inset < cw; ++i) {
      std::uint8_t* px = line + std::size_t{i} * 3;
      if (border_row || i < b || i >= cw - b) {
        std::copy(border.begin(), border.end(), px);
      } else {
        const std::uint8_t* from = photo.samples.data() + (std::size_t{j - b} * photo.width + (i - b)) * 3;
        std::copy(from, from + 3, px);
      }
    }
  }
}

}  // namespace

std::uint32_t mm_to_pixels(float mm, std::uint32_t dpi) {
  if (std::isnan(mm)) return 0;
  return round_to_u32(std::max(static_cast<double>(mm), 0.0) / 25.4 * dpi);
}

core::Result<PixelSize> collage_page_size(float paper_w_mm, float paper_h_mm, std::uint32_t dpi) {
  if (dpi < 72 || dpi > 600) return core::CoreError::invalid("The resolution must be between 72 and 600 dpi.");
  // A zero, negative or NaN paper side still gives 1 pixel, which cell_on_page needs when it
  // subtracts 1 from a side.
  const PixelSize size{std::max(1U, mm_to_pixels(paper_w_mm, dpi)), std::max(1U, mm_to_pixels(paper_h_mm, dpi))};
  if (size.width > kLongestPageSide || size.height > kLongestPageSide)
    return core::CoreError::invalid("That page would be " + std::to_string(size.width) + " by " +
                                    std::to_string(size.height) + " pixels; the longest side can be at most " +
                                    std::to_string(kLongestPageSide) +
                                    ". Choose a smaller page or a lower resolution.");
  return size;
}

CropRect crop_for_cell(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t target_width,
                       std::uint32_t target_height, float focus_x, float focus_y, float zoom) {
  const std::uint64_t pw = std::max(1U, picture_width), ph = std::max(1U, picture_height);
  const std::uint64_t tw = std::max(1U, target_width), th = std::max(1U, target_height);
  std::uint64_t cw = pw, ch = ph;
  // Compares the shapes by cross-multiplying in 64 bits, which avoids rounding and overflow. For
  // 6000 × 4000 into 600 × 600, 2,400,000 is below 3,600,000: the picture is too wide, so the
  // width becomes 4000 and the height stays.
  if (ph * tw < pw * th) {
    cw = std::clamp<std::uint64_t>(ph * tw / th, 1, pw);
  } else {
    ch = std::clamp<std::uint64_t>(pw * th / tw, 1, ph);
  }
  const double z = usable_zoom(zoom);
  // In the same example zoom 2 gives 2000 × 2000; the clamp keeps at least one pixel.
  cw = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::round(static_cast<double>(cw) / z)), 1, cw);
  ch = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::round(static_cast<double>(ch) / z)), 1, ch);
  const double fx = clamp_unit(focus_x), fy = clamp_unit(focus_y);
  CropRect crop;
  crop.width = static_cast<std::uint32_t>(cw);
  crop.height = static_cast<std::uint32_t>(ch);
  // The focus shares out the space the crop leaves free, so the crop cannot pass the picture's
  // edge. In the example a focus of 0.5 gives x = 2000 and y = 1000.
  crop.x = static_cast<std::uint32_t>(std::round(fx * static_cast<double>(pw - cw)));
  crop.y = static_cast<std::uint32_t>(std::round(fy * static_cast<double>(ph - ch)));
  return crop;
}

// Depends on the page alone, so one blur table serves the whole page. For 2480 × 3508 pixels sigma
// is 37.2, the offset 37 and the margin 112. The minimum of 1 keeps the Gaussian's division valid
// on tiny pages.
ShadowMetrics shadow_metrics(PixelSize page) {
  ShadowMetrics m;
  m.sigma = std::max(1.0F, 0.015F * static_cast<float>(std::min(page.width, page.height)));
  m.offset = static_cast<std::uint32_t>(std::round(m.sigma));
  m.margin = static_cast<std::uint32_t>(std::ceil(3.0F * m.sigma));
  return m;
}

// Measures from the pixel's centre to the centre of its corner's circle. Needs r to be at most
// half of cw and of ch, or the corner bands would overlap.
bool inside_rounded_cell(std::uint32_t i, std::uint32_t j, std::uint32_t cw, std::uint32_t ch, std::uint32_t r) {
  if (r == 0) return true;
  // True when k lies on the straight part of its side, where no corner can cut it; otherwise d
  // gets the distance into the corner. The first and last pixel both give r - 0.5.
  const auto offset = [r](std::uint32_t k, std::uint32_t side, float& d) {
    if (k < r) {
      d = static_cast<float>(r) - static_cast<float>(k) - 0.5F;
      return false;
    }
    if (k >= side - r) {
      d = static_cast<float>(k) - static_cast<float>(side - r) + 0.5F;
      return false;
    }
    return true;
  };
  float dx = 0, dy = 0;
  if (offset(i, cw, dx) || offset(j, ch, dy)) return true;
  const auto rf = static_cast<float>(r);
  return dx * dx + dy * dy <= rf * rf;
}

namespace {

// What one frame needs before it is drawn: its place, its rounding and border, and its photo
// cropped and resized to the area inside the border.
struct PreparedFrame {
  PageRect cell{};
  std::uint32_t radius = 0;
  std::uint32_t border = 0;
  std::uint32_t area_w = 1, area_h = 1;
  std::optional<core::Result<DecodedPicture>> photo;
};

// Photos are decoded and resized on a few threads at once, in batches whose guessed decode size
// stays within a budget; drawing stays in list order on the calling thread, so the page is the
// same whatever the threads did.
constexpr std::uint64_t kBatchBytes = 1ull << 30;

// Estimates the decoded photo plus the resized one, at 3 bytes a pixel. An area of 1000 × 1000
// gives 15,000,000 bytes at zoom 1 and 51,000,000 at zoom 2.
std::uint64_t guessed_bytes(const PreparedFrame& f, float zoom) {
  const double z = usable_zoom(zoom);
  // A reduced JPEG decode can be up to twice the cover size on each side.
  return static_cast<std::uint64_t>(static_cast<double>(f.area_w) * f.area_h * 3.0 * (z * z * 4.0 + 1.0));
}

// Fills the photos of the frames [first, end), a range that must not be empty. No lock is needed:
// a thread writes to its own entry, and the list does not change size meanwhile.
void prepare_photos(const CollagePage& page, std::vector<PreparedFrame>& frames, std::size_t first, std::size_t end) {
  const auto work = [&](std::size_t i) {
    frames[i].photo = framed_photo(page.frames[i], frames[i].area_w, frames[i].area_h, page.background);
  };
  std::vector<core::WorkerThread> helpers;
  for (std::size_t i = first + 1; i < end; ++i) {
    auto helper = core::WorkerThread::start([&work, i](core::WorkerSignal&) { work(i); });
    if (helper) helpers.push_back(std::move(*helper));
    else work(i);
  }
  work(first);
  // This has to come before the return, because the threads use work and the caller reads the
  // photos next.
  helpers.clear();  // joins
}

}  // namespace

core::Result<DecodedPicture> render_collage(const CollagePage& page) {
  MOXEL_ASSIGN_OR_RETURN(const PixelSize size, collage_page_size(page.paper_w_mm, page.paper_h_mm, page.dpi));
  DecodedPicture canvas;
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.layout = PixelLayout::Rgb8;
  canvas.samples.resize(std::size_t{size.width} * size.height * 3);
  for (std::size_t at = 0; at < canvas.samples.size(); at += 3)
    std::copy(page.background.begin(), page.background.end(), canvas.samples.begin() + static_cast<std::ptrdiff_t>(at));

  const std::uint32_t corner_px = mm_to_pixels(page.corner_mm, page.dpi);
  const std::uint32_t border_px = mm_to_pixels(page.border_mm, page.dpi);
  std::vector<PreparedFrame> frames(page.frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    PreparedFrame& f = frames[i];
    f.cell = cell_on_page(page.frames[i], size);
    const std::uint32_t cw = f.cell.x1 - f.cell.x0, ch = f.cell.y1 - f.cell.y0;
    f.radius = std::min(corner_px, std::min(cw, ch) / 2);
    // Leaves at least one pixel of photo between the borders: a shorter side of 9 allows a border
    // of 4, and so does 10.
    f.border = std::min(border_px, (std::min(cw, ch) - 1) / 2);
    f.area_w = std::max(1U, cw - 2 * f.border);
    f.area_h = std::max(1U, ch - 2 * f.border);
  }

  const ShadowMetrics shadow = shadow_metrics(size);
  const RunMaskBlur blur(shadow.sigma, shadow.margin);
  const std::size_t lanes = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  for (std::size_t first = 0; first < frames.size();) {
    std::size_t end = first + 1;
    // The first frame is taken whatever its guess, so a photo above the budget is still prepared,
    // on its own.
    std::uint64_t bytes = guessed_bytes(frames[first], page.frames[first].zoom);
    while (end < frames.size() && end - first < lanes) {
      const std::uint64_t more = guessed_bytes(frames[end], page.frames[end].zoom);
      // Guesses of 600, 300 and 200 million bytes give a batch of two, as 1,100 million would pass
      // 1,073,741,824.
      if (bytes + more > kBatchBytes) break;
      bytes += more;
      ++end;
    }
    prepare_photos(page, frames, first, end);
    for (std::size_t i = first; i < end; ++i) {
      PreparedFrame& f = frames[i];
      if (page.shadow) draw_shadow(canvas, f.cell, f.radius, shadow, blur);
      // A failed photo is reported at its turn in the list, so the error does not depend on which
      // thread finished first.
      if (!f.photo->ok()) return std::move(*f.photo).error();
      paste_frame(canvas, f.cell, f.radius, f.border, page.border, f.photo->value());
      // Frees the pixels now, so drawn frames do not add to the next batch's memory.
      f.photo.reset();
    }
    first = end;
  }
  return canvas;
}

}  // namespace moxel::image
