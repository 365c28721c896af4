/*
 * Turns a preview address's query into a recipe and an answer size, and supplies the source
 * picture and the JPEG encoding for the answer. The recipe comes out of the query raw, while
 * preview_decode_size expects a normalised one, so normalise_recipe belongs between the two. The
 * size it gives is the `side` for decode_fitted, which decodes and then shrinks what is still too
 * large. A process-wide cache holds one decoded picture behind one mutex, so previews with the
 * same key share a decode.
 */
#include "image/edits/edit_preview.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>

#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "image/resample.hpp"

namespace moxel::image {

namespace {

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i]);
    if (x != b[i]) return false;
  }
  return true;
}

// The usual decimal form with an optional sign, and the words for infinity and NaN; 0 otherwise.
float read_query_float(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  if (equals_ignoring_case(rest, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // The sign is already gone here, so a second one ("+-5") must be refused: from_chars would take
  // a minus by itself.
  if (rest.empty() || !(std::isdigit(static_cast<unsigned char>(rest.front())) || rest.front() == '.')) return 0;
  float value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // The whole text must be a number, so "1.5x" gives 0. This can stand before the range test
  // because from_chars moves `end` past a number that is out of range too.
  if (end != rest.data() + rest.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as a decimal reader rounds them.
    const double wide = std::strtod(std::string(rest).c_str(), nullptr);
    // from_chars leaves `value` untouched when out of range and does not tell which way, so the
    // double decides: "1e50" becomes infinity, "1e-50" becomes 0.
    value = std::abs(wide) > 1 ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

// Casting a float that the integer cannot hold is undefined, so NaN and both ends are settled
// before the cast.
std::int64_t truncate_to_i64(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::uint32_t truncate_to_u32(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  // As a float this limit rounds to 4294967296, so every value that passes the test fits the cast.
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

PreviewRequest read_preview_query(std::optional<std::string_view> query) {
  PreviewRequest out;
  std::optional<float> cx, cy, cw, ch, edge;
  std::string_view rest = query.value_or("");
  // An absent query skips the loop; a present one, even if empty, leaves it at the break after its
  // last piece.
  while (!rest.empty() || query) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const float value = read_query_float(piece.substr(eq + 1));
      Recipe& r = out.recipe;
      // A turn goes through a signed integer and keeps its two low bits, so t=5 is one turn and
      // t=-1 is three. For `f` and `m` a NaN counts as on.
      if (key == "cx") cx = value;
      else if (key == "cy") cy = value;
      else if (key == "cw") cw = value;
      else if (key == "ch") ch = value;
      else if (key == "t") r.turn = static_cast<std::uint8_t>(static_cast<std::uint64_t>(truncate_to_i64(value)) & 3);
      else if (key == "f") r.flip = value != 0 || std::isnan(value);
      else if (key == "b") r.brightness = value;
      else if (key == "c") r.contrast = value;
      else if (key == "s") r.saturation = value;
      else if (key == "w") r.warmth = value;
      else if (key == "g") r.tint = value;
      else if (key == "m") r.mono = value != 0 || std::isnan(value);
      else if (key == "e") edge = value;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // A crop needs all four keys; with one missing the others are dropped.
  if (cx && cy && cw && ch) out.recipe.crop = Crop{*cx, *cy, *cw, *ch};
  // The fraction is cut off before clamping: edge=900.7 gives 900, an unreadable edge counts as 0
  // and gives 64, and an infinite one gives 2400.
  out.edge = std::clamp<std::uint32_t>(edge ? truncate_to_u32(*edge) : 1200u, 64u, 2400u);
  return out;
}

// Decodes larger to make up for what the crop throws away: edge 1200 with a crop of w 0.5 and h
// 0.25 asks for 1200 / 0.5 = 2400. `edge` must not exceed 4096, or the clamp's bounds would cross.
std::uint32_t preview_decode_size(const Recipe& normalised, std::uint32_t edge) {
  if (!normalised.crop) return edge;
  const float longest = std::max({normalised.crop->w, normalised.crop->h, 0.01f});
  const float side = std::ceil(static_cast<float>(edge) / longest);
  // The limit is tested before the cast: the smallest normalised crop, 0.02, takes edge 1200 to
  // 60000, which ends as 4096.
  return std::clamp<std::uint32_t>(side >= 4096.0f ? 4096u : static_cast<std::uint32_t>(side), edge, 4096u);
}

namespace {

// The shared tail of both decode_fitted forms: a decode error passes through, a picture without
// pixels becomes an error, and one already small enough is returned as it is, never enlarged.
core::Result<DecodedPicture> fitted(core::Result<DecodedPicture> reduced, const std::filesystem::path& photo_path,
                                    std::uint32_t side) {
  MOXEL_ASSIGN_OR_RETURN(auto decoded, std::move(reduced));
  if (decoded.width == 0 || decoded.height == 0)
    return core::CoreError::image(photo_path.string() + " has no picture in it.");
  if (std::max(decoded.width, decoded.height) <= side) return decoded;
  const auto [w, h] = fit_within(decoded.width, decoded.height, side);
  return resize_filtered(decoded, w, h, ResizeFilter::Triangle);
}

}  // namespace

core::Result<DecodedPicture> decode_fitted(const std::filesystem::path& photo_path, std::uint32_t side) {
  return fitted(decode_photo_scaled(photo_path, side), photo_path, side);
}

core::Result<DecodedPicture> decode_fitted(const core::FileHandle& photo, const std::filesystem::path& photo_path,
                                           std::uint32_t side) {
  return fitted(decode_photo_scaled(photo, photo_path, side), photo_path, side);
}

DecodedPicture fit_rgb_within(const DecodedPicture& rgb, std::uint32_t edge) {
  const std::uint32_t longer = std::max(rgb.width, rgb.height);
  if (edge == 0 || longer <= edge) return rgb;
  const float ratio = static_cast<float>(edge) / static_cast<float>(longer);
  const auto scaled = [ratio](std::uint32_t side) {
    // At least one pixel must remain: 5000 × 1 at edge 1200 has ratio 0.24, and its height would
    // round to 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(static_cast<float>(side) * ratio)));
  };
  return resize_filtered(rgb, scaled(rgb.width), scaled(rgb.height), ResizeFilter::Triangle);
}

core::Result<std::vector<std::uint8_t>> encode_preview_jpeg(const DecodedPicture& rgb) { return encode_jpeg(rgb, 85); }

core::Result<std::shared_ptr<const DecodedPicture>> EditPreviewCache::get_or_decode(const PreviewKey& key,
                                                                                    const Decode& decode) {
  core::MutexLock lock(entry_mutex_);
  if (key_ == key && picture_) return picture_;
  // A failure returns here, before either member changes, so the key and the picture always belong
  // together.
  MOXEL_ASSIGN_OR_RETURN(auto decoded, decode());
  key_ = key;
  picture_ = std::make_shared<const DecodedPicture>(std::move(decoded));
  return picture_;
}

void EditPreviewCache::clear() {
  core::MutexLock lock(entry_mutex_);
  key_.reset();
  picture_.reset();
}

// Built on the first call, which the language makes safe across threads; every caller gets the
// same cache.
EditPreviewCache& edit_preview_cache() {
  static EditPreviewCache cache;
  return cache;
}

}  // namespace moxel::image
