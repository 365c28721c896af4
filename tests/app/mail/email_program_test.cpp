// Photos handed to the mail program through the dispatch handler, with the recording stand-ins of
// the mail client, the file manager and the clipboard; drafts and copies in a private folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <random>

#include "command_test_fixtures.hpp"
#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"
#include "app/mail/mail_handoff.hpp"
#include "app/mail/mail_records.hpp"
#include "app/share/clipboard_copies.hpp"
#include "image/jpeg_copies.hpp"
#include "image/photo_decode.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"
#include "platform/clipboard.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace moxel::app::dispatch {
namespace {

namespace fs = std::filesystem;

using command_testing::call;

using command_testing::error_text;

// Binary mode keeps each CRLF as written, which the draft test compares. A file that cannot be
// opened reads as an empty string, not as an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixed seed gives the same samples on each run, and noise compresses badly, so the file is
// large for its dimensions. A failed assertion here returns from this helper only; the calling
// test runs on.
void write_noise_jpeg(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  image::DecodedPicture picture{width, height, image::PixelLayout::Rgb8, {}};
  // Widening before the product keeps it in size_t: 2600 x 1800 x 3 is 14,040,000 samples, three
  // to a pixel.
  picture.samples.resize(std::size_t{width} * height * 3);
  std::mt19937 random(7);
  for (auto& sample : picture.samples) sample = static_cast<std::uint8_t>(random());
  auto bytes = image::encode_jpeg(picture, 95);
  ASSERT_TRUE(bytes.ok());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

class EmailProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "pics");
    // Creation is subject to the umask, so the mode is set outright afterwards: a runtime folder
    // is meant for its owner alone.
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    // The variable belongs to the whole process, so each test points it at its own folder again.
    // Drafts and shrunken copies are then expected under run/moxel-mail.
    test_support::set_environment("XDG_RUNTIME_DIR", (dir_ / "run").c_str());
    auto state = library_test_state(dir_);
    ASSERT_NE(state, nullptr);
    log_ = std::make_shared<platform::StandinLog>();
    state->standin_log = log_;
    state->desktop_files = std::make_shared<platform::RecordingDesktopFiles>(log_);
    // The fixture keeps this pointer as well as providing it, so that use_routes can change the
    // programs of the very service the handler was given.
    mail_ = std::make_shared<MailService>(
        MailService{std::make_shared<platform::RecordingMailPrograms>(log_, "compose,draft"), nullptr});
    slot_.provide<MailService>(mail_);
    slot_.provide<ClipboardService>(
        std::make_shared<ClipboardService>(ClipboardService{std::make_shared<platform::RecordingClipboard>(log_)}));
    state_ = state;
    provide_state_services(slot_, state);
    handler_ = make_dispatch_handler(slot_);
    // The first folder of a fresh library gets id 1, the folder_id that add_item writes into its
    // rows. Another folder inserted before this one would break that link.
    sql("INSERT INTO folders(path, kind) VALUES ('" + (dir_ / "pics").string() + "', 'library')");
  }
  // Lets go of the handler while the services, the library and the folder it works on are still
  // there.
  void TearDown() override { handler_.reset(); }
  // The text runs as it stands, so names and paths pasted into it must hold no single quote. A
  // failure is recorded but returns from this function only, and add_item would still count its
  // id.
  void sql(const std::string& text) {
    index::ConnectionGuard guard(*state_->library);
    ASSERT_TRUE(guard->execute_batch(text).ok()) << text;
  }
  // A file of `bytes` bytes and its row; answers its id.
  std::int64_t add_item(const std::string& name, std::size_t bytes, std::optional<std::int64_t> taken, int kind = 0,
                        bool missing = false, const std::string& dims = "NULL, NULL") {
    const fs::path path = dir_ / "pics" / name;
    // With 0 bytes no file is made, which leaves a row without a file. A file already there is
    // kept, so a test can write a real JPEG first and pass 1 here.
    if (bytes > 0 && !fs::exists(path)) std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    // The row takes the size on disk when there is a file, and the number asked for only when
    // there is none.
    const std::string size = std::to_string(fs::exists(path) ? fs::file_size(path) : bytes);
    sql("INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind, missing, width, height) VALUES (1, '" +
        path.string() + "', " + size + ", 1, " + (taken ? std::to_string(*taken) : "NULL") + ", " +
        std::to_string(kind) + ", " + (missing ? "1" : "0") + ", " + dims + ")");
    // The id is counted here, not read back: it holds as long as each photo row of the test comes
    // from add_item and each insert succeeds.
    return next_id_++;
  }
  // `working` lists the routes that succeed, parted by commas. SetUp starts with "compose,draft";
  // "draft" alone leaves only the draft file, and an empty string leaves no mail program at all.
  void use_routes(const std::string& working) {
    mail_->programs = std::make_shared<platform::RecordingMailPrograms>(log_, working);
  }
  // The log grows over the whole test, so back() is the latest call of that facility and the size
  // counts those of earlier commands too.
  std::vector<platform::RecordedCall> calls_of(const std::string& facility) const {
    std::vector<platform::RecordedCall> out;
    for (auto& c : log_->calls()) {
      if (c.facility == facility) out.push_back(c);
    }
    return out;
  }
  // `ids` and `subject` go in as raw JSON, so a subject brings its own quotes or is the word null.
  // `to` and `body` are plain text and are escaped here.
  CommandAnswer email(const std::string& ids, const std::string& mode, std::uint32_t limit, const std::string& subject,
                      const std::string& to = "", const std::string& body = "") {
    return call(*handler_, "email_photos",
                R"({"ids":)" + ids + R"(,"lang":"en","mode":")" + mode + R"(","limitMb":)" + std::to_string(limit) +
                    R"(,"subject":)" + subject + R"(,"to":)" + nlohmann::json(to).dump() + R"(,"body":)" +
                    nlohmann::json(body).dump() + "}");
  }

  // Declared first because dir_ is initialised from it, and so destroyed last, after the members
  // that use the folder.
  test_support::TempFolder temp_{"emailprog"};
  fs::path dir_ = temp_.path();
  std::shared_ptr<TestServices> state_;
  std::shared_ptr<MailService> mail_;
  std::shared_ptr<platform::StandinLog> log_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
  std::int64_t next_id_ = 1;
};

TEST_F(EmailProgramTest, EmailInfoCountsWhatIsThereAndProposesASubject) {
  // Twelve items from 3 to 9 March 2024, one unknown id and one missing item.
  std::string ids = "[";
  for (int i = 0; i < 12; ++i) {
    // Steps of 50,000 seconds from 3 March 00:00 UTC put the twelfth item 550,000 seconds later,
    // on 9 March at 08:46 UTC. Item 3 is the one video.
    const std::int64_t id = add_item("p" + std::to_string(i) + ".jpg", 10 + i, 1709424000 + i * 50000, i == 3 ? 1 : 0);
    ids += std::to_string(id) + ",";
  }
  // The missing item is dated one second into 1970, so counting it would show in the subject's
  // first date as well as in the count.
  ids += std::to_string(add_item("gone.jpg", 0, 1, 0, true)) + ",999]";
  const auto answer = call(*handler_, "email_info", R"({"ids":)" + ids + R"(,"lang":"en"})");
  ASSERT_EQ(answer.status, 200) << answer.json;
  // The sizes run from 10 to 21 bytes: 12 x 10 + 66 = 186 in total, with 21 the largest.
  EXPECT_EQ(answer.json, R"({"count":12,"photos":11,"videos":1,"total_bytes":186,"largest_bytes":21,)"
                         R"("subject":"Photos: 12 items – 3 Mar 2024 to 9 Mar 2024"})");

  const auto empty = call(*handler_, "email_info", R"({"ids":[],"lang":"en"})");
  EXPECT_EQ(empty.json, R"({"count":0,"photos":0,"videos":0,"total_bytes":0,"largest_bytes":0,"subject":""})");
  const auto one = call(*handler_, "email_info", R"({"ids":[1],"lang":"en"})");
  EXPECT_EQ(nlohmann::json::parse(one.json)["subject"], "Photo: 3 Mar 2024");
}

TEST_F(EmailProgramTest, SplitSendsNumberedMessagesToTheMailClient) {
  // Each file is 8 MiB, so two make 16 MiB and do not fit one message of 10 MiB. The later photo
  // is added and asked for first, yet the earlier one has to go out first.
  const std::int64_t later = add_item("b.jpg", 8 << 20, 2000);
  const std::int64_t earlier = add_item("a.jpg", 8 << 20, 1000);
  const auto answer = email("[" + std::to_string(later) + "," + std::to_string(earlier) + "]", "split", 10,
                            R"("  Trip ")", "ann@b.co; ANN@b.co, cy@d.co", "Hello");
  ASSERT_EQ(answer.status, 200) << answer.json;
  EXPECT_EQ(answer.json, R"({"route":"mail","emails":2})");
  const auto composed = calls_of("mail");
  ASSERT_EQ(composed.size(), 2u);
  // The arguments are recipients, subject, body, then the files. Both separators are accepted, the
  // second spelling of Ann's address is dropped whatever its case, and the subject loses its outer
  // spaces before the numbering is added.
  const std::vector<std::string> first{"ann@b.co, cy@d.co", "Trip (1 of 2)", "Hello", (dir_ / "pics/a.jpg").string()};
  EXPECT_EQ(composed[0].arguments, first);
  EXPECT_EQ(composed[1].arguments[1], "Trip (2 of 2)");
  EXPECT_EQ(composed[1].arguments[3], (dir_ / "pics/b.jpg").string());

  // Any other word sends them as "split" does, the empty one too.
  for (const char* mode : {"link", "Split", "smallr", ""}) {
    EXPECT_EQ(email("[" + std::to_string(later) + "," + std::to_string(earlier) + "]", mode, 10, R"("Trip")").json,
              R"({"route":"mail","emails":2})")
        << mode;
    EXPECT_EQ(calls_of("mail").back().arguments[1], "Trip (2 of 2)") << mode;
  }

  // "asis" keeps them together whatever the limit; no subject proposes one from the dates.
  ASSERT_EQ(email("[1,2]", "asis", 1, "null").json, R"({"route":"mail","emails":1})");
  // The photos were taken 1000 and 2000 seconds into 1970, on the same day, so the proposal names
  // one date and no range.
  EXPECT_EQ(calls_of("mail").back().arguments[1], "Photos: 2 items – 1 Jan 1970");
}

TEST_F(EmailProgramTest, RefusalsComeBeforeAnyWork) {
  add_item("a.jpg", 10, 1000);
  // In the raw string \n is a JSON escape, so the handler receives a real line break; the tab in
  // the next case arrives the same way.
  EXPECT_EQ(error_text(email("[1]", "asis", 20, R"("Two\nlines")")), "The subject has to be on one line.");
  EXPECT_EQ(error_text(email("[1]", "asis", 20, R"("tab\there")")), "The subject has to be on one line.");
  // One bad address refuses the whole message, even beside a good one, and the answer names the
  // one at fault.
  EXPECT_EQ(error_text(email("[1]", "asis", 20, R"("x")", "good@b.co, bad@nodot")),
            "\u201c"
            "bad@nodot"
            "\u201d is not an email address.");
  EXPECT_EQ(error_text(email("[77]", "asis", 20, R"("x")")), "Those photos are not in the library any more.");
  EXPECT_TRUE(calls_of("mail").empty());
}

TEST_F(EmailProgramTest, WithoutAMailClientADraftOpensFromAPrivateFolder) {
  use_routes("draft");
  add_item("a.jpg", 10, 1000);
  const auto answer = email("[1]", "asis", 20, R"("Hi")", "a@b.co", "");
  ASSERT_EQ(answer.status, 200) << answer.json;
  EXPECT_EQ(answer.json, R"({"route":"draft","emails":1})");
  const auto opened = calls_of("mail");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].call, "open-draft");
  const fs::path draft = opened[0].arguments[0];
  EXPECT_EQ(draft.parent_path(), dir_ / "run" / "moxel-mail");
  struct stat info {};
  ASSERT_EQ(::stat(draft.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: the draft's folder
  // is open to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string eml = read_all(draft);
  // rfind with position 0 can match only at the very start, so this checks how the draft begins,
  // header order and CRLF line ends included.
  EXPECT_EQ(eml.rfind("X-Unsent: 1\r\nTo: a@b.co\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"moxel-boundary\"\r\n",
                      0),
            0u);
  EXPECT_NE(eml.find("filename=\"a.jpg\"; filename*=UTF-8''a.jpg\r\n"), std::string::npos);
}

TEST_F(EmailProgramTest, WithNoMailProgramTheFilesAreShownInTheFileManager) {
  use_routes("");
  add_item("a.jpg", 700 << 10, 1000);
  add_item("b.jpg", 700 << 10, 2000);
  ASSERT_EQ(email("[1]", "asis", 20, R"("Hi")").json, R"({"route":"share","emails":1})");
  EXPECT_EQ(calls_of("files").back().arguments, std::vector<std::string>{(dir_ / "pics/a.jpg").string()});
  // A limit of 0 is taken as 1 MiB, which the two files do not fit together. Several messages
  // cannot all be handed on this way: the first is shown, then the user is told.
  EXPECT_EQ(error_text(email("[1,2]", "split", 0, "null")),
            "Your email program can only take one message at a time here, so the 2 messages could not all be opened. "
            "Make the pictures smaller, or email fewer at once.");
  // One call comes from each of the two commands. A third would mean that the second message had
  // been shown as well.
  EXPECT_EQ(calls_of("files").size(), 2u);
  EXPECT_EQ(calls_of("files").back().arguments, std::vector<std::string>{(dir_ / "pics/a.jpg").string()});
}

// A desktop with no file manager and no program for any file.
class NoFileManager final : public platform::DesktopFiles {
 public:
  core::Status open_with_default(const std::string&) override { return nothing(); }
  core::Status show_in_file_manager(const std::vector<fs::path>&) override { return nothing(); }
  core::Result<platform::TrashOutcome> move_to_trash(const fs::path&) override { return nothing(); }

 private:
  // One error serves all three methods, since it converts to a Status and to a Result alike. Its
  // text comes back inside the answer the next test expects.
  static core::CoreError nothing() {
    return core::CoreError::invalid("No program on this computer is set up to open that.");
  }
};

TEST_F(EmailProgramTest, WhenNothingTakesTheMessageTheAnswerPointsToTheEmailSettings) {
  use_routes("");
  // The handler already exists, so this takes effect only because it looks up desktop_files when
  // the command runs.
  state_->desktop_files = std::make_shared<NoFileManager>();
  add_item("a.jpg", 700 << 10, 1000);
  EXPECT_EQ(error_text(email("[1]", "asis", 20, R"("Hi")")),
            "No e-mail program on this computer could take the message. To send photos from Moxel itself, set up "
            "your e-mail account in Settings › Email. (The file manager could not show the files: No program on "
            "this computer is set up to open that.)");
}

TEST_F(EmailProgramTest, SmallerSendsACopyOnlyOfBigPictures) {
  write_noise_jpeg(dir_ / "pics" / "big.jpg", 2600, 1800);
  write_noise_jpeg(dir_ / "pics" / "small.jpg", 1600, 1200);
  // The JPEG is already on disk, so the 1 is ignored and the row gets the real size. The last
  // argument fills the width and height columns.
  add_item("big.jpg", 1, 1000, 0, false, "2600, 1800");
  add_item("small.jpg", 1, 2000, 0, false, "1600, 1200");
  const auto answer = email("[1,2]", "smaller", 500, R"("S")");
  ASSERT_EQ(answer.status, 200) << answer.json;
  const auto args = calls_of("mail").back().arguments;
  // Three arguments for recipients, subject and body, then two files: the limit of 500 keeps both
  // pictures in one message.
  ASSERT_EQ(args.size(), 5u);
  const fs::path copy = args[3];
  EXPECT_EQ(copy.filename(), "big.jpg");
  EXPECT_EQ(copy.parent_path().parent_path(), dir_ / "run" / "moxel-mail");
  EXPECT_EQ(copy.parent_path().filename().string().rfind("copies-", 0), 0u);
  EXPECT_LT(fs::file_size(copy), fs::file_size(dir_ / "pics" / "big.jpg"));
  auto shrunk = image::decode_photo(copy);
  ASSERT_TRUE(shrunk.ok());
  EXPECT_EQ(shrunk->width, 2048u);
  // The longer side comes down to 2048 and the other keeps the proportion: 1800 x 2048 / 2600 =
  // 1417.8, rounded to 1418. The 1600 x 1200 picture is already below that and goes as the
  // original file.
  EXPECT_EQ(shrunk->height, 1418u);
  EXPECT_EQ(args[4], (dir_ / "pics" / "small.jpg").string());
}

TEST(MailHandoff, MailtoLinksAreEncodedAsRfc6068Asks) {
  mail::MailDraft draft{"Süd & more?", {"a+b@c.co", "d=e@f.co"}, "Line one\nLine two"};
  // A space becomes %20, never a plus sign, and a line feed becomes the pair %0D%0A. In an address
  // "+" and "@" stay while "=" is encoded, and the comma between addresses stays bare.
  EXPECT_EQ(mailto_link(draft),
            "mailto:a+b@c.co,d%3De@f.co?subject=S%C3%BCd%20%26%20more%3F&body=Line%20one%0D%0ALine%20two");
  EXPECT_EQ(mailto_link({"", {}, ""}), "mailto:?subject=&body=");
}

TEST(MailHandoff, ALinkMessageEndsInAMailtoLinkWithoutAMailProgram) {
  auto log = std::make_shared<platform::StandinLog>();
  const test_support::TempFolder temp{"linkmail"};
  const fs::path data = temp / "data";
  MailHandoff handoff{std::make_shared<platform::RecordingMailPrograms>(log, ""),
                      std::make_shared<platform::RecordingDesktopFiles>(log), data};
  // An earlier fixture test may have left the variable pointing into its own temporary folder.
  test_support::set_environment("XDG_RUNTIME_DIR", nullptr);
  ASSERT_TRUE(hand_link_message(handoff, {"Look", {"a@b.co"}, "https://x.example/s"}).ok());
  const auto calls = log->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, "open");
  EXPECT_EQ(calls[0].arguments[0], "mailto:a@b.co?subject=Look&body=https%3A%2F%2Fx.example%2Fs");
}

TEST(MailHandoff, OldEntriesGoAndLinksAreNeverFollowed) {
  const test_support::TempFolder temp{"mailtemp"};
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "keep");
  fs::create_directories(dir / "outside");
  std::ofstream(dir / "outside" / "precious.jpg") << "x";
  const fs::path folder = dir / "keep";
  const auto now = std::chrono::system_clock::now();
  // Sets the time of the entry itself: without AT_SYMLINK_NOFOLLOW the link's age would land on
  // the folder it points to.
  const auto at = [&](const fs::path& p, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::to_time_t(now) - age.count();
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  std::ofstream(folder / "day.eml") << "x";
  std::ofstream(folder / "older.eml") << "x";
  fs::create_directories(folder / "copies-1");
  std::ofstream(folder / "copies-1" / "a.jpg") << "x";
  fs::create_directory_symlink(dir / "outside", folder / "link");
  // Ages are set only after all entries exist, because writing a.jpg into copies-1 renews that
  // folder's time. Exactly 86,400 seconds, one day, is still kept; one second more is not.
  at(folder / "day.eml", std::chrono::seconds(86400));
  at(folder / "older.eml", std::chrono::seconds(86401));
  at(folder / "copies-1", std::chrono::seconds(90000));
  at(folder / "link", std::chrono::seconds(90000));
  // The time is cut to whole seconds like the ages above; a leftover fraction could push day.eml
  // past the day.
  remove_old_mail_entries(folder, std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(now)));
  EXPECT_TRUE(fs::exists(folder / "day.eml"));
  EXPECT_FALSE(fs::exists(folder / "older.eml"));
  EXPECT_FALSE(fs::exists(folder / "copies-1"));
  // symlink_status looks at the link itself, so a link left behind would be found even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link")));
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious.jpg"));
}

TEST_F(EmailProgramTest, SharePhotosShowsTheFilesThatAreThere) {
  add_item("a.jpg", 10, 1000);
  // No file is written but the row is not marked missing, so only a look at the disk can tell that
  // it is gone.
  add_item("gone.jpg", 0, 2000);
  add_item("b.jpg", 10, 3000);
  std::string many = "[";
  // The same id 101 times is still refused: the limit counts the ids as sent, before repeats could
  // be merged.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + "1";
  EXPECT_EQ(error_text(call(*handler_, "share_photos", R"({"ids":)" + many + "]}")),
            "The share sheet takes up to 100 at a time. Pick fewer.");
  EXPECT_TRUE(calls_of("files").empty());
  EXPECT_EQ(call(*handler_, "share_photos", R"({"ids":[1,2,3]})").json, "2");
  const std::vector<std::string> shown{(dir_ / "pics/a.jpg").string(), (dir_ / "pics/b.jpg").string()};
  EXPECT_EQ(calls_of("files").back().arguments, shown);
  EXPECT_EQ(error_text(call(*handler_, "share_photos", R"({"ids":[2,9]})")), "Those files are not there any more.");
}

TEST_F(EmailProgramTest, CopyToClipboardInEachForm) {
  write_noise_jpeg(dir_ / "pics" / "a.jpg", 4, 3);
  add_item("a.jpg", 1, 1000);
  // Ten letters "x" are no picture, so b.jpg can be copied as a file but fails to decode as an
  // image.
  add_item("b.jpg", 10, 2000);
  add_item("v.mp4", 10, 3000, 1);
  const auto copy = [&](const std::string& ids, const std::string& form) {
    return call(*handler_, "copy_to_clipboard", R"({"ids":)" + ids + R"(,"form":")" + form + R"("})");
  };
  EXPECT_EQ(error_text(copy("[1]", "Photo")), "That way of copying is not known.");
  EXPECT_EQ(error_text(copy("[1]", "copy")), "That way of copying is not known.");
  EXPECT_TRUE(calls_of("clipboard").empty());

  // The copy answers nothing: what went on the clipboard is the clipboard's.
  ASSERT_EQ(copy("[1]", "photo").json, "null");
  auto put = calls_of("clipboard").back().arguments;
  // The arguments are pairs of type and content. A single photo gives three pairs: the file list
  // in two forms, then the picture itself, recorded by its size.
  ASSERT_EQ(put.size(), 6u);
  EXPECT_EQ(put[0], "x-special/gnome-copied-files");
  EXPECT_EQ(put[1], "copy\nfile://" + (dir_ / "pics/a.jpg").string());
  EXPECT_EQ(put[2], "text/uri-list");
  EXPECT_EQ(put[4], "image/png");
  EXPECT_EQ(put[5], "4x3");

  ASSERT_EQ(copy("[1,2]", "photo").json, "null");
  EXPECT_EQ(calls_of("clipboard").back().arguments.size(), 4u);  // the files only

  ASSERT_EQ(copy("[1]", "image").json, "null");
  put = calls_of("clipboard").back().arguments;
  EXPECT_EQ(put, (std::vector<std::string>{"image/png", "4x3"}));
  // Two items are asked for, yet the answer is about the video: that check comes before the one on
  // the number of pictures.
  EXPECT_EQ(error_text(copy("[1,3]", "image")),
            "A video cannot be copied as a picture. Copy puts the video file on the clipboard.");
  EXPECT_EQ(error_text(copy("[1,2]", "image")), "Only one picture can be copied as an image at a time.");
  // Only the start is compared, as the rest is the decoder's own reason.
  EXPECT_EQ(error_text(copy("[2]", "image")).rfind("The picture could not be read: ", 0), 0u);

  ASSERT_EQ(copy("[1,2]", "paths").json, "null");
  put = calls_of("clipboard").back().arguments;
  EXPECT_EQ(put[1], (dir_ / "pics/a.jpg").string() + "\n" + (dir_ / "pics/b.jpg").string());
  EXPECT_EQ(error_text(copy("[42]", "files")), "Those files are not there any more.");
}

}  // namespace
}  // namespace moxel::app::dispatch
