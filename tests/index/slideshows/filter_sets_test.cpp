/*
 * Saves, lists, renames, reads by id and deletes named filters in the test library's database, and
 * checks both the returned values and the stored rows. Names go through the same trimming and
 * clash check on save and on rename, and a refusal is compared by its user-facing message. A set's
 * name is also held inside its filter as set_name, so the tests check that the two stay in step.
 */
#include "index/slideshows/filter_sets.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace moxel::index {
namespace {

class FilterSetsTest : public testing::LibraryTest {
 protected:
  // A failed listing is recorded as a test failure and then gives an empty list, so a caller that
  // expects no names still fails.
  std::vector<std::string> names() {
    auto sets = list_filter_sets_db(db());
    EXPECT_TRUE(sets.ok());
    std::vector<std::string> out;
    if (sets.ok())
      for (const auto& s : *sets) out.push_back(s.name);
    return out;
  }
  // Success gives an empty text, so comparing with a message also fails when the call was wrongly
  // accepted.
  static std::string refusal(const core::Result<FilterSet>& r) { return r.ok() ? "" : core::user_message(r.error()); }
};

// The rows run in order against one database: "beach" is refused because the first row has already
// stored "Beach".
TEST_F(FilterSetsTest, NamesAreTrimmedCutAndUniqueWithoutRegardToAsciiCase) {
  struct Case {
    std::string name;
    std::string stored;  // empty: refused with `refused`
    std::string refused;
  };
  // Trimming comes before the cut: ninety letters between spaces leave 80 letters, where cutting
  // first would leave 78 after the trim.
  const std::string ninety(90, 'x');
  const Case cases[] = {
      {"  Beach \t", "Beach", ""},
      {"beach", "", "A filter set with that name already exists."},
      {"BEACH  ", "", "A filter set with that name already exists."},
      {"été", "été", ""},
      // NOCASE folds only A to Z.
      {"Été", "Été", ""},
      {"  " + ninety + "  ", std::string(80, 'x'), ""},
      {" \u00a0\u2003 ", "", "Type a name for the filter set."},
  };
  for (const auto& c : cases) {
    LiveFilter filter;
    filter.utag = "tag:Beach";
    const auto saved = save_filter_set_db(db(), c.name, filter);
    if (c.stored.empty()) {
      EXPECT_EQ(refusal(saved), c.refused) << c.name;
      continue;
    }
    ASSERT_TRUE(saved.ok()) << c.name;
    EXPECT_EQ(saved->name, c.stored);
    EXPECT_EQ(saved->filter.set_name, c.stored) << "the filter carries its set's name";
    EXPECT_EQ(saved->filter.utag, "tag:Beach");
    // Reading the row back shows that what save returned is what was stored. The result holds an
    // optional, hence the two checks and the double dereference.
    auto read = filter_set_by_id(db(), saved->id);
    ASSERT_TRUE(read.ok() && *read);
    EXPECT_EQ(**read, *saved);
  }
  // The four are "Beach", "été", "Été" and the 80 letters, so a refused name leaves no row behind.
  EXPECT_EQ(value("SELECT count(*) FROM filter_sets"), 4);
}

TEST_F(FilterSetsTest, ListsByNameWithoutRegardToCase) {
  // In plain byte order "Banana" would come before "apple", since capitals sort first.
  for (const char* name : {"cherry", "Banana", "apple"}) ASSERT_TRUE(save_filter_set_db(db(), name, {}).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"apple", "Banana", "cherry"}));
}

TEST_F(FilterSetsTest, RenamesUnderTheSameRulesAndKeepsTheFilterNamed) {
  const auto beach = *save_filter_set_db(db(), "Beach", {});
  const auto alps = *save_filter_set_db(db(), "Alps", {});
  // Its own name, in other case, is no clash.
  const auto own = rename_filter_set_db(db(), beach.id, "BEACH");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->name, "BEACH");
  // The clash is with the other set, "Alps"; a set is not compared with itself.
  EXPECT_EQ(refusal(rename_filter_set_db(db(), beach.id, "alps")), "A filter set with that name already exists.");
  EXPECT_EQ(refusal(rename_filter_set_db(db(), 999, "Gone")), "That filter set is gone.");
  EXPECT_EQ(refusal(rename_filter_set_db(db(), alps.id, "   ")), "Type a name for the filter set.");
  // Read before the rename and compared afterwards, because renaming must leave the creation value
  // alone.
  const auto created = value("SELECT created FROM filter_sets WHERE id = " + std::to_string(alps.id));
  const auto renamed = rename_filter_set_db(db(), alps.id, "  Summer: Alps ");
  ASSERT_TRUE(renamed.ok());
  // Read again from the database, so the new name is checked in the row and in its filter, not
  // just in the returned value.
  auto read = filter_set_by_id(db(), alps.id);
  ASSERT_TRUE(read.ok() && *read);
  EXPECT_EQ((*read)->name, "Summer: Alps");
  EXPECT_EQ((*read)->filter.set_name, "Summer: Alps");
  EXPECT_EQ(value("SELECT created FROM filter_sets WHERE id = " + std::to_string(alps.id)), created);
}

TEST_F(FilterSetsTest, AStoredFilterThatDoesNotReadLoadsEmptyAndIsRewrittenOnRename) {
  // Written with SQL to get a filter text with an unknown kind into the table.
  sql("INSERT INTO filter_sets(name, filter, created) VALUES ('Odd', '{\"kind\":\"sound\"}', 5)");
  auto sets = list_filter_sets_db(db());
  ASSERT_TRUE(sets.ok());
  ASSERT_EQ(sets->size(), 1u);
  // The set is still listed although its filter is unreadable, and set_name is empty too, even
  // though the row is named "Odd".
  EXPECT_EQ(sets->front().filter, LiveFilter{});
  ASSERT_TRUE(rename_filter_set_db(db(), sets->front().id, "Even").ok());
  // After the rename the stored text reads again: an empty filter that carries just the new name.
  LiveFilter expected;
  expected.set_name = "Even";
  EXPECT_EQ((*filter_set_by_id(db(), sets->front().id))->filter, expected);
}

TEST_F(FilterSetsTest, DeletingASetThatIsGoneIsNoError) {
  const auto set = *save_filter_set_db(db(), "Beach", {});
  EXPECT_TRUE(delete_filter_set_db(db(), set.id).ok());
  // The second call finds no row and still reports success, so a caller may repeat a delete.
  EXPECT_TRUE(delete_filter_set_db(db(), set.id).ok());
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace moxel::index
