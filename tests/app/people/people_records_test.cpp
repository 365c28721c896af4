/*
 * Pins the JSON text that people records are read from and written to. Enumeration arguments go
 * through the shared record helpers and through core::CommandArgs, which puts the command's name
 * in its messages. Rows are turned into text with to_json and compared as whole strings, so key
 * order, null for an absent value and the form of each number all count.
 */
#include "app/people/people_records.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// A variant without data reads from a bare string or from a one-key object whose value is null.
// Spelling is case-sensitive, and a refusal quotes the offending value and lists the variants in a
// fixed order.
TEST(PeopleRecords, EnumerationArguments) {
  expect_reads<FaceView>({
      {R"("people")", "ok"},
      {R"({"hidden":null})", "ok"},
      {R"("People")", "unknown variant `People`, expected one of `groups`, `people`, `hidden`"},
      {R"({"hidden":true})", "invalid type: boolean `true`, expected unit"},
      {"0", "invalid type: integer `0`, expected string or map"},
  });
  expect_reads<FaceOrder>({
      {R"("unchecked")", "ok"},
      {R"({"best":1})", "invalid type: integer `1`, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {R"("worst")", "unknown variant `worst`, expected one of `best`, `doubtful`, `unchecked`"},
  });
  EXPECT_EQ(read_ok<FaceView>(R"({"hidden":null})"), FaceView::Hidden);
  EXPECT_EQ(read_ok<FaceOrder>(R"("unchecked")"), FaceOrder::Unchecked);

  // One object feeds both failures: it has no view key, and its order value is no FaceOrder. Each
  // failure gets its own CommandArgs, so error() can only come from the read just before it.
  const auto args = nlohmann::ordered_json::parse(R"({"order":"People"})");
  FaceView view{};
  core::CommandArgs missing("list_face_people", args);
  missing.required("view", view);
  EXPECT_EQ(missing.error(), "command list_face_people missing required key view");
  FaceOrder order{};
  core::CommandArgs wrong("faces_of_person", args);
  wrong.required("order", order);
  EXPECT_EQ(wrong.error(),
            "invalid args `order` for command `faces_of_person`: unknown variant `People`, expected "
            "one of `best`, `doubtful`, `unchecked`");
}

TEST(PeopleRecords, Writes) {
  struct Case {
    std::string json;
    const char* expected;
  };
  // JSON has no NaN, so a NaN score is written as null and looks the same as an absent one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.2 has no exact binary form. It must print as the shortest text for a float; widened to
  // double it would read 0.20000000298023224.
  const FaceRow tile{5, 9, 1700000000000, 2048, 0.25f, 0.5f, 0.125f, 0.2f};
  // The structs are filled by position, so swapping two fields of the same type in a record still
  // compiles and shows up here only as values under the wrong keys. Whole floats keep their
  // decimal part: 1 is written 1.0.
  const Case cases[] = {
      {to_json(PersonRow{7, std::nullopt, false, false, 3, 4, 0, std::nullopt, false, {1, 2}, false, std::nullopt}),
       R"({"id":7,"name":null,"hidden":false,"confirmed":false,"photos":3,"faces":4,"unchecked":0,"mixed":null,)"
       R"("looks_mixed":false,"samples":[1,2],"custom_cover":false,"suggestion":null})"},
      {to_json(PersonRow{7, "Ann", true, true, 3, 4, 1, 0.1f, true, {}, true, PersonSuggestion{2, "Bo", 0.75f}}),
       R"({"id":7,"name":"Ann","hidden":true,"confirmed":true,"photos":3,"faces":4,"unchecked":1,"mixed":0.1,)"
       R"("looks_mixed":true,"samples":[],"custom_cover":true,"suggestion":{"person_id":2,"name":"Bo",)"
       R"("score":0.75}})"},
      {to_json(PersonSuggestion{2, std::nullopt, nan}), R"({"person_id":2,"name":null,"score":null})"},
      {to_json(NamedPerson{1, "Ann", 10, std::nullopt}), R"({"id":1,"name":"Ann","count":10,"face_id":null})"},
      {to_json(PhotoFace{3, std::nullopt, std::nullopt, 0.1f, 0.2f, 0.3f, 0.4f}),
       R"({"id":3,"person_id":null,"person_name":null,"x":0.1,"y":0.2,"w":0.3,"h":0.4})"},
      {to_json(PhotoFace{3, 8, std::nullopt, 0, 0, 1, 1}),
       R"({"id":3,"person_id":8,"person_name":null,"x":0.0,"y":0.0,"w":1.0,"h":1.0})"},
      {to_json(tile), R"({"id":5,"photo_id":9,"mtime":1700000000000,"size":2048,"x":0.25,"y":0.5,"w":0.125,"h":0.2})"},
      {to_json(UnsortedFace{tile, std::nullopt}),
       R"({"tile":{"id":5,"photo_id":9,"mtime":1700000000000,"size":2048,"x":0.25,"y":0.5,"w":0.125,"h":0.2},)"
       R"("suggestion":null})"},
      {to_json(FaceOverview{1, 2, 3, 4, 5, 6}),
       R"({"groups":1,"people":2,"unsorted":3,"hidden":4,"unchecked":5,"rev":6})"},
      {to_json(PeopleStatus{"off", 0, 0, 0, 10, false, 3, std::nullopt, 4}),
       R"({"models":"off","model_done":0,"model_total":0,"done":0,"total":10,"paused":false,"rev":3,"error":null,)"
       R"("unlisted":4})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

}  // namespace
}  // namespace moxel::app
