/*
 * Checks how a failure is carried and told. An error holds a kind and a detail and may be marked
 * as caused by a full disk; its display text is built from kind and detail, while the user's
 * sentence follows the kind unless that mark overrides it. The tests also cover the Result type
 * with its early-return macros, the cleaning of library messages and the text of a caught
 * exception. The data folder named in the full-disk sentence is shared state, set and cleared
 * within one test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/core_error.hpp"
#include "core/disk_full.hpp"

namespace moxel::core {
namespace {

TEST(CoreError, DisplayAndUserSentencePerKind) {
  struct Case {
    CoreError error;
    const char* display;
    const char* sentence;
  };
  // Only an invalid error shows its detail to the user, word for word and with its blanks, and it
  // has no prefix in the display text. The other kinds use a fixed sentence: "disk gone" appears
  // in the display text alone.
  const Case cases[] = {
      {CoreError::io("disk gone"), "io: disk gone",
       "Moxel couldn't read or write a file. Check that the folder or drive is connected."},
      {db_error("no such table: photos"), "database: no such table: photos",
       "Moxel had a problem with its photo library data."},
      {CoreError::image("bad marker"), "image: bad marker", "This photo couldn't be opened. It may be damaged."},
      {CoreError::unsupported("xcf"), "unsupported: xcf", "This kind of file isn't supported yet."},
      {CoreError::not_found(""),
       "not found: ", "Moxel couldn't find that folder or photo. It may have been moved or the drive disconnected."},
      {CoreError::busy("scan"), "busy: scan", "A photo scan is already running. Please wait for it to finish."},
      {CoreError::invalid("That email address is not valid."), "That email address is not valid.",
       "That email address is not valid."},
      {CoreError::invalid("  keeps its blanks "), "  keeps its blanks ", "  keeps its blanks "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_display(c.error), c.display);
    EXPECT_EQ(user_message(c.error), c.sentence);
  }
}

// A write refused for room, whichever layer made the error, is told as the full disk it is and
// names the disk by the data folder, and passes once there is room; any other failure keeps the
// sentence of its kind. What says so is the mark its maker set, never its text.
TEST(CoreError, AFullDiskIsToldAsSuchWhateverMadeTheError) {
  set_data_folder_for_disk("/home/ann/.local/share/app.moxel.desktop");
  const std::string full =
      "There is no room left on the disk that holds Moxel's data (/home/ann/.local/share/app.moxel.desktop). Free "
      "some space on that disk, then try again.";
  // The mark comes from as_disk_full or from an errno of ENOSPC or EDQUOT, and it stays when
  // retold changes the kind. With EIO as the cause no mark is set, so the invalid error keeps its
  // own text.
  const std::pair<CoreError, std::string> cases[] = {
      // As the database layer marks SQLite's full database and an I/O error the system gave for room.
      {db_error("database or disk is full").as_disk_full(), full},
      {db_error("disk I/O error: " + os_error_text(ENOSPC)).as_disk_full(), full},
      {core_error_from_errno(ENOSPC), full},
      {core_error_from_errno(EDQUOT), full},
      {core_error_from_errno(ENOSPC, "cannot write /data/thumbs/grid/7.jpg"), full},
      {core_error_from_io(std::make_error_code(std::errc::no_space_on_device)), full},
      {core_error_from_io(std::make_error_code(std::errc::no_space_on_device), "creating /data"), full},
      {core_error_from_errno(ENOSPC).retold(ErrorKind::Image), full},
      {CoreError::invalid("cannot write model.onnx: " + os_error_text(EDQUOT)).with_os_cause(EDQUOT), full},
      {db_error("disk I/O error"), "Moxel had a problem with its photo library data."},
      // A message that quotes the words of a full database is no full database.
      {db_error("JSON path error near 'database or disk is full'"), "Moxel had a problem with its photo library data."},
      {core_error_from_errno(EIO), "Moxel couldn't read or write a file. Check that the folder or drive is connected."},
      {CoreError::invalid("cannot write model.onnx: " + os_error_text(EIO)).with_os_cause(EIO),
       "cannot write model.onnx: Input/output error (os error 5)"},
  };
  for (const auto& [error, sentence] : cases) {
    EXPECT_EQ(user_message(error), sentence) << error_display(error);
    EXPECT_EQ(error.passing(), sentence == full) << error_display(error);
  }
  // With the folder cleared the sentence leaves out the path in brackets, and later tests in the
  // same process start without a folder too.
  set_data_folder_for_disk("");
  EXPECT_EQ(user_message(core_error_from_errno(ENOSPC)),
            "There is no room left on the disk that holds Moxel's data. Free some space on that disk, then try again.");
}

TEST(CoreError, JsonErrorsAreDatabaseErrors) {
  auto e = json_to_db_error("expected value at line 1 column 1");
  EXPECT_EQ(e.kind(), ErrorKind::Db);
  EXPECT_EQ(error_display(e), "database: expected value at line 1 column 1");
}

TEST(CoreError, OsErrorsCarryTheirNumber) {
  // The expected numbers are those of Linux, where ENOENT is 2 and ENOSPC is 28.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  auto e = core_error_from_io(std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.detail(), "No space left on device (os error 28)");
}

TEST(Result, CarriesValueOrError) {
  Result<int> good = 7;
  Result<int> bad = CoreError::busy("x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(bad.value_or(3), 3);

  // The macro returns from the lambda on an error, and the return type must be named because
  // return {} gives nothing to deduce it from.
  auto forward = [](bool fail) -> Status {
    MOXEL_RETURN_IF_ERROR(fail ? Status(CoreError::io("x")) : Status());
    return {};
  };
  EXPECT_TRUE(forward(false).ok());
  EXPECT_EQ(forward(true).error(), CoreError::io("x"));

  // Two assignments in one scope, one into an existing variable; a failure skips the rest.
  auto add = [](Result<int> a, Result<std::string> b) -> Result<std::string> {
    // Both parameters are taken by value, so they can be moved from here. If a holds an error the
    // lambda returns it and b is never unpacked.
    MOXEL_ASSIGN_OR_RETURN(const int first, std::move(a));
    std::string text = "n";
    MOXEL_ASSIGN_OR_RETURN(text, std::move(b));
    return text + std::to_string(first);
  };
  EXPECT_EQ(*add(4, std::string("x")), "x4");
  EXPECT_EQ(add(CoreError::db("a"), std::string("x")).error(), CoreError::db("a"));
  EXPECT_EQ(add(4, CoreError::io("b")).error(), CoreError::io("b"));
}

TEST(LibraryMessage, BecomesOneLineWithoutLineEnds) {
  struct Case {
    const char* message;
    const char* line;
  };
  // Line ends at either edge go, along with a blank before them. One inside becomes a single
  // blank, but next to an indent it adds none: "first part\n  indented" keeps just its two blanks.
  const Case cases[] = {
      {"Invalid input: Unspecified: Bitstream not supported (points to file position 21775)\n",
       "Invalid input: Unspecified: Bitstream not supported (points to file position 21775)"},
      {"end of file\r\n", "end of file"},
      {"first part\nsecond part", "first part second part"},
      {"first part\n  indented", "first part  indented"},
      {"trailing blank \n", "trailing blank"},
      {"\nleading line end", "leading line end"},
      {"no line end", "no line end"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(library_message(c.message), c.line) << c.message;
}

TEST(CurrentExceptionText, NamesWhatWasCaught) {
  // The text must be asked for inside the catch, where there is a current exception. A thrower
  // that throws nothing gives an empty text, which neither check below would accept.
  auto caught = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return current_exception_text();
    }
    return std::string();
  };
  EXPECT_EQ(caught([] { throw std::runtime_error("disk gone"); }), "disk gone");
  EXPECT_EQ(caught([] { throw 7; }), "an exception that is not a std::exception");
}

}  // namespace
}  // namespace moxel::core

namespace moxel::core {
namespace {

Result<std::vector<std::string>> read_names() { return std::vector<std::string>{"first name", "second name"}; }

TEST(Result, ARangeForOverTheValueOfAResultAboutToGoReadsALiveValue) {
  // `*read_names()` named the value inside a temporary that ended before the loop's first step.
  std::vector<std::string> seen;
  // Before C++23 a range-for keeps alive only the object it binds to, not the temporary Result
  // that * was called on. The loop therefore depends on * handing over the vector itself, not a
  // reference into that Result.
  for (const auto& name : *read_names()) seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{"first name", "second name"}));
}

}  // namespace
}  // namespace moxel::core
