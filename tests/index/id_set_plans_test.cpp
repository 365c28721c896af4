// The watch over every statement of this binary (support/id_set_plans.hpp), and the rule it holds.
#include "support/id_set_plans.hpp"

#include "library_fixture.hpp"

namespace moxel::index::testing {
namespace {

using test_support::id_set_plan_fault;
using test_support::table_restricted_to_ids;

// The answer is the name the statement uses for the table, so an alias comes back as "p". A join
// on p.id counts as a restriction just as IN does, and a table inside a subquery is found too.
// nullopt means that no table is held to a set of its own ids; ids taken from search_hits also
// give nullopt.
TEST(IdSetPlans, TheTableASetOfIdsRestrictsIsFound) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"SELECT id FROM photos NOT INDEXED WHERE id IN (SELECT value FROM json_each(?1))", "photos"},
      {"SELECT COUNT(*) FROM picks k JOIN photos p ON p.id = k.photo_id WHERE p.id IN (SELECT photo_id FROM picks)",
       "p"},
      {"UPDATE faces SET ignored = 0 WHERE id IN (SELECT value FROM json_each(?1))", "faces"},
      {"SELECT person_id FROM faces WHERE EXISTS (SELECT 1 FROM photos WHERE id IN (SELECT photo_id FROM user_tags "
       "WHERE tag = ?1))",
       "photos"},
      {"SELECT id FROM photos WHERE kind = 0 AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)",
       "photos"},
      {"SELECT k.photo_id FROM picks k JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0", "p"},
      {"SELECT t.tag, COUNT(*) FROM user_tags t CROSS JOIN photos p ON p.id = t.photo_id GROUP BY t.tag", "p"},
      // Other columns named by ids are not the table's own ids.
      {"SELECT id FROM photos WHERE folder_id IN (SELECT value FROM json_each(?1))", std::nullopt},
      {"DELETE FROM user_tags WHERE tag = ?2 AND photo_id IN (SELECT value FROM json_each(?1))", std::nullopt},
      {"SELECT id FROM photos WHERE id IN (SELECT photo_id FROM search_hits)", std::nullopt},
  };
  for (const auto& [sql, table] : cases) EXPECT_EQ(table_restricted_to_ids(sql), table) << sql;
}

// A query plan depends on the indexes that exist, so these cases need the schema of a library
// file.
class IdSetPlansTest : public LibraryTest {};

// NOT INDEXED bars SQLite from the list indexes but still allows the lookup by rowid, so each id
// is fetched directly. For joins, CROSS JOIN does the same job: SQLite keeps its written order, so
// the few picks form the outer loop and photos is looked up by id. With a plain JOIN the planner
// may start from photos.
TEST_F(IdSetPlansTest, AReadOfIdsAlongAListIndexIsAFault) {
  // Written as the reads of a few ids were before they named `photos NOT INDEXED`: SQLite walked a
  // list index over the whole library to spare the sort.
  const std::pair<std::string, bool> cases[] = {
      {"SELECT id FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND id IN (SELECT value FROM "
       "json_each(?1)) ORDER BY taken_at IS NULL, taken_at DESC, id DESC",
       true},
      {"SELECT COUNT(*) FROM photos WHERE missing = 0 AND kind = 1 AND id IN (SELECT photo_id FROM picks)", true},
      {"SELECT id FROM photos NOT INDEXED WHERE missing = 0 AND dup = 0 AND hidden = 0 AND id IN (SELECT value FROM "
       "json_each(?1)) ORDER BY taken_at IS NULL, taken_at DESC, id DESC",
       false},
      {"SELECT COUNT(*) FROM photos NOT INDEXED WHERE missing = 0 AND kind = 1 AND id IN (SELECT photo_id FROM picks)",
       false},
      {"SELECT k.photo_id FROM picks k JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0 ORDER BY k.picked_at, "
       "k.rowid",
       true},
      {"SELECT k.photo_id FROM picks k CROSS JOIN photos p ON p.id = k.photo_id WHERE p.missing = 0 ORDER BY "
       "k.picked_at, k.rowid",
       false},
  };
  ConnectionGuard guard(db());
  // Only the presence of a fault is compared; the statement is printed to tell which case failed.
  for (const auto& [sql, fault] : cases) EXPECT_EQ(id_set_plan_fault(guard->raw(), sql).has_value(), fault) << sql;
}

}  // namespace
}  // namespace moxel::index::testing
