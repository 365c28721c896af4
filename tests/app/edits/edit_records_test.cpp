/*
 * Checks how the editor's records are read from JSON and written back, down to the wording of each
 * refusal. Tables pair a text with its outcome, where "ok" marks one that is accepted. After that,
 * single records are read and compared by value, and written records are compared with their exact
 * text. A record may come as an object or as an array that lists its fields in order, and both
 * forms must give equal values.
 */
#include "app/edits/edit_records.hpp"

#include <limits>

#include "record_test_support.hpp"

namespace moxel::app {
namespace {

using core::to_json;
using namespace record_testing;

TEST(EditRecords, RecipeReads) {
  // The ten fields of a recipe all have defaults, so an empty object and a short array are
  // accepted, while an eleventh element is refused. A crop has no defaults: all four numbers must
  // be there once it is given. Null is accepted for the crop but refused for the flip and the
  // brightness.
  expect_reads<Recipe>({
      {"{}", "ok"},
      {"[]", "ok"},
      {"[1,2]", "ok"},
      {"[1,0,false,null,0,0,0,0,0,false]", "ok"},
      {"[1,0,false,null,0,0,0,0,0,false,1]", "invalid length 11, expected fewer elements in array"},
      {R"({"turn":5})", "ok"},
      {R"({"turn":256})", "invalid value: integer `256`, expected u8"},
      {R"({"turn":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"v":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"crop":null})", "ok"},
      {R"({"flip":null})", "invalid type: null, expected a boolean"},
      {R"({"brightness":null})", "invalid type: null, expected f32"},
      {R"({"brightness":"1"})", R"(invalid type: string "1", expected f32)"},
      {R"({"mono":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"crop":{"x":0,"y":0,"w":1}})", "missing field `h`"},
      {R"({"crop":{"y":0,"w":1,"h":1}})", "missing field `x`"},
      {R"({"crop":[0,0,1]})", "invalid length 3, expected struct Crop with 4 elements"},
      {R"({"crop":[0,0,1,1,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"crop":"all"})", R"(invalid type: string "all", expected struct Crop)"},
      {R"({"crop":[0,"a",1,1]})", R"(invalid type: string "a", expected f32)"},
      {R"({"crop":{"x":0,"y":"a","w":1,"h":1}})", R"(invalid type: string "a", expected f32)"},
      {"true", "invalid type: boolean `true`, expected struct Recipe"},
      {R"({"turn":1,"turn":2})", "duplicate field `turn`"},
  });
  EXPECT_EQ(read_ok<Recipe>("{}"), Recipe{});
  EXPECT_EQ(read_ok<Recipe>("[]"), Recipe{});
  // An array fills the fields from the front, here v and then turn, and the rest keep their
  // defaults.
  EXPECT_EQ(read_ok<Recipe>("[1, 2]"), read_ok<Recipe>(R"({"v":1, "turn":2})"));
  const Recipe two = read_ok<Recipe>(R"({"v":1, "turn":2})");
  EXPECT_EQ(two.turn, 2);
  EXPECT_EQ(two.v, 1u);
  EXPECT_FALSE(two.flip);
  // Reading keeps the 5 as it is. The record itself does not bring the turn into the range 0 to 3.
  EXPECT_EQ(read_ok<Recipe>(R"({"turn":5})").turn, 5);
  // A whole number is accepted where a float is expected, though 1.0 is refused for the whole
  // number v.
  EXPECT_EQ(read_ok<Recipe>(R"({"brightness":1})").brightness, 1.0f);
  EXPECT_EQ(read_ok<Recipe>(R"({"crop":{"x":0.1,"y":0.2,"w":0.5,"h":0.5}})").crop, (Crop{0.1f, 0.2f, 0.5f, 0.5f}));
  EXPECT_EQ(read_ok<Recipe>(R"({"crop":[0.1,0.2,0.5,0.5]})").crop, (Crop{0.1f, 0.2f, 0.5f, 0.5f}));
}

TEST(EditRecords, RecipeWrites) {
  Recipe recipe;
  recipe.turn = 1;
  recipe.brightness = 0.25f;
  // Every field is written, also those at their default. Floats keep a decimal point, so zero is
  // "0.0", and a missing crop is null.
  EXPECT_EQ(to_json(recipe),
            R"({"v":1,"turn":1,"flip":false,"crop":null,"brightness":0.25,"contrast":0.0,"saturation":0.0,)"
            R"("warmth":0.0,"tint":0.0,"mono":false})");
  recipe.crop = Crop{0.1f, 0.2f, 0.7f, 0.3f};
  // JSON has no way to write NaN, so it becomes null.
  recipe.tint = std::numeric_limits<float>::quiet_NaN();
  recipe.mono = true;
  EXPECT_EQ(to_json(recipe),
            R"({"v":1,"turn":1,"flip":false,"crop":{"x":0.1,"y":0.2,"w":0.7,"h":0.3},"brightness":0.25,)"
            R"("contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":null,"mono":true})");
  // A null would be refused for a float when read back, so the NaN is replaced before the round
  // trip. The crop shows that "0.1" is enough text to get exactly the same float again.
  recipe.tint = -0.5f;
  EXPECT_EQ(read_ok<Recipe>(to_json(recipe)), recipe);
}

TEST(EditRecords, SaveChoiceReads) {
  // Only dir and today may be left out or null; the other six fields are required. An array must
  // hold all eight, with null in the place of an absent one. When several are missing, the first
  // in field order is named, so {} complains about the name.
  expect_reads<SaveChoice>({
      {R"({"name":"a","format":"jpg","quality":90,"tag":"","library":true,"show":false})", "ok"},
      {R"({"dir":"/p","name":"a","format":"jpg","quality":90,"today":"2024:05:01 10:00:00","tag":"t",)"
       R"("library":true,"show":false})",
       "ok"},
      {R"({"dir":null,"name":"a","format":"jpg","quality":90,"today":null,"tag":"","library":true,"show":false})",
       "ok"},
      {R"({"name":"a","format":"JPEG","quality":90,"tag":"","library":true,"show":false})", "ok"},
      {R"({"name":"a","format":"WebP","quality":90,"tag":"","library":true,"show":false})", "ok"},
      {R"(["/p","a","png",90,null,"",false,true])", "ok"},
      {R"(["/p","a","png",90,null,"",false])", "invalid length 7, expected struct SaveChoice with 8 elements"},
      {R"(["/p","a","png",90,null,"",false,true,1])", "invalid length 9, expected fewer elements in array"},
      // Another format is read, and refused where the save path is made (after the name).
      {R"({"name":"a","format":"tiff","quality":90,"tag":"","library":true,"show":false})", "ok"},
      {R"({"name":"a","format":7,"quality":90,"tag":"","library":true,"show":false})",
       "invalid type: integer `7`, expected a string"},
      {R"({"format":"jpg","quality":90,"tag":"","library":true,"show":false})", "missing field `name`"},
      {R"({"name":"a","quality":90,"tag":"","library":true,"show":false})", "missing field `format`"},
      {R"({"name":"a","format":"jpg","tag":"","library":true,"show":false})", "missing field `quality`"},
      {R"({"name":"a","format":"jpg","quality":90,"library":true,"show":false})", "missing field `tag`"},
      {R"({"name":"a","format":"jpg","quality":90,"tag":"","show":false})", "missing field `library`"},
      {R"({"name":"a","format":"jpg","quality":90,"tag":"","library":true})", "missing field `show`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","format":"jpg","quality":300,"tag":"","library":true,"show":false})",
       "invalid value: integer `300`, expected u8"},
      {R"({"dir":5,"name":"a","format":"jpg","quality":9,"tag":"","library":true,"show":false})",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","format":"jpg","quality":9,"tag":null,"library":true,"show":false})",
       "invalid type: null, expected a string"},
      {R"({"name":"a","format":"jpg","quality":9,"tag":"","library":"yes","show":false})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"7", "invalid type: integer `7`, expected struct SaveChoice"},
  });
  const SaveChoice choice = read_ok<SaveChoice>(
      R"({"dir":"/p","name":"a","format":"PNG","quality":90,"tag":"t","library":false,"show":true})");
  EXPECT_EQ(choice, (SaveChoice{"/p", "a", PictureFormat::Png, 90, std::nullopt, "t", false, true}));
  // The array order is dir, name, format, quality, today, tag, library, show.
  EXPECT_EQ(read_ok<SaveChoice>(R"(["/p","a","PNG",90,null,"t",false,true])"), choice);
  // An unknown format keeps the text it came with, so it can still be told apart later.
  EXPECT_EQ(read_ok<SaveChoice>(R"({"name":"a","format":"tiff","quality":9,"tag":"","library":true,"show":false})")
                .format.text(),
            "tiff");
}

TEST(EditRecords, SavedFrameWrites) {
  EXPECT_EQ(to_json(SavedFrame{12, "clip-00_01.jpg"}), R"({"id":12,"name":"clip-00_01.jpg"})");
  // An empty name is written as an empty string; the field is not left out.
  EXPECT_EQ(to_json(SavedFrame{12, ""}), R"({"id":12,"name":""})");
}

}  // namespace
}  // namespace moxel::app
