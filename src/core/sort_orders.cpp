/*
 * Orders the tag list by a chain of comparisons, each deciding only when those before it tie.
 */
#include "core/sort_orders.hpp"

namespace moxel::core {

void sort_tag_counts(std::vector<TagRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const TagRow& a, const TagRow& b) {
    if (a.counts.category_photos != b.counts.category_photos)
      return a.counts.category_photos > b.counts.category_photos;
    // Compared before the tags' own counts, so groups with equally many photos do not mix.
    if (a.group_position != b.group_position) return a.group_position < b.group_position;
    if (a.counts.count != b.counts.count) return a.counts.count > b.counts.count;
    return a.counts.tag < b.counts.tag;
  });
}

}  // namespace moxel::core
