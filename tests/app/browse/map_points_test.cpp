// `list_geo_points` through the command handler: for every view, its answer is byte for byte the
// list of the located items the plain statement of the view reads, in id order, with the hidden
// mode of a switched-off view whatever the switch, and whatever box or id limit it is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_services.hpp"
#include "../library_test_state.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "core/json_writer.hpp"
#include "index/filter_hits.hpp"
#include "index/photo_listings.hpp"
#include "index/scan/scan_records.hpp"
#include "support/library_folders.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

// One photo row to add. The defaults give a library item of kind 0 without position or date, so a
// test states only what matters to it.
struct Item {
  bool in_source = false;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::int64_t> taken_at;
  std::uint8_t kind = 0;
  std::string marks;  // an SQL assignment run on the row after it is added ("hidden = 1")
};

class MapPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = library_test_state(dir_);
    ASSERT_NE(state_, nullptr);
    provide_state_services(slot_, state_);
    handler_ = make_dispatch_handler(slot_);
    auto folder = test_support::add_library_folder(*state_->library, dir_ / "photos");
    ASSERT_TRUE(folder.ok());
    folder_ = *folder;
    // The import source is added with plain SQL and its id read back; the tests need a folder of
    // that kind in the table, not files on disk.
    run("INSERT INTO folders(path, kind) VALUES ('" + (dir_ / "card").string() + "', 'source')");
    source_ = query_i64("SELECT id FROM folders WHERE kind = 'source'");
  }
  // Drops the handler first, while the slot, the state and the folder it works on still exist.
  void TearDown() override { handler_.reset(); }

  // The guard holds the connection for this statement only. A failed assertion leaves just this
  // helper, not the test that called it, though the test is still marked as failed.
  void run(const std::string& sql) {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute_batch(sql).ok()) << sql;
  }
  // A failed query marks the test as failed and gives 0, because a function with a result cannot
  // use the ASSERT macros.
  std::int64_t query_i64(const std::string& sql) {
    index::ConnectionGuard guard(*state_->library);
    auto value = index::query_i64(guard.connection(), sql);
    EXPECT_TRUE(value.ok()) << sql;
    return value.ok() ? *value : 0;
  }

  // Adds the row through `upsert_photo`, so the hidden mode of a source's item is set by the
  // library's own code and not by the test. The counter makes every path new, so no call updates
  // an earlier row.
  std::int64_t add(const Item& item) {
    index::MediaFacts facts;
    facts.kind = item.kind;
    facts.gps_lat = item.lat;
    facts.gps_lon = item.lon;
    facts.taken_at = item.taken_at;
    const std::int64_t folder = item.in_source ? source_ : folder_;
    const std::string path =
        (dir_ / (item.in_source ? "card" : "photos") / (std::to_string(++added_) + ".jpg")).string();
    auto id = index::upsert_photo(*state_->library, folder, path, 16, 1'700'000'000'000, facts, std::nullopt);
    EXPECT_TRUE(id.ok());
    if (!id.ok()) return 0;
    // Runs after the insert, so a mark replaces what the library chose: `hidden = 0` turns an item
    // of the source into one that the whole library shows.
    if (!item.marks.empty()) run("UPDATE photos SET " + item.marks + " WHERE id = " + std::to_string(*id));
    return *id;
  }

  CommandAnswer call(const std::string& name, const std::string& args) {
    auto [respond, future] = make_command_responder();
    EXPECT_TRUE(handler_->handle(CommandCall{name, args, {}}, respond));
    return future.get();
  }

  // The located items of the view as the plain statement reads them, written as a list.
  std::string straight_points(const std::string& condition) {
    // Gives the expected answer without the command. The hidden mode is not added here; each
    // condition has to name it.
    index::ConnectionGuard guard(*state_->library);
    auto points = index::query_rows_as<index::GeoPoint, std::int64_t, double, double>(
        guard.connection(),
        "SELECT id, gps_lat, gps_lon FROM photos WHERE missing = 0 AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL "
        "AND dup = 0 " +
            condition + " ORDER BY id");
    EXPECT_TRUE(points.ok()) << condition;
    // A failed query gives an empty text, which can never equal a written list, as even an empty
    // list is `[]`.
    return points.ok() ? core::to_json(*points) : std::string();
  }

  // Must stand before `dir_`, which is initialised from it. Being first, it is also destroyed
  // last, after the library that lies in the folder.
  test_support::TempFolder temp_{"map-points"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::int64_t folder_ = 0;
  std::int64_t source_ = 0;
  int added_ = 0;
};

TEST_F(MapPointsTest, AnswerIsTheStraightQuerysPointsForEveryView) {
  const std::int64_t day = 86'400;
  // Later lines refer to these rows by index, so new ones belong at the end. Rows 0 to 4 are
  // located library items with awkward numbers, 5 to 7 lack one or both coordinates, 8 to 11 are
  // hidden, missing, duplicate and hidden in mode 3, and 12 to 14 belong to the source.
  const Item items[] = {
      {false, 51.5, -0.125, 10 * day, 0, ""},
      {false, -85.72, -4.639999999999986, 20 * day, 0, ""},
      {false, 0.0, 180.0, std::nullopt, 0, ""},
      {false, 1.25e-7, -1e-5, 30 * day, 1, ""},
      {false, 83.50999999999999, -63.41, 40 * day, 1, ""},
      {false, 10.5, std::nullopt, 10 * day, 0, ""},
      {false, std::nullopt, 20.25, 10 * day, 0, ""},
      {false, std::nullopt, std::nullopt, 10 * day, 0, ""},
      {false, 12.0, 13.0, 15 * day, 0, "hidden = 1"},
      {false, 14.0, 15.0, 15 * day, 0, "missing = 1"},
      {false, 16.0, 17.0, 15 * day, 0, "dup = 1"},
      {false, -33.86, 151.2, 25 * day, 1, "hidden = 3"},
      {true, 48.85, 2.35, 12 * day, 0, ""},
      {true, 40.71, -74.0, std::nullopt, 1, ""},
      {true, 35.68, 139.69, 12 * day, 0, "hidden = 0"},
  };
  std::vector<std::int64_t> ids;
  for (const Item& item : items) ids.push_back(add(item));
  // The hits are mixed on purpose. Of 0, 3, 7, 8 and 12 the library's search view may show only 0
  // and 3, since 7 has no position, 8 is hidden and 12 belongs to the source, whose own search
  // view may show only 12.
  ASSERT_TRUE(index::set_text_hits(*state_->library, {ids[0], ids[3], ids[7], ids[8], ids[12]}).ok());

  const std::string folder = std::to_string(folder_), source = std::to_string(source_);
  struct Case {
    const char* name;
    std::string args;
    std::string condition;
  };
  // Each row pairs the command's arguments with the SQL that must select the same items. The box
  // and id limit add no condition, so they must change nothing. A span includes its start and
  // excludes its end: days 15 to 35 give items 1 (day 20) and 3 (day 30), but not 4 (day 40). The
  // very low `since` value asks for items without a date, here item 2.
  const Case cases[] = {
      {"the whole library", "{}", "AND hidden = 0"},
      {"a box and an id limit", R"({"bounds":[0,0,1,1],"maxId":1})", "AND hidden = 0"},
      {"a library folder", R"({"folderId":)" + folder + "}", "AND hidden = 0 AND folder_id = " + folder},
      {"an import source", R"({"folderId":)" + source + "}", "AND hidden = 2 AND folder_id = " + source},
      {"videos", R"({"kind":"video"})", "AND hidden = 0 AND kind = 1"},
      {"photos of a folder", R"({"kind":"photo","folderId":)" + folder + "}",
       "AND hidden = 0 AND folder_id = " + folder + " AND kind = 0"},
      {"a span of days", R"({"since":)" + std::to_string(15 * day) + R"(,"until":)" + std::to_string(35 * day) + "}",
       "AND hidden = 0 AND taken_at >= " + std::to_string(15 * day) + " AND taken_at < " + std::to_string(35 * day)},
      {"the undated", R"({"since":-9007199254740991,"until":5})", "AND hidden = 0 AND taken_at IS NULL"},
      {"the search hits", R"({"search":true})", "AND hidden = 0 AND id IN (SELECT photo_id FROM search_hits)"},
      {"the search hits of the source", R"({"search":true,"folderId":)" + source + "}",
       "AND hidden = 2 AND folder_id = " + source + " AND id IN (SELECT photo_id FROM search_hits)"},
  };
  // The expected list does not depend on the switch, as the conditions name the hidden mode
  // themselves. Running each view both ways therefore shows that the command ignores it.
  for (const bool show_hidden : {false, true}) {
    state_->library->set_show_hidden(show_hidden);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (show_hidden ? ", hidden shown" : ""));
      const CommandAnswer answer = call("list_geo_points", c.args);
      ASSERT_EQ(answer.status, 200) << answer.json;
      EXPECT_EQ(answer.json, straight_points(c.condition));
    }
  }
  // The whole library: every form of number, and the item of a source that was let into it.
  EXPECT_EQ(call("list_geo_points", "{}").json,
            R"([{"id":)" + std::to_string(ids[0]) + R"(,"lat":51.5,"lon":-0.125},{"id":)" + std::to_string(ids[1]) +
                R"(,"lat":-85.72,"lon":-4.639999999999986},{"id":)" + std::to_string(ids[2]) +
                R"(,"lat":0.0,"lon":180.0},{"id":)" + std::to_string(ids[3]) +
                R"(,"lat":1.25e-7,"lon":-0.00001},{"id":)" + std::to_string(ids[4]) +
                R"(,"lat":83.50999999999999,"lon":-63.41},{"id":)" + std::to_string(ids[14]) +
                R"(,"lat":35.68,"lon":139.69}])");
  // A folder id that no row has gives an empty list, not an error. The switch is still on from the
  // loop's last round, here and in the literal comparison above, where hidden item 8 stays out all
  // the same.
  EXPECT_EQ(call("list_geo_points", R"({"folderId":)" + std::to_string(source_ + 1000) + "}").json, "[]");
}

}  // namespace
}  // namespace moxel::app::dispatch
