/*
 * Pins the JSON text of the folder, scan, suggestion, master copy and duplicate records, and the
 * reading back of a stored Report. The first test compares to_json with exact strings, so key
 * order, spacing and nulls count as much as the values. The second feeds good and damaged report
 * texts to the helpers of record_test_support.hpp and expects either "ok" or a precise error
 * message, then sends one report through writing and reading.
 */
#include "app/folders/folder_records.hpp"

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

TEST(FolderRecords, Writes) {
  // The JSON is made while the table is being built, so an exception from one to_json call ends
  // the test before any comparison is made.
  struct Case {
    std::string json;
    const char* expected;
  };
  // Only the id and path are set; the other values in the expected photo, such as folder_id 0, the
  // nulls and missing false, are the defaults of PhotoRow.
  PhotoRow shot;
  shot.id = 3;
  shot.path = "/a.jpg";
  // Records are filled by position, and many use a different number for each field: LoadProgress
  // gets 1 to 9, so two counters swapped in the struct or in the writer would show up in the text.
  // An unset optional is written as null and its key stays, as with "latest" and "paused", and
  // enum values come out as lower-case words such as "further" and "photo".
  const Case cases[] = {
      {to_json(ScanStart{{4, 5}, true}), R"({"folder_ids":[4,5],"queued":true})"},
      {to_json(ScanProgress{4, 0, 0, 0, std::nullopt, ""}),
       R"({"folder_id":4,"seen":0,"indexed":0,"to_index":0,"latest":null,"place":""})"},
      {to_json(ScanProgress{4, 12, 3, 0, LatestItem{1, 2, 3, "n", "/f", core::MediaKind::Photo}, "2024/May"}),
       R"({"folder_id":4,"seen":12,"indexed":3,"to_index":0,"latest":{"id":1,"mtime":2,"size":3,"name":"n",)"
       R"("folder":"/f","kind":"photo"},"place":"2024/May"})"},
      {to_json(ScanDone{2, 100}), R"({"folders":2,"found":100})"},
      {to_json(ScanError{4, "gone"}), R"({"folder_id":4,"message":"gone"})"},
      {to_json(std::vector<FolderState>{{1, "ok"}, {2, "disconnected"}}),
       R"([{"id":1,"state":"ok"},{"id":2,"state":"disconnected"}])"},
      {to_json(LoadProgress{1, 2, 3, 4, 5, 6, 7, 8, 9}),
       R"({"photos":1,"shown":2,"hashed":3,"tagged":4,"scanned":5,"faces":6,"duplicates":7,"pending":8,)"
       R"("pending_videos":9})"},
      {to_json(DateSummary{10, 1, 2, 3, 0}), R"({"total":10,"odd":1,"none_inside":2,"from_file":3,"undated":0})"},
      {to_json(FolderSuggestion{"/m/P", "P", FolderOrigin::Further, false, "not reachable right now", "Home"}),
       R"({"path":"/m/P","name":"P","kind":"further","ticked":false,"note":"not reachable right now",)"
       R"("included_in":"Home"})"},
      {to_json(FolderSuggestion{"/h/Pictures", "Pictures", FolderOrigin::Known, true, std::nullopt, std::nullopt}),
       R"({"path":"/h/Pictures","name":"Pictures","kind":"known","ticked":true,"note":null,"included_in":null})"},
      {to_json(SuggestionCount{"/p", 10000, true}), R"({"path":"/p","n":10000,"capped":true})"},
      {to_json(Report{1700000000, 3, 1, 0, std::nullopt, {}, 12, 4096}),
       R"({"at":1700000000,"copied":3,"already":1,"failed":0,"paused":null,"problems":[],"seconds":12,)"
       R"("bytes":4096})"},
      {to_json(MasterCopyStatus{5, 6, false, std::nullopt}), R"({"pending":5,"copied":6,"running":false,"last":null})"},
      {to_json(MasterCopyStatus{0, 1, true, Report{1, 1, 0, 1, "disk full", {"a.jpg: no space"}, 2, 3}}),
       R"({"pending":0,"copied":1,"running":true,"last":{"at":1,"copied":1,"already":0,"failed":1,)"
       R"("paused":"disk full","problems":["a.jpg: no space"],"seconds":2,"bytes":3}})"},
      {to_json(DuplicateStatus{1, 2, 3, 4, 5, 6, true, false}),
       R"({"done":1,"total":2,"groups":3,"extra_files":4,"extra_bytes":5,"hidden":6,"paused":true,"held":false})"},
      {to_json(CloudState{"onedrive", true, std::nullopt}),
       R"({"source":"onedrive","online_only":true,"problem":null})"},
      {to_json(std::vector<Burst>{}), "[]"},
      {to_json(Burst{{shot}, 3}),
       R"({"photos":[{"id":3,"folder_id":0,"path":"/a.jpg","size":0,"mtime":0,"width":null,"height":null,)"
       R"("taken_at":null,"camera":null,"gps_lat":null,"gps_lon":null,"kind":"photo","duration_ms":null,)"
       R"("missing":false}],"best":3})"},
  };
  // Compares contents, not pointers, because the left side is a std::string.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(FolderRecords, StoredReportReads) {
  const char* full =
      R"({"at":1,"copied":2,"already":3,"failed":4,"paused":"p","problems":["x"],"seconds":5,"bytes":6})";
  // Each pair is a text and its expected outcome. Only "paused" may be absent; leaving out any of
  // the other seven fields names that field in the error. A plain array is read by position and
  // needs exactly 8 elements: 7 is reported as an invalid length, and 9 as too many. Numbers are
  // strict too, so 1.5 is refused for "at" and -2 for the unsigned "copied", and a repeated key is
  // an error instead of the last one winning.
  expect_reads<Report>({
      {full, "ok"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})", "ok"},
      {R"([1,2,3,4,null,[],5,6])", "ok"},
      {R"({"copied":2,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})", "missing field `at`"},
      {R"({"at":1,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})", "missing field `copied`"},
      {R"({"at":1,"copied":2,"failed":4,"problems":[],"seconds":5,"bytes":6})", "missing field `already`"},
      {R"({"at":1,"copied":2,"already":3,"problems":[],"seconds":5,"bytes":6})", "missing field `failed`"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"seconds":5,"bytes":6})", "missing field `problems`"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"problems":[],"bytes":6})", "missing field `seconds`"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"problems":[],"seconds":5})", "missing field `bytes`"},
      {R"({"at":1.5,"copied":2,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"at":1,"copied":-2,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"paused":5,"problems":[],"seconds":5,"bytes":6})",
       "invalid type: integer `5`, expected a string"},
      {R"({"at":1,"copied":2,"already":3,"failed":4,"problems":"x","seconds":5,"bytes":6})",
       R"(invalid type: string "x", expected a sequence)"},
      {R"([1,2,3,4,null,[],5])", "invalid length 7, expected struct Report with 8 elements"},
      {R"([1,2,3,4,null,[],5,6,7])", "invalid length 9, expected fewer elements in array"},
      {R"("report")", R"(invalid type: string "report", expected struct Report)"},
      {R"({"at":1,"at":1,"copied":2,"already":3,"failed":4,"problems":[],"seconds":5,"bytes":6})",
       "duplicate field `at`"},
  });
  // A damaged text is no report.
  EXPECT_NE(read_outcome<Report>("{"), "ok");
  // A complete report followed by more text must fail as well, so reading cannot stop at the
  // closing brace.
  EXPECT_NE(read_outcome<Report>(std::string(full) + " x"), "ok");
  // The round trip ties writer and reader together: renaming a key in only one of them would fail
  // here. It fills "paused" and two problems, so the optional and the list are both carried
  // through.
  const Report written{1700000000, 3, 1, 2, "stopped", {"a: b", "c: d"}, 12, 4096};
  EXPECT_EQ(read_ok<Report>(to_json(written)), written);
}

}  // namespace
}  // namespace moxel::app
