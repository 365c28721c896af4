// The library side of the find: the candidate rows of a search by time, people and a place's box,
// and the named people a question's names are matched against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.hpp"
#include "index/library_db.hpp"

namespace moxel::index {

struct PhotoPoint {
  std::int64_t id = 0;
  bool has_position = false;
  double lat = 0;
  double lon = 0;
  friend bool operator==(const PhotoPoint&, const PhotoPoint&) = default;
};

// Degrees; a box whose west edge lies east of its east edge crosses the 180th meridian.
struct PointBox {
  double south = 0, north = 0, west = 0, east = 0;
};

// Present, non-duplicate, visible items taken in [from, to), showing every one of `people`, inside
// `box` when one is given; newest first.
core::Result<std::vector<PhotoPoint>> find_photo_points(const LibraryDb& db, std::optional<std::int64_t> from,
                                                        std::optional<std::int64_t> to,
                                                        const std::vector<std::int64_t>& people,
                                                        const std::optional<PointBox>& box);

struct FindPerson {
  std::int64_t id = 0;
  std::string name;
  std::uint64_t photos = 0;  // distinct items with a face of the person
  friend bool operator==(const FindPerson&, const FindPerson&) = default;
};

// Every visible person with a name, by name without regard to case.
core::Result<std::vector<FindPerson>> list_named_people(const LibraryDb& db);

}  // namespace moxel::index
