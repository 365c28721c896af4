/*
 * Answers a listing from a kept result when statement, bound values and stamp all match, and
 * otherwise runs the caller's `read` and keeps what it gives. The list is ordered by last use and
 * holds one entry per key, which a plain walk finds. Stamp and result belong to the same
 * transaction, so a result is not filed under a state it was not read from.
 */
#include "index/listing_cache.hpp"

#include <sqlite3.h>

#include <bit>

#include "index/photo_listings.hpp"

namespace moxel::index {

namespace {

// The statement and its bound values, each value tagged with its type.
std::string cache_key(std::string_view sql, std::span<const NamedValue> values) {
  std::string key(sql);
  for (const NamedValue& named : values) {
    key += '\x1f';
    key += named.name;
    const auto& storage = named.value.storage();
    if (const auto* i = std::get_if<std::int64_t>(&storage)) {
      key += "=i" + std::to_string(*i);
    } else if (const auto* d = std::get_if<double>(&storage)) {
      // The bit pattern keeps apart doubles that would print alike when rounded to a few decimals.
      key += "=d" + std::to_string(std::bit_cast<std::uint64_t>(*d));
    } else if (const auto* t = std::get_if<std::string>(&storage)) {
      key += "=t" + *t;
    } else if (const auto* b = std::get_if<Blob>(&storage)) {
      key += "=b";
      key.append(b->bytes.begin(), b->bytes.end());
    } else {
      key += "=n";
    }
  }
  return key;
}

}  // namespace

core::Result<ListingCache::Value> ListingCache::read_through(Connection& conn, std::string_view sql,
                                                             std::span<const NamedValue> values,
                                                             const std::function<core::Result<Value>()>& read) {
  if (conn.in_transaction()) return read();
  // One snapshot for the stamp and the read; read-only, so committing ends it.
  MOXEL_ASSIGN_OR_RETURN(auto tx, Transaction::begin(conn));
  MOXEL_ASSIGN_OR_RETURN(auto version, query_i64(conn, "PRAGMA data_version"));
  // Both numbers are needed: SQLite's data version does not move for this connection's own
  // commits, and its change counter does not see those of others.
  const Stamp stamp{static_cast<std::int64_t>(sqlite3_total_changes64(conn.raw())), version};
  std::string key = cache_key(sql, values);

  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (entry->key != key) continue;
    if (entry->stamp == stamp) {
      entries_.splice(entries_.begin(), entries_, entry);
      Value value = entries_.front().value;
      MOXEL_RETURN_IF_ERROR(tx.commit());
      return value;
    }
    // A stale entry goes before the new read, so a key is never in the list twice.
    entries_.erase(entry);
    break;
  }
  // A failed read returns here, so errors are not kept.
  MOXEL_ASSIGN_OR_RETURN(auto value, read());
  MOXEL_RETURN_IF_ERROR(tx.commit());
  entries_.push_front(Entry{std::move(key), stamp, value});
  if (entries_.size() > kCapacity) entries_.pop_back();
  return value;
}

std::shared_ptr<ListingCache> make_listing_cache() { return std::make_shared<ListingCache>(); }

}  // namespace moxel::index
