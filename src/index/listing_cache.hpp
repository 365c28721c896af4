// Results of whole-library listings (counts, day groups) kept while the data they were read from
// is unchanged, so that a view asking again does not read a million index entries again. A
// result is stamped with the main connection's change counter, which moves with every row it
// inserts, updates or deletes (TEMP filter tables, triggers and cascades included), and with the
// file's data version, which moves when another connection or process commits. Used only while
// the main connection's lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/core_error.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

struct DayGroup;

class ListingCache {
 public:
  using Value = std::variant<std::int64_t, std::vector<DayGroup>>;
  static constexpr std::size_t kCapacity = 8;

  // Runs `read` inside one read transaction, or answers what it answered before for the same
  // statement and values while nothing has changed. Inside a caller's open transaction, whose
  // changes may still be rolled back, `read` runs and nothing is kept.
  core::Result<Value> read_through(Connection& conn, std::string_view sql, std::span<const NamedValue> values,
                                   const std::function<core::Result<Value>()>& read);

 private:
  struct Stamp {
    std::int64_t own_changes = 0;
    std::int64_t data_version = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  struct Entry {
    std::string key;
    Stamp stamp;
    Value value;
  };
  std::list<Entry> entries_;  // most recently used first
};

std::shared_ptr<ListingCache> make_listing_cache();

}  // namespace moxel::index
