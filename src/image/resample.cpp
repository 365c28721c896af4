/*
 * Resizes pictures in two ways: by averaging whole blocks of source pixels with integer sums, or
 * by a separable convolution. For the convolution, make_weights works out once per output column
 * and row which source pixels count and how much; filter_row then applies the column weights to a
 * source row, and the vertical pass blends those float rows into output bytes. resize_filtered is
 * the window version asked for the whole picture, so both share one path. Layouts with wider
 * samples are turned into Rgb8 first, except in the window version, which does not filter them.
 */
#include "image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace moxel::image {
namespace {

bool is_8bit(PixelLayout layout) { return bytes_per_sample(layout) == 1; }

// The result refers either to the picture itself or to `scratch`, so both must outlive its use.
const DecodedPicture& as_8bit(const DecodedPicture& picture, DecodedPicture& scratch) {
  if (is_8bit(picture.layout)) return picture;
  scratch = to_rgb8(picture);
  return scratch;
}

// Weight at distance x from the centre, in units of the unstretched kernel. CatmullRom gives
// 0.5625 at 0.5 and -0.0625 at 1.5, so four neighbours at those distances sum to 1. The negative
// parts of CatmullRom and Lanczos3 can push results outside 0…255, which clamp8 cuts off.
double kernel(ResizeFilter filter, double x) {
  x = std::fabs(x);
  switch (filter) {
    case ResizeFilter::Triangle: return x < 1.0 ? 1.0 - x : 0.0;
    case ResizeFilter::CatmullRom:
      if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
      if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
      return 0.0;
    case ResizeFilter::Lanczos3: {
      // At zero the formula below would be 0 / 0; its limit there is 1.
      if (x < 1e-8) return 1.0;
      if (x >= 3.0) return 0.0;
      const double px = std::numbers::pi * x;
      return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    }
  }
  return 0.0;
}

// The distance from which kernel() is zero. The two must change together, or make_weights cuts
// taps off or gathers useless ones.
double support(ResizeFilter filter) {
  switch (filter) {
    case ResizeFilter::Triangle: return 1.0;
    case ResizeFilter::CatmullRom: return 2.0;
    default: return 3.0;
  }
}

// For destination indices from, from + 1, … (count of them): the first source index and its
// normalised weights.
struct Weights {
  std::vector<std::uint32_t> first;
  // How many of the `taps` slots are in use; the rest stay zero.
  std::vector<std::uint32_t> count;
  std::vector<float> values;  // `taps` per destination index
  std::size_t taps = 0;
};

Weights make_weights(std::uint32_t src, std::uint32_t dst, std::uint32_t from, std::uint32_t count,
                     ResizeFilter filter) {
  Weights w;
  const double scale = double(src) / double(dst);
  // Shrinking widens the kernel so that it covers all the source pixels it stands for: 4 to 1 with
  // Lanczos3 gives radius 12 and 25 taps. Enlarging keeps the kernel's own width.
  const double stretch = std::max(1.0, scale);
  const double radius = support(filter) * stretch;
  w.taps = static_cast<std::size_t>(std::ceil(radius)) * 2 + 1;
  w.first.resize(count);
  w.count.resize(count);
  w.values.assign(w.taps * count, 0.0f);
  for (std::uint32_t n = 0; n < count; ++n) {
    // Pixel centres lie at half positions. Going from 4 to 2, output 0 is centred on 1.0, the
    // border between source pixels 0 and 1.
    const double center = (double(from) + n + 0.5) * scale;
    std::int64_t left = static_cast<std::int64_t>(std::floor(center - radius));
    std::int64_t right = static_cast<std::int64_t>(std::ceil(center + radius));
    left = std::clamp<std::int64_t>(left, 0, std::int64_t{src} - 1);
    // At the picture's edges the taps outside are dropped, but at least one source pixel stays.
    right = std::clamp<std::int64_t>(right, left + 1, src);
    // Keeps the taps within this index's slots, so the writes below cannot reach those of the
    // next.
    if (right - left > static_cast<std::int64_t>(w.taps)) right = left + static_cast<std::int64_t>(w.taps);
    double total = 0.0;
    float* out = &w.values[n * w.taps];
    for (std::int64_t s = left; s < right; ++s) {
      double v = kernel(filter, (double(s) + 0.5 - center) / stretch);
      out[s - left] = static_cast<float>(v);
      total += v;
    }
    // Makes the weights sum to 1, so flat areas keep their value even where taps were dropped.
    // Triangle from 4 to 2, output 0: 0.75, 0.75, 0.25 over 1.75 become about 0.43, 0.43, 0.14.
    if (total != 0.0) {
      for (std::int64_t s = 0; s < right - left; ++s) out[s] = static_cast<float>(out[s] / total);
    }
    w.first[n] = static_cast<std::uint32_t>(left);
    w.count[n] = static_cast<std::uint32_t>(right - left);
  }
  return w;
}

// The same as clamping std::lround(v) to 0…255, without the library call per sample: for v above
// zero, rounding half away from zero is the whole part plus one when the fraction reaches a half.
std::uint8_t clamp8(float v) {
  // Written as a negation so that NaN gives 0 too.
  if (!(v > 0.0f)) return 0;
  // Must come before the cast, since converting a float too large for int is undefined.
  if (v >= 255.0f) return 255;
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// One source row through the horizontal taps into floats. The channel count is a template
// argument for the usual layouts so that the inner loop unrolls.
template <std::size_t Channels>
void filter_row(const std::uint8_t* row, const Weights& wx, std::uint32_t count, float* m) {
  for (std::uint32_t i = 0; i < count; ++i, m += Channels) {
    const float* w = &wx.values[i * wx.taps];
    const std::uint8_t* p = row + std::size_t(wx.first[i]) * Channels;
    float sum[Channels] = {};
    for (std::uint32_t k = 0; k < wx.count[i]; ++k, p += Channels)
      for (std::size_t c = 0; c < Channels; ++c) sum[c] += w[k] * p[c];
    for (std::size_t c = 0; c < Channels; ++c) m[c] = sum[c];
  }
}

// Anything but 1, 2 or 3 channels is read as 4, so a layout with more would need its own case.
void filter_row(const std::uint8_t* row, const Weights& wx, std::uint32_t count, std::size_t ch, float* m) {
  switch (ch) {
    case 1: return filter_row<1>(row, wx, count, m);
    case 2: return filter_row<2>(row, wx, count, m);
    case 3: return filter_row<3>(row, wx, count, m);
    default: return filter_row<4>(row, wx, count, m);
  }
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width <= box && height <= box) return {width, height};
  const double ratio = std::min(double(box) / double(width), double(box) / double(height));
  // 4000 × 3000 in a box of 512 gives 512 × 384. For 10000 × 3 the short side would round to 0,
  // and the floor of 1 keeps it a picture.
  auto side = [&](std::uint32_t n) { return static_cast<std::uint32_t>(std::max(1.0, std::round(double(n) * ratio))); };
  return {side(width), side(height)};
}

DecodedPicture resize_area_average(const DecodedPicture& original, std::uint32_t width, std::uint32_t height) {
  DecodedPicture scratch;
  const DecodedPicture& in = as_8bit(original, scratch);
  const std::size_t ch = channels_of(in.layout);
  DecodedPicture out{width, height, in.layout, {}};
  if (width == 0 || height == 0 || in.width == 0 || in.height == 0) return out;
  out.samples.resize(std::size_t{width} * height * ch);
  // Block edges: destination column j takes source columns [xs[j], xs[j + 1]).
  auto edges = [](std::uint32_t src, std::uint32_t dst) {
    std::vector<std::uint32_t> e(dst + 1);
    // The product is taken in 64 bits as it can exceed 32. Shrinking 10 to 4 gives the edges 0, 2,
    // 5, 7, 10, blocks of 2, 3, 2 and 3 that leave no gap and do not overlap.
    for (std::uint32_t j = 0; j <= dst; ++j) e[j] = static_cast<std::uint32_t>(std::uint64_t{j} * src / dst);
    for (std::uint32_t j = 0; j < dst; ++j) {
      if (e[j + 1] <= e[j]) e[j + 1] = std::min(e[j] + 1, src);  // enlarging: at least one pixel each
      if (e[j] >= src) e[j] = src - 1;
    }
    return e;
  };
  const auto xs = edges(in.width, width), ys = edges(in.height, height);
  // The 32-bit sums hold blocks of up to about 16.8 million pixels at 255 each.
  std::vector<std::uint32_t> acc(std::size_t{width} * ch);
  const std::size_t in_row = in.row_bytes();
  for (std::uint32_t j = 0; j < height; ++j) {
    std::fill(acc.begin(), acc.end(), 0u);
    // When enlarging, neighbouring edges may end up equal: 2 to 4 gives 0, 1, 1, 1, 2. Taking at
    // least one row, and one column below, keeps the block from being empty.
    const std::uint32_t y0 = ys[j], y1 = std::max(ys[j + 1], y0 + 1);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = in.samples.data() + std::size_t(y) * in_row;
      std::uint32_t* a = acc.data();
      for (std::uint32_t i = 0; i < width; ++i, a += ch) {
        const std::uint8_t* p = row + std::size_t(xs[i]) * ch;
        const std::uint32_t x1 = std::max(xs[i + 1], xs[i] + 1);
        const std::uint8_t* end = row + std::size_t(x1) * ch;
        if (ch == 3) {
          std::uint32_t r = 0, g = 0, b = 0;
          for (; p < end; p += 3) {
            r += p[0];
            g += p[1];
            b += p[2];
          }
          a[0] += r;
          a[1] += g;
          a[2] += b;
        } else {
          for (; p < end; p += ch) {
            for (std::size_t c = 0; c < ch; ++c) a[c] += p[c];
          }
        }
      }
    }
    std::uint8_t* o = out.samples.data() + std::size_t(j) * width * ch;
    for (std::uint32_t i = 0; i < width; ++i) {
      // Must count the same widened block as the loops above, or the mean is wrong and n could be
      // 0. Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3.
      const std::uint32_t n = (std::max(xs[i + 1], xs[i] + 1) - xs[i]) * (y1 - y0);
      for (std::size_t c = 0; c < ch; ++c, ++o) *o = static_cast<std::uint8_t>((acc[i * ch + c] + n / 2) / n);
    }
  }
  return out;
}

DecodedPicture resize_filtered(const DecodedPicture& original, std::uint32_t width, std::uint32_t height,
                               ResizeFilter filter) {
  DecodedPicture scratch;
  const DecodedPicture& in = as_8bit(original, scratch);
  if (width == 0 || height == 0 || in.width == 0 || in.height == 0) return {width, height, in.layout, {}};
  // Borrows the samples of `in`, possibly those of `scratch`; both live until the window call has
  // returned.
  const PictureRows rows{in.width, in.height, in.layout, in.row_bytes(), in.samples.data()};
  return resize_filtered_window(rows, width, height, filter, 0, 0, width, height);
}

DecodedPicture resize_filtered_window(const PictureRows& in, std::uint32_t width, std::uint32_t height,
                                      ResizeFilter filter, std::uint32_t x0, std::uint32_t y0,
                                      std::uint32_t window_width, std::uint32_t window_height) {
  // The origin is clipped first, so the subtractions below cannot wrap. With width 100, x0 = 90
  // and a window of 20, 10 columns remain.
  x0 = std::min(x0, width);
  y0 = std::min(y0, height);
  window_width = std::min(window_width, width - x0);
  window_height = std::min(window_height, height - y0);
  const std::size_t ch = channels_of(in.layout);
  const std::size_t out_row = std::size_t{window_width} * ch;
  DecodedPicture out{window_width, window_height, in.layout, std::vector<std::uint8_t>(out_row * window_height)};
  // Input that cannot be filtered gives a window of zero samples. Leaving on an empty window also
  // ensures that wy.first has a front element.
  if (out.samples.empty() || in.width == 0 || in.height == 0 || !is_8bit(in.layout) || in.samples == nullptr)
    return out;
  // Weights are laid out for the full target size and merely start at the window's origin, which
  // is why a crop matches the same area of the whole result.
  const Weights wx = make_weights(in.width, width, x0, window_width, filter);
  const Weights wy = make_weights(in.height, height, y0, window_height, filter);
  // Horizontal pass into floats, one source row at a time as the output rows come to need it. The
  // taps of later output rows never start before those of earlier ones, so a ring of as many rows
  // as the widest vertical window holds every row still needed: a page-sized picture is never
  // held a second time as floats.
  const std::uint32_t row_lo = wy.first.front();
  std::uint32_t ring = 1;
  bool in_order = true;
  for (std::uint32_t j = 0; j < window_height; ++j) {
    ring = std::max(ring, wy.count[j]);
    if (j > 0 && (wy.first[j] < wy.first[j - 1] || wy.first[j] + wy.count[j] < wy.first[j - 1] + wy.count[j - 1]))
      in_order = false;
  }
  // Should the windows ever step backwards, the ring grows to the whole span of rows, so that no
  // row is overwritten.
  if (!in_order) {
    std::uint32_t row_hi = row_lo;
    for (std::uint32_t j = 0; j < window_height; ++j) row_hi = std::max(row_hi, wy.first[j] + wy.count[j]);
    ring = row_hi - row_lo;
  }
  std::vector<float> mid(out_row * ring);
  // Row y shares its slot with row y - ring. With a ring of 5 and row_lo 0, row 5 replaces row 0;
  // an output row that needs row 5 has at most 5 taps and so starts at row 1 or later.
  auto mid_row = [&](std::uint32_t y) { return mid.data() + std::size_t((y - row_lo) % ring) * out_row; };
  std::uint32_t next = row_lo;  // the next source row to filter
  std::vector<float> line(out_row);
  for (std::uint32_t j = 0; j < window_height; ++j) {
    const std::uint32_t end = wy.first[j] + wy.count[j];
    // `next` only moves forward, so each source row is filtered once however many output rows use
    // it.
    for (; next < end; ++next)
      filter_row(in.samples + std::size_t(next) * in.stride, wx, window_width, ch, mid_row(next));
    std::fill(line.begin(), line.end(), 0.0f);
    const float* w = &wy.values[j * wy.taps];
    for (std::uint32_t k = 0; k < wy.count[j]; ++k) {
      const float* m = mid_row(wy.first[j] + k);
      const float weight = w[k];
      for (std::size_t x = 0; x < out_row; ++x) line[x] += weight * m[x];
    }
    std::uint8_t* o = out.samples.data() + std::size_t(j) * out_row;
    // Rounding and clamping wait until here, so overshoot from the horizontal pass can still
    // cancel out in the vertical one.
    for (std::size_t x = 0; x < out_row; ++x) o[x] = clamp8(line[x]);
  }
  return out;
}

}  // namespace moxel::image
