// A library with photos, people and faces written straight into the tables, for the tests of the
// people operations. Embeddings are small vectors chosen so that similarities come out exact.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/people/face_upkeep.hpp"
#include "index/people/face_vectors.hpp"
#include "library_fixture.hpp"

namespace moxel::index::testing {

// A unit vector in the plane of elements `x` and `y` of `length` elements, at `degrees` from x.
inline FaceEmbedding at_angle(double degrees, std::size_t length = 2, std::size_t x = 0, std::size_t y = 1) {
  FaceEmbedding v(length, 0.0f);
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  v[x] = static_cast<float>(std::cos(radians));
  v[y] = static_cast<float>(std::sin(radians));
  return v;
}

// An axis of `length` elements: faces on one axis are alike (similarity 1), on two axes unlike (0).
inline FaceEmbedding axis(std::size_t i, std::size_t length = 8) {
  FaceEmbedding v(length, 0.0f);
  v[i] = 1.0f;
  return v;
}

struct FaceSpec {
  FaceEmbedding embedding{};
  std::optional<std::int64_t> person{};
  bool confirmed = false;
  std::optional<std::int64_t> photo{};  // a fresh visible photo when none
  float score = 1.0f;
  float size = 0.1f;  // box width and height
};

class PeopleTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    folder_ = add_folder_row("/pics");
  }

  std::int64_t photo(const std::string& state = "") {
    const std::int64_t id = add_photo(folder_, "/pics/p" + std::to_string(++photos_) + ".jpg", 1000);
    if (!state.empty()) sql("UPDATE photos SET " + state + " WHERE id = " + std::to_string(id));
    return id;
  }

  std::int64_t person(const std::optional<std::string>& name, bool confirmed, bool hidden = false) {
    index::ConnectionGuard guard(db());
    auto done = guard->execute("INSERT INTO people(name, hidden, confirmed, centroid, n) VALUES (?1, ?2, ?3, x'', 0)",
                               {name, hidden, confirmed});
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().detail());
    return guard->last_insert_rowid();
  }

  std::int64_t face(const FaceSpec& spec) {
    const std::int64_t on = spec.photo ? *spec.photo : photo();
    index::ConnectionGuard guard(db());
    auto done = guard->execute(
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) VALUES (?1, 0.1, 0.2, ?2, ?2, "
        "?3, ?4, ?5, ?6)",
        {on, static_cast<double>(spec.size), static_cast<double>(spec.score), f32s_to_blob(spec.embedding), spec.person,
         spec.confirmed});
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().detail());
    return guard->last_insert_rowid();
  }

  // A confirmed person whose `count` confirmed faces all lie on `embedding`.
  std::int64_t confirmed_person(const std::string& name, const FaceEmbedding& embedding, int count = 1) {
    const std::int64_t id = person(name, true);
    for (int i = 0; i < count; ++i) face({embedding, id, true});
    recompute(id);
    return id;
  }

  void recompute(std::int64_t person_id) {
    index::ConnectionGuard guard(db());
    ASSERT_TRUE(recompute_person_centroid(guard.connection(), person_id).ok());
  }

  std::string text_value(const std::string& text) {
    index::ConnectionGuard guard(db());
    return text_scalar(guard.connection(), text);
  }
  std::int64_t rev() { return value("SELECT rev FROM face_meta WHERE id = 1"); }
  std::optional<std::int64_t> person_of(std::int64_t face_id) {
    return maybe_value("SELECT person_id FROM faces WHERE id = " + std::to_string(face_id));
  }
  std::int64_t confirmed_of(std::int64_t face_id) {
    return value("SELECT confirmed FROM faces WHERE id = " + std::to_string(face_id));
  }
  bool exists(std::int64_t person_id) {
    return value("SELECT COUNT(*) FROM people WHERE id = " + std::to_string(person_id)) == 1;
  }

  std::int64_t folder_ = 0;
  int photos_ = 0;
};

}  // namespace moxel::index::testing
