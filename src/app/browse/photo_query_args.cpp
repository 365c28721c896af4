#include "app/browse/photo_query_args.hpp"

#include "app/browse/shared_query.hpp"

namespace moxel::app {

index::PhotoQuery read_photo_query(CommandInput& in, QueryKeys keys) {
  std::optional<index::SortOrder> order;
  std::optional<std::int64_t> folder_id, max_id, since, until;
  std::optional<core::MediaKind> kind;
  std::optional<core::Bounds> bounds;
  std::optional<bool> search;
  if (keys.order) in.optional("order", order);
  in.optional("folderId", folder_id).optional("kind", kind);
  if (keys.bounds_and_max) in.optional("bounds", bounds).optional("maxId", max_id);
  in.optional("since", since).optional("until", until).optional("search", search);
  index::PhotoQuery q;
  q.order = order.value_or(index::SortOrder::Newest);
  q.folder_id = folder_id;
  q.kind = kind;
  q.bounds = bounds;
  q.max_id = max_id;
  q.since = since;
  q.until = until;
  q.search = search.value_or(false);
  return q;
}

}  // namespace moxel::app
