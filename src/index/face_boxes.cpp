/*
 * Looks up a stored face by id, giving either its box with the photo it belongs to or its video
 * frame time. Both lookups run their query through one helper that picks the connection. A missing
 * row comes back as an empty optional, while a database failure comes back as an error.
 */
#include "index/face_boxes.hpp"

#include "index/photo_listings.hpp"

namespace moxel::index {

namespace {

struct StoredBox {
  std::int64_t photo_id = 0;
  float x = 0, y = 0, w = 0, h = 0;
};

core::Result<std::optional<StoredBox>> read_box(Connection& conn, std::int64_t face_id) {
  auto stmt = conn.prepare("SELECT photo_id, x, y, w, h FROM faces WHERE id = ?1");
  if (!stmt.ok()) return std::move(stmt).error();
  MOXEL_RETURN_IF_ERROR(stmt->bind_values({face_id}));
  auto rows = collect_rows<StoredBox>(*stmt, [](Statement& s) -> core::Result<StoredBox> {
    StoredBox box;
    auto photo = s.read_i64(0);
    if (!photo.ok()) return std::move(photo).error();
    box.photo_id = *photo;
    // Side i is read from column i + 1, because column 0 holds the photo id; this order must match
    // the SELECT.
    float* sides[] = {&box.x, &box.y, &box.w, &box.h};
    for (int i = 0; i < 4; ++i) {
      auto value = s.read_f64(i + 1);
      if (!value.ok()) return std::move(value).error();
      *sides[i] = static_cast<float>(*value);
    }
    return box;
  });
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty()) return std::optional<StoredBox>{};
  return std::optional<StoredBox>{rows->front()};
}

// `read` may run twice, so it must not keep effects from a failed first run. An empty result from
// the reader counts as success and is not retried; the reader's error is dropped.
template <class Read>
auto on_reader_or_main(const LibraryDb& db, Read read) -> decltype(read(std::declval<Connection&>())) {
  if (auto reader = db.lock_reader()) {
    auto result = read(reader->connection());
    if (result.ok()) return result;
  }
  // The reader is already released here, since it lives only as long as the if statement.
  auto guard = db.lock();
  return read(guard.connection());
}

}  // namespace

core::Result<std::optional<FaceBox>> face_box(const LibraryDb& db, std::int64_t face_id) {
  auto box = on_reader_or_main(db, [&](Connection& conn) { return read_box(conn, face_id); });
  if (!box.ok()) return std::move(box).error();
  if (!*box) return std::optional<FaceBox>{};
  // This is a separate read after the box's connection is released, so the photo can be gone by
  // now.
  auto photo = photo_by_id(db, (*box)->photo_id);
  if (!photo.ok()) return std::move(photo).error();
  if (!*photo) return std::optional<FaceBox>{};
  return std::optional<FaceBox>{FaceBox{(*box)->x, (*box)->y, (*box)->w, (*box)->h, std::move(**photo)}};
}

core::Result<std::optional<std::int64_t>> face_frame_ms(const LibraryDb& db, std::int64_t face_id) {
  return on_reader_or_main(db, [&](Connection& conn) -> core::Result<std::optional<std::int64_t>> {
    auto stmt = conn.prepare("SELECT frame_ms FROM faces WHERE id = ?1");
    if (!stmt.ok()) return std::move(stmt).error();
    MOXEL_RETURN_IF_ERROR(stmt->bind_values({face_id}));
    auto more = stmt->step();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return std::optional<std::int64_t>{};
    return stmt->read_opt_i64(0);
  });
}

}  // namespace moxel::index
