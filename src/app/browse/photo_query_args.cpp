/*
 * Builds the index query from a command's arguments; the listing form starts from the counting
 * form and adds only the order, so both restrict the view alike.
 */
#include "app/browse/photo_query_args.hpp"

namespace moxel::app {

index::PhotoQuery photo_query(const CountQuery& args) {
  index::PhotoQuery q;
  q.folder_id = args.scope.folder_id;
  q.kind = args.scope.kind;
  q.bounds = args.scope.bounds;
  q.max_id = args.scope.max_id;
  q.since = args.scope.since;
  q.until = args.scope.until;
  q.search = args.search.value_or(false);
  return q;
}

index::PhotoQuery photo_query(const PhotoQueryArgs& args) {
  index::PhotoQuery q = photo_query(args.view);
  q.order = args.order.value_or(index::SortOrder::Newest);
  return q;
}

}  // namespace moxel::app
