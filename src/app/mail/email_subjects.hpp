// The subject proposed for photos sent by e-mail: for one item its people, place and day; for
// several the count and the days they span.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/library_db.hpp"
#include "index/photo_rows.hpp"

namespace moxel::geo {
struct GeoService;
}

namespace moxel::app {

// Look-ups that fail count as nothing found; `geo` may be null (no place names then).
std::string suggest_email_subject(const index::LibraryDb& db, geo::GeoService* geo,
                                  const std::vector<index::PhotoRow>& items, std::uint64_t count,
                                  std::string_view language);

// "Anna", "Anna and Ben", "Anna, Ben ..." from names already trimmed and told apart.
std::string people_text(const std::vector<std::string>& names);

}  // namespace moxel::app
