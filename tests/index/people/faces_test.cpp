/*
 * Checks how the faces found in a photo are stored and read back, from replacing them on a rescan
 * to listing a photo's faces, named people, scan progress, frame times and boxes. Each test writes
 * people, photos and faces straight into the tables through the fixture, calls the function under
 * test, then compares its result or rereads the tables with SQL. The revision is read after the
 * set-up, so a difference measures the tested call alone.
 */
#include "index/people/faces.hpp"

#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;

class FacesTest : public testing::PeopleTest {};

// The rescan takes the only face of unnamed `a`, who vanishes, and one of the three faces of named
// `b`, who stays with two.
TEST_F(FacesTest, RescanReplacesFacesAndBringsTheirPeopleUpToDate) {
  const std::int64_t shot = photo();
  const std::int64_t a = person(std::nullopt, false);
  const std::int64_t b = person("Bea", true);
  face({axis(0), a, false, shot});
  face({axis(1), b, false, shot});
  const std::int64_t b_left = face({axis(2), b});
  const std::int64_t b_other = face({axis(3), b});
  // person() stores n = 0, so this gives `b` her real count of 3 before the rescan has to bring it
  // down to 2.
  recompute(b);
  const std::int64_t before = rev();

  // The second face carries a frame time and the third an empty embedding; both must be stored
  // like the first.
  const std::vector<FoundFace> found = {{0.1f, 0.2f, 0.3f, 0.4f, 0.9f, {1, 0}, std::nullopt},
                                        {0.5f, 0.5f, 0.1f, 0.1f, 0.8f, {0, 1}, 1500},
                                        {0, 0, 1, 1, 0.7f, {}, std::nullopt}};
  auto ids = replace_faces(db(), shot, "v1", found);
  ASSERT_TRUE(ids.ok()) << (ids.ok() ? "" : ids.error().detail());
  ASSERT_EQ(ids->size(), 3u);
  // Ids come back in the order of `found`, which lets the frame time check below take the second
  // id for the face at 1500.
  EXPECT_LT((*ids)[0], (*ids)[1]);
  EXPECT_LT((*ids)[1], (*ids)[2]);
  // Two people were affected, yet the whole rescan is one revision step.
  EXPECT_EQ(rev(), before + 1);
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(exists(b));
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(b)), 2);
  EXPECT_EQ(text_value("SELECT version FROM face_scans WHERE photo_id = " + std::to_string(shot)), "v1");
  EXPECT_EQ(value("SELECT frame_ms FROM faces WHERE id = " + std::to_string((*ids)[1])), 1500);
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces WHERE photo_id = " + std::to_string(shot) + " AND person_id IS NULL"), 3);
  EXPECT_NE(b_left, b_other);

  // Faces that belonged to nobody: no revision step, and no look at the people of other photos (an
  // empty unnamed person there is the grouping's to sweep), which would cost a walk over every
  // person of the library for each photo.
  const std::int64_t empty = person(std::nullopt, false);
  // A scan that finds nothing still counts as a scan: the recorded version moves from v1 to v2.
  auto again = replace_faces(db(), shot, "v2", std::vector<FoundFace>{});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(rev(), before + 1);
  EXPECT_TRUE(exists(empty));
  EXPECT_EQ(text_value("SELECT version FROM face_scans WHERE photo_id = " + std::to_string(shot)), "v2");

  // A photo that does not exist fails whole.
  EXPECT_FALSE(replace_faces(db(), 9999, "v1", found).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM faces WHERE photo_id = 9999"), 0);
}

TEST_F(FacesTest, FacesOfAPhotoAndNamedPeople) {
  const std::int64_t shot = photo();
  const std::int64_t ann = person("Ann", true);
  const std::int64_t bo = person("Bo", true);
  const std::int64_t first = face({axis(0), ann, true, shot});
  // Inserted between Ann's two faces, so finding it second shows that the list runs by id and does
  // not group by person.
  const std::int64_t loose = face({axis(0), std::nullopt, false, shot});
  face({axis(0), ann, true, shot});
  face({axis(1), bo, true});
  face({axis(1), bo, true});
  face({axis(1), ann, true, photo("hidden = 1")});
  person(std::nullopt, false);
  const std::int64_t hid = person("Hid", true, true);
  face({axis(2), hid, true});

  auto faces = faces_of_photo(db(), shot);
  ASSERT_TRUE(faces.ok());
  ASSERT_EQ(faces->size(), 3u);
  EXPECT_EQ((*faces)[0].id, first);
  EXPECT_EQ((*faces)[0].person_name, "Ann");
  EXPECT_EQ((*faces)[1].id, loose);
  EXPECT_EQ((*faces)[1].person_id, std::nullopt);
  EXPECT_TRUE(faces_of_photo(db(), 9999)->empty());

  auto people = list_people_db(db());
  ASSERT_TRUE(people.ok());
  // The unnamed person and hidden Hid are left out. Ann has the lower id and the earlier name, so
  // Bo in front shows that the photo count decides the order.
  ASSERT_EQ(people->size(), 2u);
  EXPECT_EQ((*people)[0].id, bo);  // two photos
  EXPECT_EQ((*people)[0].count, 2);
  EXPECT_EQ((*people)[1].id, ann);  // one shown photo, counted once
  EXPECT_EQ((*people)[1].count, 1);
  EXPECT_TRUE((*people)[1].face_id);
}

TEST_F(FacesTest, ScanCountsFrameTimesAndBoxes) {
  const std::int64_t still = photo();
  const std::int64_t clip = add_photo(folder_, "/pics/clip.mp4", 1000, 1);
  photo("missing = 1");
  const std::vector<FoundFace> in_clip = {{0.1f, 0.2f, 0.3f, 0.4f, 0.9f, {1, 0}, 2500}};
  auto clip_faces = replace_faces(db(), clip, "v1", in_clip);
  ASSERT_TRUE(clip_faces.ok());
  auto still_faces = replace_faces(db(), still, "v0", std::vector<FoundFace>{{0, 0, 1, 1, 1, {1}, std::nullopt}});
  ASSERT_TRUE(still_faces.ok());

  // One photo of two is scanned at v1: the still was scanned at v0, and the missing photo does not
  // enter the total.
  auto counts = count_face_scanned(db(), "v1");
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{1, 2}));
  EXPECT_EQ(*face_frame_ms(db(), clip_faces->front()), 2500);
  // A face without a frame time and an unknown face give the same empty value, not an error.
  EXPECT_EQ(*face_frame_ms(db(), still_faces->front()), std::nullopt);
  EXPECT_EQ(*face_frame_ms(db(), 999), std::nullopt);

  auto box = face_box(db(), clip_faces->front());
  ASSERT_TRUE(box.ok());
  // Two layers are checked: the query succeeded, and it found a face. An unknown id passes the
  // first and is empty in the second.
  ASSERT_TRUE(*box);
  EXPECT_EQ((*box)->photo.id, clip);
  EXPECT_FLOAT_EQ((*box)->h, 0.4f);
  EXPECT_EQ(*face_box(db(), 999), std::nullopt);
}

}  // namespace
}  // namespace moxel::index
