// Orderings that several features share and that must come out the same everywhere.
// All are stable: equal elements keep their order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace moxel::core {

// The IEEE 754 total order of a 32-bit float as a signed integer key: NaN above +inf, +0 above -0,
// negative NaN below -inf. Inline because similarity scans call it once per matrix entry.
inline std::int32_t float_total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

// Best first by score under the total order.
template <class Item>
struct Scored {
  Item item;
  float score;
};

template <class Item>
void sort_scored_desc(std::vector<Scored<Item>>& scored) {
  std::stable_sort(scored.begin(), scored.end(), [](const Scored<Item>& a, const Scored<Item>& b) {
    return float_total_order_key(a.score) > float_total_order_key(b.score);
  });
}

// One row of the automatic-tag list.
struct TagCount {
  std::string tag;
  std::string category;
  std::int64_t count = 0;
  std::int64_t category_photos = 0;

  static constexpr std::string_view json_name = "TagCount";
  static constexpr auto json_fields() {
    return std::tuple{json_field("tag", &TagCount::tag), json_field("count", &TagCount::count),
                      json_field("category", &TagCount::category),
                      json_field("category_photos", &TagCount::category_photos)};
  }
};

struct TagRow {
  std::uint64_t group_position = 0;  // the index of the tag's group in the taxonomy
  TagCount counts;
};

// By group size (descending), group position, tag count (descending), then tag text by bytes.
void sort_tag_counts(std::vector<TagRow>& rows);

}  // namespace moxel::core
