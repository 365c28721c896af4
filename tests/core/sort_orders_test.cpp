/*
 * Checks two in-place sorts against exact expected orders, ties and odd floats included: scored
 * items from best to worst, and tag rows across groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sort_orders.hpp"

namespace moxel::core {
namespace {

TEST(SortOrders, ScoresBestFirstUnderTheTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Scored<int>> v = {{1, 0.5f}, {2, nan}, {3, 0.9f}, {4, -0.0f}, {5, 0.0f}};
  sort_scored_desc(v);
  std::vector<int> order;
  order.reserve(v.size());
  for (auto& s : v) order.push_back(s.item);
  // A positive NaN ranks above 0.9, and 0.0 comes before -0.0, though == calls those two equal.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 5, 4}));

  std::vector<Scored<int>> w = {{1, -inf}, {2, -2.0f}, {3, -0.5f}, {4, -nan}, {5, inf}, {6, 0.25f}, {7, 0.25f}};
  sort_scored_desc(w);
  order.clear();
  for (auto& s : w) order.push_back(s.item);
  // A negative NaN ranks below even -inf. Items 6 and 7 share 0.25 and keep their input order.
  EXPECT_EQ(order, (std::vector<int>{5, 6, 7, 3, 2, 1, 4}));
}

TEST(SortOrders, TagRows) {
  auto row = [](std::uint64_t group, const char* tag, std::int64_t count, std::int64_t group_photos) {
    return TagRow{group, TagCount{tag, "g", count, group_photos}};
  };
  std::vector<TagRow> rows = {row(2, "dog", 5, 10), row(1, "cats", 5, 10), row(1, "dog", 5, 10), row(1, "cat", 5, 10),
                              row(1, "owl", 9, 10), row(0, "sea", 1, 3),   row(5, "sun", 1, 50)};
  sort_tag_counts(rows);
  std::vector<std::string> tags;
  tags.reserve(rows.size());
  for (auto& r : rows) tags.push_back(r.counts.tag + std::to_string(r.group_position));
  // Larger groups lead (50, 10, 3 photos). Within group 1 the count 9 beats 5, then "cat" precedes
  // "cats". The two dog rows differ only in group position, and 1 precedes 2.
  EXPECT_EQ(tags, (std::vector<std::string>{"sun5", "owl1", "cat1", "cats1", "dog1", "dog2", "sea0"}));
}

}  // namespace
}  // namespace moxel::core
