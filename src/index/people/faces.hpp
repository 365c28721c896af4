// What face analysis stores and what other features read of it: the faces found on one library
// item replace its old ones (keeping the people who lost faces up to date), the face rows of the
// people lists, the faces of one photo and the named people of Browse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/json_record.hpp"
#include "index/library_db.hpp"
#include "index/photo_rows.hpp"
#include "index/sqlite.hpp"

namespace moxel::index {

// One face as the detector delivers it; the box is stored as given.
struct FoundFace {
  float x = 0, y = 0, w = 0, h = 0;
  float score = 0;
  std::vector<float> embedding;
  std::optional<std::int64_t> frame_ms;  // the frame's time for a face found in a video
};

// One face of a people list, with the photo fields a tile needs.
struct FaceRow {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  float x = 0, y = 0, w = 0, h = 0;

  static constexpr std::string_view json_name = "FaceRow";
  static constexpr auto json_fields() {
    using R = FaceRow;
    return std::tuple{core::json_field("id", &R::id),       core::json_field("photo_id", &R::photo_id),
                      core::json_field("mtime", &R::mtime), core::json_field("size", &R::size),
                      core::json_field("x", &R::x),         core::json_field("y", &R::y),
                      core::json_field("w", &R::w),         core::json_field("h", &R::h)};
  }
};

struct PhotoFace {
  std::int64_t id = 0;
  std::optional<std::int64_t> person_id;
  std::optional<std::string> person_name;
  float x = 0, y = 0, w = 0, h = 0;

  static constexpr std::string_view json_name = "PhotoFace";
  static constexpr auto json_fields() {
    using R = PhotoFace;
    return std::tuple{core::json_field("id", &R::id),
                      core::json_field("person_id", &R::person_id),
                      core::json_field("person_name", &R::person_name),
                      core::json_field("x", &R::x),
                      core::json_field("y", &R::y),
                      core::json_field("w", &R::w),
                      core::json_field("h", &R::h)};
  }
};

struct NamedPerson {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::int64_t count = 0;  // distinct shown photos with a face of the person
  std::optional<std::int64_t> face_id;

  static constexpr std::string_view json_name = "NamedPerson";
  static constexpr auto json_fields() {
    using R = NamedPerson;
    return std::tuple{core::json_field("id", &R::id), core::json_field("name", &R::name),
                      core::json_field("count", &R::count), core::json_field("face_id", &R::face_id)};
  }
};

// The columns "f.id, f.photo_id, h.mtime, h.size, f.x, f.y, f.w, f.h" of a face row joined with
// its photo row as `h`.
inline constexpr std::string_view kFaceRowColumns = "f.id, f.photo_id, h.mtime, h.size, f.x, f.y, f.w, f.h";
core::Result<FaceRow> map_face_box_row(const Statement& row);

// In one transaction: the item's old faces go, the people who had them are recomputed (and the
// face revision moves when there were any), unnamed people left without faces are deleted, the new
// faces are stored unassigned and the scan is recorded under `face_version`. Answers the new face
// ids in input order. All or nothing.
core::Result<std::vector<std::int64_t>> replace_faces(const LibraryDb& db, std::int64_t photo_id,
                                                      std::string_view face_version, std::span<const FoundFace> faces);

// Every face of the photo by face id, with its person's name when it has one.
core::Result<std::vector<PhotoFace>> faces_of_photo(const LibraryDb& db, std::int64_t photo_id);

// Named, visible people with a face on a shown photo: most photos first, then by id, each with the
// face that stands for it.
core::Result<std::vector<NamedPerson>> list_people_db(const LibraryDb& db);

// (photos scanned for faces with `face_version`, photos that need a face scan): the same
// population, so the first reaches the second when no photo needs one.
core::Result<std::pair<std::int64_t, std::int64_t>> count_face_scanned(const LibraryDb& db,
                                                                       std::string_view face_version);

// The frame time of a face found in a video; none for a still or an unknown face.
core::Result<std::optional<std::int64_t>> face_frame_ms(const LibraryDb& db, std::int64_t face_id);

struct FaceOnPhoto {
  PhotoRow photo;
  float x = 0, y = 0, w = 0, h = 0;
};
// The face's photo and box; none when the face or its photo does not exist.
core::Result<std::optional<FaceOnPhoto>> face_box(const LibraryDb& db, std::int64_t face_id);

}  // namespace moxel::index
