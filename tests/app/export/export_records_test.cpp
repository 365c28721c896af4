/*
 * Pins the exact JSON that export requests are read from and export results are written as, along
 * with the wording of the refusals. Reading cases pair a JSON text with "ok" or the expected error
 * and go through expect_reads, while read_ok gives the value itself for comparison. Writing cases
 * compare whole strings, so key order and nulls count as much as the values. The last test covers
 * export_result_json, which unlike to_json hands back a result that can be an error.
 */
#include "app/export/export_records.hpp"

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// A target reads from an object or from an array in field order, kind first. With both fields
// absent the error names kind, the first of them. A kind of the wrong type gets a type error,
// whereas a string outside the set, such as "Zip" with a capital, gets the sentence meant for the
// user.
TEST(ExportRecords, TargetReads) {
  expect_reads<ExportTarget>({
      {R"({"kind":"zip","path":"/e/x.zip"})", "ok"},
      {R"(["zip","/e/x.zip"])", "ok"},
      {R"(["zip","/e/x.zip","more"])", "invalid length 3, expected fewer elements in array"},
      {R"(["zip"])", "invalid length 1, expected struct ToDto with 2 elements"},
      {R"({})", "missing field `kind`"},
      {R"({"path":"/e"})", "missing field `kind`"},
      {R"({"kind":"zip"})", "missing field `path`"},
      {R"({"kind":"zip","path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"Zip","path":"/e/x.zip"})", "Choose a folder or a zip file."},
      {R"({"kind":7,"path":"/e/x.zip"})", "invalid type: integer `7`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct ToDto"},
  });
  // An "ok" shows only that a text was accepted. Comparing the two values also catches an array
  // whose elements landed in the wrong fields.
  EXPECT_EQ(read_ok<ExportTarget>(R"({"kind":"zip","path":"/e/x.zip"})"),
            read_ok<ExportTarget>(R"(["zip","/e/x.zip"])"));
}

// An unknown key such as quality is ignored in an object, yet an eighth array element is refused.
// When several fields are absent the error names the first in field order: with only size and
// names given it is to_jpg, though layout and the flags are missing too.
TEST(ExportRecords, ChoicesReads) {
  const char* full = R"({"size":"original","to_jpg":false,"names":"keep","layout":"flat","include_private":true,)"
                     R"("include_hidden":false,"list_file":true})";
  expect_reads<ExportChoices>({
      {full, "ok"},
      {R"({"size":"original","to_jpg":false,"names":"keep","layout":"flat","include_private":true,)"
       R"("include_hidden":false,"list_file":true,"quality":90})",
       "ok"},
      // A word outside its set is refused in the sentence of its own.
      {R"({"size":"large","to_jpg":false,"names":"keep","layout":"flat","include_private":true,)"
       R"("include_hidden":false,"list_file":true})",
       "That size of copy is not known."},
      {R"(["original",false,"Keep","flat",false,false,false])", "That way of naming files is not known."},
      {R"(["original",false,"keep","by-day",false,false,false])", "That way of filing photos is not known."},
      {R"(["original",false,"keep",{"flat":null},false,false,false])", "invalid type: map, expected a string"},
      {R"(["smaller",true,"date-first","year-month",false,false,false])", "ok"},
      {R"(["smaller",true,"date-first","year-month",false,false])",
       "invalid length 6, expected struct OptionsDto with 7 elements"},
      {R"(["smaller",true,"date-first","year-month",false,false,false,1])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"size":"original","to_jpg":false,"names":"keep","layout":"flat","include_private":true,)"
       R"("include_hidden":false})",
       "missing field `list_file`"},
      {R"({"to_jpg":false,"names":"keep","layout":"flat","include_private":true,"include_hidden":false})",
       "missing field `size`"},
      {R"({"size":"original","names":"keep"})", "missing field `to_jpg`"},
      {R"({"size":"original","to_jpg":false,"layout":"flat"})", "missing field `names`"},
      {R"({"size":"original","to_jpg":false,"names":"keep"})", "missing field `layout`"},
      {R"({"size":"original","to_jpg":false,"names":"keep","layout":"flat"})", "missing field `include_private`"},
      {R"({"size":"original","to_jpg":false,"names":"keep","layout":"flat","include_private":true})",
       "missing field `include_hidden`"},
      {R"({"size":"original","to_jpg":"no","names":"keep","layout":"flat","include_private":true,)"
       R"("include_hidden":false,"list_file":true})",
       R"(invalid type: string "no", expected a boolean)"},
      {R"("opts")", R"(invalid type: string "opts", expected struct OptionsDto)"},
  });
  // Of the three closing flags only include_hidden is true, so swapping it with either neighbour
  // would fail here.
  EXPECT_EQ(
      read_ok<ExportChoices>(R"(["smaller",true,"date-first","year-month",false,true,false])"),
      (ExportChoices{ExportSize::Smaller, true, ExportNames::DateFirst, ExportLayout::YearMonth, false, true, false}));
}

TEST(ExportRecords, Writes) {
  struct Case {
    std::string json;
    const char* expected;
  };
  // The counts in left_out and the three after it run from 1 to 7, so two keys exchanged among
  // them would change the text. Empty optionals must appear as null, not be left out.
  const Case cases[] = {
      {to_json(ExportEstimate{3, 300, {1, 2, 3, 4}, 5, 6, 7, std::nullopt, false}),
       R"({"items":3,"bytes":300,"left_out":{"private":1,"hidden":2,"extra_copies":3,"missing":4},)"
       R"("private_in_set":5,"hidden_in_set":6,"heic_in_set":7,"free_bytes":null,"dest_exists":false})"},
      {to_json(ExportProgress{1, 2, 3, 4, "a.jpg"}),
       R"({"done":1,"total":2,"bytes_done":3,"bytes_total":4,"current":"a.jpg"})"},
      {to_json(ExportResult{std::nullopt, ExportReport{2, 20, {}, 0, true, std::nullopt, "/out"}}),
       R"({"error":null,"report":{"exported":2,"bytes":20,"problems":[],"skipped":0,"stopped":true,"failed":null,)"
       R"("output":"/out"}})"},
      {to_json(ExportResult{"Choose a folder or a zip file.", std::nullopt}),
       R"({"error":"Choose a folder or a zip file.","report":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(ExportRecords, ResultWithUnreadablePathFails) {
  ExportResult bad{std::nullopt, ExportReport{}};
  // The bytes 0xff and 0xfe never occur in UTF-8, so this path has no form as a JSON string.
  bad.report->output = "/out/\xff\xfe";
  auto text = export_result_json(bad);
  ASSERT_FALSE(text);
  EXPECT_EQ(core::user_message(text.error()), "path contains invalid UTF-8 characters");
  ExportResult good{std::nullopt, ExportReport{}};
  // Valid UTF-8 beyond ASCII must still pass.
  good.report->output = "/out/été";
  EXPECT_EQ(export_result_json(good).value(), to_json(good));
  // Without a report there is no output path to refuse.
  EXPECT_EQ(export_result_json(ExportResult{"x", std::nullopt}).value(), R"({"error":"x","report":null})");
}

}  // namespace
}  // namespace moxel::app
