/*
 * Pins the JSON text that the import's records and events are written as. Each case builds a
 * record from fixed values, turns it into text with to_json and compares the whole string, so a
 * renamed key, a changed order or a missing null fails the test. The summary and the report are
 * built once and nested in the larger records.
 */
#include "app/import/import_records.hpp"

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

TEST(ImportRecords, Writes) {
  struct Case {
    std::string json;
    const char* expected;
  };
  // The two empty optionals at the end must come out as "first":null and "last":null, not be left
  // out.
  const ImportSummary summary{3, 1, 4096, 2, 1, 0, std::nullopt, std::nullopt};
  // In order: batch 9, 2 copied, 1 already there, 1 failed, the problems, 100 bytes, not stopped.
  const index::ImportReport kept{9, 2, 1, 1, {"a.jpg: unreadable"}, 100, false};
  // Texts holding "Card (E:)" need the R"x( form, because the )" inside them would end a plain raw
  // string early. The zip's eight counts are written flat beside its name, while a source's
  // summary stays an object of its own.
  const Case cases[] = {
      {to_json(ImportSource{4, "/m/card", "Card (E:)", "vol:abcd1234", false, true, false, summary}),
       R"x({"id":4,"path":"/m/card","label":"Card (E:)","key":"vol:abcd1234","scanning":false,"extracting":true,)x"
       R"("inbox":false,"summary":{"photos":3,"videos":1,"bytes":4096,"new":2,"kept_before":1,"looks_same":0,)"
       R"("first":null,"last":null}})"},
      {to_json(ImportScanProgress{4, 10, 5, 7}), R"({"source":4,"seen":10,"indexed":5,"to_index":7})"},
      {to_json(ImportScanDone{4, "Another source is still being read. Stop it first.", std::nullopt}),
       R"({"source":4,"error":"Another source is still being read. Stop it first.","summary":null,"warning":null})"},
      {to_json(ImportExtractProgress{4, 1, 2, 3, 4, 5, 6}),
       R"({"source":4,"done":1,"total":2,"bytes_done":3,"bytes_total":4,"photos":5,"videos":6})"},
      {to_json(ImportExtractDone{4, std::nullopt, ZipExtractReport{3, 30, 1, {"b: bad"}, false}}),
       R"({"source":4,"error":null,"report":{"extracted":3,"bytes":30,"failed":1,"problems":["b: bad"],)"
       R"("stopped":false}})"},
      {to_json(ImportProgress{1, 2, 3, 4}), R"({"done":1,"total":2,"bytes_done":3,"bytes_total":4})"},
      {to_json(ImportDone{4, std::nullopt, kept}),
       R"({"source":4,"error":null,"report":{"batch":9,"copied":2,"already":1,"failed":1,)"
       R"("problems":["a.jpg: unreadable"],"bytes":100,"stopped":false}})"},
      {to_json(ZipLook{"x.zip", {1, 2, 3, 0, 0, 1, 4, 500}, 0, false}),
       R"({"name":"x.zip","photos":1,"videos":2,"other":3,"archives":0,"encrypted":0,"unsafe_names":1,)"
       R"("too_big":4,"bytes":500,"free":0,"fits":false})"},
      {to_json(ImportDrive{"/media/E", "Camera card (E:)", "vol:abcd1234", true}),
       R"x({"path":"/media/E","label":"Camera card (E:)","key":"vol:abcd1234","card":true})x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

}  // namespace
}  // namespace moxel::app
