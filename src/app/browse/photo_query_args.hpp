// The photo-query arguments of the browse view (`order`, `folderId`, `kind`, `bounds`, `maxId`,
// `since`, `until`, `search`), read in that order into a view query.
#pragma once

#include "app/runtime/command_input.hpp"
#include "index/photo_filter.hpp"

namespace moxel::app {

// Which keys a command reads; the others stay absent.
struct QueryKeys {
  bool order = true;
  bool bounds_and_max = true;
};

// `order` absent is newest, `search` absent is false; the rest restrict nothing when absent.
index::PhotoQuery read_photo_query(CommandInput& in, QueryKeys keys = {});

}  // namespace moxel::app
