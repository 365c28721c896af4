// The words that stand for the choices of an export and of keeping an import, through the
// commands: each accepted word is taken, and any other word, letter case and blanks included, is
// refused in the sentence the screens show, as a refusal of the command's own and not as a
// malformed call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/export/export_job.hpp"
#include "app/import/import_state.hpp"
#include "command_test_fixtures.hpp"

namespace moxel::app::dispatch {
namespace {

using command_testing::error_text;

struct Words {
  std::string key;
  std::vector<std::string> taken;
  std::vector<std::string> refused;
  std::string sentence;
};

class ChoiceWordsTest : public command_testing::HandlerCommandsTest {
 protected:
  void SetUp() override {
    open_library("words");
    slot_.provide<ExportState>(std::make_shared<ExportState>());
    slot_.provide<ImportState>(make_import_state(events_, nullptr));
    start_handler();
  }
};

// The export's options with one word put in place of its default.
std::string export_options(const std::string& key = "", const std::string& word = "") {
  std::string size = "original", names = "keep", layout = "flat";
  if (key == "size") size = word;
  if (key == "names") names = word;
  if (key == "layout") layout = word;
  return R"({"size":)" + command_testing::quoted(size) + R"(,"to_jpg":false,"names":)" +
         command_testing::quoted(names) + R"(,"layout":)" + command_testing::quoted(layout) +
         R"(,"include_private":false,"include_hidden":false,"list_file":false})";
}

TEST_F(ChoiceWordsTest, ExportWordsAreTakenOrRefusedInTheirSentence) {
  const Words table[] = {
      {"size", {"smaller", "original"}, {"tiny", "Original", " original", ""}, "That size of copy is not known."},
      {"names", {"keep", "date-first"}, {"Keep", "date_first", "keep "}, "That way of naming files is not known."},
      {"layout",
       {"moxel", "year-date", "year-month", "flat"},
       {"Flat", "flat ", "yearmonth", "by-day", "Moxel"},
       "That way of filing photos is not known."},
  };
  for (const Words& words : table) {
    for (const std::string& word : words.taken) {
      const CommandAnswer answer =
          call("export_estimate", R"({"ids":[],"opts":)" + export_options(words.key, word) + "}");
      EXPECT_EQ(answer.status, 200) << words.key << " " << word << ": " << answer.json;
    }
    for (const std::string& word : words.refused) {
      SCOPED_TRACE(words.key + " '" + word + "'");
      const std::string opts = export_options(words.key, word);
      const CommandAnswer estimate = call("export_estimate", R"({"ids":[],"opts":)" + opts + "}");
      EXPECT_EQ(estimate.status, 400);
      EXPECT_EQ(error_text(estimate), words.sentence);
      // Options come before the destination: a blank path does not hide a bad word.
      const CommandAnswer run =
          call("export_run", R"({"ids":[1],"opts":)" + opts + R"(,"to":{"kind":"zip","path":"  "}})");
      EXPECT_EQ(run.status, 400);
      EXPECT_EQ(error_text(run), words.sentence);
    }
  }
  for (const std::string kind : {"Zip", "file", "", "folder "}) {
    const CommandAnswer run = call("export_run", R"({"ids":[1],"opts":)" + export_options() + R"(,"to":{"kind":)" +
                                                     command_testing::quoted(kind) + R"(,"path":"/tmp/out"}})");
    EXPECT_EQ(run.status, 400) << kind;
    EXPECT_EQ(error_text(run), "Choose a folder or a zip file.") << kind;
  }
  // A refused word answers as the command's own refusals do; a value of the wrong type is still a
  // malformed call.
  const CommandAnswer blank =
      call("export_run", R"({"ids":[1],"opts":)" + export_options() + R"(,"to":{"kind":"folder","path":"  "}})");
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(error_text(blank), "Choose where to save the export.");
  const CommandAnswer typed = call("export_estimate", R"({"ids":[],"opts":{"size":5,"to_jpg":false,"names":"keep",)"
                                                      R"("layout":"flat","include_private":false,)"
                                                      R"("include_hidden":false,"list_file":false}})");
  EXPECT_EQ(error_text(typed),
            "invalid args `opts` for command `export_estimate`: invalid type: integer `5`, expected a string");
}

TEST_F(ChoiceWordsTest, KeepWordsAreTakenOrRefusedInTheirSentenceTheLayoutFirst) {
  const auto keep = [&](const std::string& which, const std::string& layout) {
    return call("import_keep", R"({"source":12345,"which":)" + command_testing::quoted(which) +
                                   R"(,"dest":1,"layout":)" + command_testing::quoted(layout) + "}");
  };
  const std::string which_sentence =
      "Choose to import everything new, what is picked, or everything but what is picked.";
  const std::string layout_sentence = "That way of filing photos is not known.";
  for (const std::string which : {"New", "all", "", "picked "}) {
    EXPECT_EQ(error_text(keep(which, "flat")), which_sentence) << which;
    EXPECT_EQ(keep(which, "flat").status, 400) << which;
    // The layout is looked at first.
    EXPECT_EQ(error_text(keep(which, "Flat")), layout_sentence) << which;
  }
  for (const std::string layout : {"by-day", "Flat", "flat ", "moxel", ""})
    EXPECT_EQ(error_text(keep("new", layout)), layout_sentence) << layout;
  // Every accepted pair passes the words: what answers then is the next check, of the folder.
  for (const std::string which : {"new", "picked", "unpicked"})
    for (const std::string layout : {"year-date", "year-month", "flat"}) {
      const std::string answer = error_text(keep(which, layout));
      EXPECT_NE(answer, which_sentence) << which << " " << layout;
      EXPECT_NE(answer, layout_sentence) << which << " " << layout;
    }
}

}  // namespace
}  // namespace moxel::app::dispatch
