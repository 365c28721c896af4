/*
 * Checks the edits made to a person: naming, joining two people, hiding, showing, confirming and
 * choosing a cover face. Each test sets up people and faces in the tables, applies the edit and
 * reads back the person, the confirmed flags of the faces and the revision. Naming and joining are
 * linked, since giving a person a name that another already bears merges the two. Several checks
 * build on the state left by the edit before them, so their order matters.
 */
#include "index/people/person_edits.hpp"

#include <gtest/gtest.h>

#include "people_fixture.hpp"

namespace moxel::index {
namespace {

using testing::axis;

class PersonEditsTest : public testing::PeopleTest {
 protected:
  std::string name_of(std::int64_t id) {
    auto name = person_name(db(), id);
    EXPECT_TRUE(name.ok());
    return name.ok() ? name->value_or("<none>") : "<error>";
  }
  std::int64_t person_confirmed(std::int64_t id) {
    return value("SELECT confirmed FROM people WHERE id = " + std::to_string(id));
  }
};

TEST_F(PersonEditsTest, NamingStoresTrimsClearsOrJoins) {
  // The numbers in these names are only labels. What counts is that `three` is created before
  // `eight` and so has the lower id when both match "ann".
  const std::int64_t three = person("Ann", true);
  const std::int64_t three_face = face({axis(0), three, false});
  const std::int64_t five = person(std::nullopt, false);
  const std::int64_t five_face = face({axis(1), five, false});
  const std::int64_t eight = person("ANN", true);
  const std::int64_t before = rev();

  // Another person bears the name in another letter case: join into the lowest id.
  auto joined = set_person_name(db(), five, std::string("  ann "));
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, three);
  EXPECT_FALSE(exists(five));
  EXPECT_EQ(person_of(five_face), three);
  EXPECT_EQ(confirmed_of(five_face), 1);
  // The join confirms the faces `three` already had, not just the one that moved.
  EXPECT_EQ(confirmed_of(three_face), 1);
  // The kept person's spelling wins over the one typed.
  EXPECT_EQ(name_of(three), "Ann");
  EXPECT_EQ(rev(), before + 1);
  EXPECT_TRUE(exists(eight));

  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::string stored;
  };
  // The cases run in order on this one person, each starting from the name the last one stored. It
  // begins unconfirmed, and the first name confirms it.
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t elise = person("Élise", true);
  const Case cases[] = {
      {"a new name", std::string("Zoë"), "Zoë"},
      {"its own name in another case", std::string("ZOË"), "ZOË"},
      {"trimmed of Unicode white space", std::string("\t Zoe \u00a0"), "Zoe"},
      {"only spaces clears", std::string("   "), "<none>"},
      {"absent clears", std::nullopt, "<none>"},
      {"a non-ASCII letter in another case is another name", std::string("élise"), "élise"},
  };
  for (const Case& c : cases) {
    auto named = set_person_name(db(), group, c.given);
    ASSERT_TRUE(named.ok()) << c.name;
    EXPECT_EQ(*named, group) << c.name;
    EXPECT_EQ(name_of(group), c.stored) << c.name;
    // Clearing leaves the person confirmed once it was.
    EXPECT_EQ(person_confirmed(group), 1) << c.name;
  }
  // Only plain letters are matched without case, so "élise" did not join the group into "Élise".
  EXPECT_TRUE(exists(elise));
  EXPECT_EQ(name_of(12345), "<none>");
}

TEST_F(PersonEditsTest, JoinMovesFacesAndRejections) {
  const std::int64_t from = person(std::nullopt, false);
  const std::int64_t into = person("Ann", true);
  const std::int64_t moved = face({axis(0), from, false});
  const std::int64_t both_rejected = face({axis(1)});
  // Three rejections shrink to one. `moved` now belongs to `into`, so its rejection of that person
  // must go, and carrying the rejection of `from` over to `into` would repeat one that
  // `both_rejected` already has.
  sql("INSERT INTO face_rejections VALUES (" + std::to_string(moved) + ", " + std::to_string(into) + "), (" +
      std::to_string(both_rejected) + ", " + std::to_string(from) + "), (" + std::to_string(both_rejected) + ", " +
      std::to_string(into) + ")");
  ASSERT_TRUE(join_people(db(), from, into).ok());
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(person_of(moved), into);
  EXPECT_EQ(confirmed_of(moved), 1);  // into's flag
  EXPECT_EQ(value("SELECT COUNT(*) FROM face_rejections"), 1);
  EXPECT_EQ(value("SELECT person_id FROM face_rejections WHERE face_id = " + std::to_string(both_rejected)), into);
  // `into` was stored with n = 0, so the 1 shows that the join recounts. `both_rejected` has no
  // person and does not count.
  EXPECT_EQ(value("SELECT n FROM people WHERE id = " + std::to_string(into)), 1);

  const std::int64_t before = rev();
  // Joining a person into themselves must not delete them as the emptied side; it still takes one
  // revision step.
  EXPECT_TRUE(join_people(db(), into, into).ok());
  EXPECT_EQ(rev(), before + 1);
  EXPECT_TRUE(exists(into));
  // Joining into nobody fails and changes nothing.
  const std::int64_t other = person(std::nullopt, false);
  face({axis(2), other, false});
  auto refused = join_people(db(), other, 999);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::NotFound);
  EXPECT_TRUE(exists(other));
  // Still the single step of the self-join: the refused join added none.
  EXPECT_EQ(rev(), before + 1);
}

TEST_F(PersonEditsTest, HideShowConfirmAndCover) {
  const std::int64_t group = person(std::nullopt, false);
  const std::int64_t f = face({axis(0), group, false});
  // Hiding confirms the group and its face. Showing it again undoes that because it has no name,
  // while Ann below has one and stays confirmed.
  ASSERT_TRUE(mark_person_hidden(db(), group).ok());
  EXPECT_EQ(person_confirmed(group), 1);
  EXPECT_EQ(confirmed_of(f), 1);
  ASSERT_TRUE(mark_person_visible(db(), group).ok());
  EXPECT_EQ(person_confirmed(group), 0);
  EXPECT_EQ(confirmed_of(f), 0);
  EXPECT_EQ(value("SELECT hidden FROM people WHERE id = " + std::to_string(group)), 0);

  const std::int64_t named = person("Ann", true);
  const std::int64_t g = face({axis(1), named, false});
  ASSERT_TRUE(mark_person_hidden(db(), named).ok());
  ASSERT_TRUE(mark_person_visible(db(), named).ok());
  EXPECT_EQ(person_confirmed(named), 1);
  EXPECT_EQ(confirmed_of(g), 1);

  // Confirming directly works without a name and reaches the person's faces too.
  ASSERT_TRUE(mark_person_confirmed(db(), group).ok());
  EXPECT_EQ(confirmed_of(f), 1);

  const std::int64_t before = rev();
  // `f` belongs to the group, not to Ann, so it cannot be her cover.
  auto refused = set_cover_face(db(), named, f);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), core::CoreError::invalid("That face is not one of this person's."));
  ASSERT_TRUE(set_cover_face(db(), named, g).ok());
  EXPECT_EQ(value("SELECT cover_face FROM people WHERE id = " + std::to_string(named)), g);
  ASSERT_TRUE(set_cover_face(db(), named, std::nullopt).ok());
  EXPECT_EQ(maybe_value("SELECT cover_face FROM people WHERE id = " + std::to_string(named)), std::nullopt);
  // Setting and clearing a cover moves no face between people, and the revision stays where it
  // was.
  EXPECT_EQ(rev(), before);
}

}  // namespace
}  // namespace moxel::index
