/*
 * Checks how the collage and mosaic records are read from JSON and written back. A reading test
 * pairs a JSON text with the exact outcome it must give, "ok" or the whole error sentence, then
 * compares the fields of a good one. A record may come as an object with named fields or as an
 * array in field order, and both forms are tried. Writing is compared as exact text, so field
 * order and the form of numbers count. The tests share no state.
 */
#include "app/collage/collage_records.hpp"
#include "app/mosaic/mosaic_records.hpp"

#include <nlohmann/json.hpp>

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

// A whole frame with its eight fields, so that erasing one key leaves just that fault. Its
// fractions are 0.5, which a float holds exactly.
constexpr const char* kFrame = R"({"photo_id":3,"x":0,"y":0,"w":0.5,"h":1,"focus_x":0.5,"focus_y":0.5,"zoom":1})";

// Builds the object for SaveArgs with one field left out. The values are raw JSON, so texts bring
// their own quotes; a key that matches no field gives the whole object.
std::string save_args_without(std::string_view key) {
  const std::pair<const char*, const char*> fields[] = {{"paper_w_mm", "297"},
                                                        {"paper_h_mm", "210"},
                                                        {"dpi", "300"},
                                                        {"background", R"("#ffffff")"},
                                                        {"corner_mm", "2"},
                                                        {"border_mm", "1.5"},
                                                        {"border_colour", R"("000000")"},
                                                        {"shadow", "true"},
                                                        {"frames", "[]"}};
  std::string out = "{";
  for (const auto& [name, value] : fields) {
    if (name == key) continue;
    // The length is 1 while only the brace stands there, so the comma goes before the second and
    // later fields. Leaving out paper_w_mm, the first, therefore leaves no stray comma.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + value;
  }
  return out + "}";
}

TEST(CollageRecords, SaveArgsReads) {
  for (const char* key : {"paper_w_mm", "paper_h_mm", "dpi", "background", "corner_mm", "border_mm", "border_colour",
                          "shadow", "frames"}) {
    EXPECT_EQ(read_outcome<SaveArgs>(save_args_without(key)), "missing field `" + std::string(key) + "`");
  }
  // The array form needs exactly nine places. Eight give an error with the struct's name and
  // count, ten give a different sentence, and a fault inside a frame is reported as the frame's
  // own error. 12.0 is refused as a photo id although it is a whole number.
  expect_reads<SaveArgs>({
      {R"({"paper_w_mm":297,"paper_h_mm":210,"dpi":300,"background":"#fff","corner_mm":0,"border_mm":0,)"
       R"("border_colour":"#000","shadow":false,"frames":[]})",
       "ok"},
      {R"([297,210,300,"#fff",0,0,"#000",false,[[3,0,0,0.5,1,0.5,0.5,1]]])", "ok"},
      {R"([297,210,300,"#fff",0,0,"#000",false])", "invalid length 8, expected struct SaveArgs with 9 elements"},
      {R"([297,210,300,"#fff",0,0,"#000",false,[],1])", "invalid length 10, expected fewer elements in array"},
      {R"([297,210,300,"#fff",0,0,"#000",false,[[3,0,0,0.5,1,0.5,0.5]]])",
       "invalid length 7, expected struct FrameArg with 8 elements"},
      {R"([297,210,300,"#fff",0,0,"#000",false,[[12.0,0,0,0.5,1,0.5,0.5,1]]])",
       "invalid type: floating point `12.0`, expected i64"},
      {R"([297,210,300,"#fff",0,0,"#000",false,["frame"]])",
       R"(invalid type: string "frame", expected struct FrameArg)"},
      {R"([297,210,300,"#fff",0,0,"#000",false,{}])", "invalid type: map, expected a sequence"},
      {R"([297,210,-300,"#fff",0,0,"#000",false,[]])", "invalid value: integer `-300`, expected u32"},
      {R"([297,210,300,255,0,0,"#000",false,[]])", "invalid type: integer `255`, expected a string"},
      {"null", "invalid type: null, expected struct SaveArgs"},
  });
  const SaveArgs args =
      read_ok<SaveArgs>(R"({"paper_w_mm":297,"paper_h_mm":210,"dpi":300,"background":"#fff","corner_mm":0,)"
                        R"("border_mm":0,"border_colour":"#000","shadow":true,"frames":[)" +
                        std::string(kFrame) + "]}");
  ASSERT_EQ(args.frames.size(), 1u);
  EXPECT_EQ(args.frames[0], (FrameArg{3, 0, 0, 0.5f, 1, 0.5f, 0.5f, 1}));
}

TEST(CollageRecords, FrameArgMissingFields) {
  for (const char* key : {"photo_id", "x", "y", "w", "h", "focus_x", "focus_y", "zoom"}) {
    // Parsed anew for each key, so that earlier erasures do not add up.
    nlohmann::ordered_json frame = nlohmann::ordered_json::parse(kFrame);
    frame.erase(key);
    EXPECT_EQ(read_outcome<FrameArg>(frame.dump()), "missing field `" + std::string(key) + "`");
  }
}

TEST(CollageRecords, SourceAndDraftReads) {
  // As an object a source needs only `which`; as an array it needs all ten places, with null for
  // what is not set. A kind may be a plain word or an object with that word as key and null as
  // value. Variant words must match in case.
  expect_reads<SourceArg>({
      {R"({"which":"library"})", "ok"},
      {R"({"which":"tag"})", "ok"},
      {R"({"which":"browse","order":"oldest","folder_id":2,"kind":{"video":null},"bounds":[1,2,3,4],)"
       R"("max_id":9,"since":1,"until":2,"search":true})",
       "ok"},
      {R"(["browse",null,null,null,null,null,null,null,null,null])", "ok"},
      {R"(["browse",null,null,null,null,null,null,null,null])",
       "invalid length 9, expected struct SourceArg with 10 elements"},
      {R"({})", "missing field `which`"},
      {R"({"which":"browse","order":"Newest"})", "unknown variant `Newest`, expected `newest` or `oldest`"},
      {R"({"which":"browse","kind":"Photo"})", "unknown variant `Photo`, expected `photo` or `video`"},
      {R"({"which":"browse","bounds":[1,2,3]})", "invalid length 3, expected struct Bounds with 4 elements"},
      {R"({"which":"browse","search":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"which":1})", "invalid type: integer `1`, expected a string"},
      {"[]", "invalid length 0, expected struct SourceArg with 10 elements"},
  });
  const SourceArg browse = read_ok<SourceArg>(R"({"which":"browse","kind":"video","bounds":{"south":1,"west":2,)"
                                              R"("north":3,"east":4},"until":5})");
  EXPECT_EQ(browse.kind, core::MediaKind::Video);
  EXPECT_EQ(browse.bounds, (core::Bounds{1, 2, 3, 4}));
  EXPECT_EQ(browse.until, 5);
  // A field left out stays empty; no default order is put in its place.
  EXPECT_EQ(browse.order, std::nullopt);

  const char* draft_source = R"(["library",null,null,null,null,null,null,null,null,null])";
  // The strings behind c_str() are temporaries that live until this whole call ends, so the
  // pointers hold while the cases run. An error in a field that is present comes before the
  // complaint about missing ones: "target":"5" is reported though focus_x and the rest are absent
  // too.
  expect_reads<DraftArgs>({
      {R"({"source":{"which":"picked"},"target":5,"focus_x":0.5,"focus_y":0.5,"zoom":1,"paper_w_mm":297,)"
       R"("paper_h_mm":210,"dpi":150,"tile_mm":5,"gap":3,"blend":0.25})",
       "ok"},
      {(std::string("[") + draft_source + ",5,0.5,0.5,1,297,210,150,5,3,0.25]").c_str(), "ok"},
      {(std::string("[") + draft_source + ",5,0.5,0.5,1,297,210,150,5,3]").c_str(),
       "invalid length 10, expected struct DraftArgs with 11 elements"},
      {R"({"target":5,"focus_x":0.5,"focus_y":0.5,"zoom":1,"paper_w_mm":297,"paper_h_mm":210,"dpi":150,)"
       R"("tile_mm":5,"gap":3,"blend":0.25})",
       "missing field `source`"},
      {R"({"source":{"which":"picked"},"target":5,"focus_x":0.5,"focus_y":0.5,"zoom":1,"paper_w_mm":297,)"
       R"("paper_h_mm":210,"dpi":150,"tile_mm":5,"blend":0.25})",
       "missing field `gap`"},
      {R"({"source":{},"target":5})", "missing field `which`"},
      {R"({"source":{"which":"picked"},"target":"5"})", R"(invalid type: string "5", expected i64)"},
      {"true", "invalid type: boolean `true`, expected struct DraftArgs"},
  });
  const DraftArgs draft = read_ok<DraftArgs>(std::string("[") + draft_source + ",5,0.5,0.5,1,297,210,150,5,3,0.25]");
  EXPECT_EQ(draft.source.which, TileSource::Library);
  // Another word is read as it came; the tiles' look-up refuses it, quoting it.
  EXPECT_EQ(read_ok<SourceArg>(R"({"which":"Browse"})").which.text(), "Browse");
  // The capital B is enough to make the word unknown, while text() still gives it back.
  EXPECT_EQ(read_ok<SourceArg>(R"({"which":"Browse"})").which.known(), std::nullopt);
  EXPECT_EQ(draft.gap, 3u);
  EXPECT_EQ(draft.blend, 0.25f);
}

TEST(CollageRecords, BuiltInfoReads) {
  // The last three fields, built_at, cols and rows, may be left out, and an array may stop after
  // five places. Null does not count as left out, and four places fail with the full count of 8 in
  // the sentence.
  expect_reads<BuiltInfo>({
      {R"({"key":"k","width":10,"height":20,"dpi":300,"levels":2,"built_at":5,"cols":3,"rows":4})", "ok"},
      {R"({"key":"k","width":10,"height":20,"dpi":300,"levels":2})", "ok"},
      {R"(["k",10,20,300,2])", "ok"},
      {R"(["k",10,20,300,2,5,3,4])", "ok"},
      {R"(["k",10,20,300])", "invalid length 4, expected struct BuiltInfo with 8 elements"},
      {R"(["k",10,20,300,2,5,3,4,1])", "invalid length 9, expected fewer elements in array"},
      {R"({"key":"k","width":10,"height":20,"dpi":300})", "missing field `levels`"},
      {R"({"width":10,"height":20,"dpi":300,"levels":2})", "missing field `key`"},
      {R"({"key":"k","width":10,"height":20,"dpi":300,"levels":2,"built_at":null})",
       "invalid type: null, expected i64"},
  });
  const BuiltInfo old = read_ok<BuiltInfo>(R"({"key":"k","width":10,"height":20,"dpi":300,"levels":2})");
  // The three fields left out read as 0.
  EXPECT_EQ(old, (BuiltInfo{"k", 10, 20, 300, 2, 0, 0, 0}));
  const BuiltInfo info{"7:1:2:0.5:0.5:1:3:4", 4000, 3000, 300, 6, 1700000000000, 80, 60};
  EXPECT_EQ(to_json(info), R"({"key":"7:1:2:0.5:0.5:1:3:4","width":4000,"height":3000,"dpi":300,"levels":6,)"
                           R"("built_at":1700000000000,"cols":80,"rows":60})");
  // What the writer puts out must be read back as an equal record, including a built_at too large
  // for 32 bits.
  EXPECT_EQ(read_ok<BuiltInfo>(to_json(info)), info);
}

TEST(CollageRecords, Writes) {
  // Cell numbers are fractions, so a whole one is written with its point, as 0.0 or 1.0; the
  // counts further down are integers and have none.
  EXPECT_EQ(to_json(std::vector<CollageTemplate>{{"single", "One photo", {{0, 0, 1, 1}}}}),
            R"([{"id":"single","label":"One photo","cells":[{"x":0.0,"y":0.0,"w":1.0,"h":1.0}]}])");
  EXPECT_EQ(to_json(CollageTemplate{"two", "Two", {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 1}}}),
            R"({"id":"two","label":"Two","cells":[{"x":0.0,"y":0.0,"w":0.5,"h":1.0},{"x":0.5,"y":0.0,"w":0.5,)"
            R"("h":1.0}]})");
  EXPECT_EQ(to_json(MosaicIndexResult{10, 1}), R"({"candidates":10,"skipped":1})");
  // The values are given by position, so a new field in the middle of MosaicDraft would shift
  // them.
  EXPECT_EQ(to_json(MosaicDraft{"/9j/", 4, 3, 12, 50, 2, 1, "k"}),
            R"({"jpeg_base64":"/9j/","cols":4,"rows":3,"tiles":12,"photos":50,"skipped":2,"gap_used":1,"key":"k"})");
  EXPECT_EQ(to_json(MosaicStatus{"idle", 5, 5}), R"({"phase":"idle","done":5,"total":5})");
  EXPECT_EQ(to_json(MosaicPreview{"AAA="}), R"({"jpeg_base64":"AAA="})");
}

}  // namespace
}  // namespace moxel::app
