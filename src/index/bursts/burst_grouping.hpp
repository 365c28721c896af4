// Bursts among candidate photos: runs of three or more shots taken in quick succession by one
// camera into one directory of a library folder. Pure functions over photo rows; nothing here
// touches the database or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "index/photo_rows.hpp"

namespace moxel::index {

// The shots of one burst in time order; never empty, the first is the burst's first shot.
using BurstGroup = std::vector<PhotoRow>;

// True for the lower-cased stem of an edited or otherwise derived copy ("img_e0001",
// "beach-edited", "holiday (2)", "photo copy").
bool is_derived_copy_name(std::string_view lower_stem);
// The milliseconds of a phone-camera name such as "20240518_142233417.jpg" (417); none when the
// name does not carry them.
std::optional<int> millis_from_name(std::string_view path);
// Drops derived copies, and every later shot with the folder, directory and stem of one kept
// (the same shot saved under another extension). The rest keep their order.
std::vector<PhotoRow> drop_derived_copies(std::vector<PhotoRow> candidates);
// Sorts the candidates by folder, directory, camera, date and path and cuts them into bursts, in
// the order in which they close. Undated candidates are left out.
std::vector<BurstGroup> group_bursts(std::vector<PhotoRow> candidates);
// The ids of the candidates that lie in a run of three or more of one folder, directory and camera,
// each within a second of the one before: the only ones a burst can take, whatever else is left
// out of the candidates.
std::vector<std::int64_t> shots_in_quick_runs(const std::vector<PhotoRow>& candidates);
// Newest burst first; a burst whose first shot has no date goes after every dated one. For a
// stable sort.
bool burst_order(const BurstGroup& a, const BurstGroup& b);

}  // namespace moxel::index
