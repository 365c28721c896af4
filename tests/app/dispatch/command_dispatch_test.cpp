#include "test_services.hpp"
#include "app/dispatch/command_dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <chrono>
#include <future>
#include <map>
#include <vector>
#include <new>

#include "analysis/tags.hpp"
#include "app/dispatch/command_catalogue.hpp"
#include "core/shown_value.hpp"
#include "app/find/find_session.hpp"
#include "app/folders/network_rescan.hpp"
#include "app/mail/mail_handoff.hpp"
#include "core/clock.hpp"
#include "index/analysis_results.hpp"
#include "index/library_folders.hpp"
#include "app/settings/developer_commands.hpp"
#include "app/saver/saver_mode.hpp"
#include "handler_calls.hpp"
#include "library_test_state.hpp"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/temp_folder.hpp"
#include "command_wire.hpp"

namespace moxel::app::dispatch {
namespace {

struct Answer {
  bool handled = false;
  CommandAnswer answer;
};

Answer call(CommandHandler& handler, std::string name, std::string body = "{}") {
  auto [respond, future] = make_command_responder();
  Answer out;
  out.handled = handler.handle(CommandCall{std::move(name), std::move(body), {}}, respond);
  if (out.handled) out.answer = future.get();
  return out;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "pics");
    handler_ = make_dispatch_handler(slot_);
  }
  void TearDown() override {
    if (auto scans = provided<const ScanService>(slot_); scans && scans->scan) index::wait_for_scan_end(*scans->scan);
  }

  // The data folder beside the library folders the tests add, as a user's is: inside it they would
  // be refused.
  void set_up_state() {
    std::filesystem::create_directories(dir_ / "data");
    auto state = library_test_state(dir_ / "data");
    ASSERT_NE(state, nullptr);
    provide_state_services(slot_, state);
    state_ = state;
  }

  test_support::TempFolder temp_{"dispatch"};
  std::filesystem::path dir_ = temp_.path();
  std::shared_ptr<const TestServices> state_;
  Services slot_;
  std::shared_ptr<CommandHandler> handler_;
};

TEST_F(DispatchTest, EveryCatalogueNameIsHandled) {
  set_up_state();
  // The shell's own four (the version, the window-to-window events, the known folders, the open
  // dialog) are declared in the catalogue with the rest.
  ASSERT_EQ(command_catalogue().size(), 234u);
  for (const auto& entry : command_catalogue()) {
    auto a = call(*handler_, std::string(entry.name));
    EXPECT_TRUE(a.handled) << entry.name;
  }
}

TEST_F(DispatchTest, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"List_folders", "list_folders ", "undo_stat", ""})
    EXPECT_FALSE(call(*handler_, name).handled) << name;
}

TEST_F(DispatchTest, ArgumentAndStateErrors) {
  EXPECT_EQ(call(*handler_, "list_folders").answer.json,
            "\"state not managed for field `state` on command `list_folders`. You must call `.manage()` before "
            "using this command\"");
  EXPECT_EQ(call(*handler_, "is_debug_build").answer.json, debug_build() ? "true" : "false");
  set_up_state();
  auto missing = call(*handler_, "list_photos", R"({"limit":5})").answer;
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json,
            "\"invalid args `offset` for command `list_photos`: command list_photos missing required key offset\"");
  auto [respond, future] = make_command_responder();
  handler_->handle(CommandCall{"get_photo", "abc", {{"content-type", "application/octet-stream"}}}, respond);
  EXPECT_EQ(future.get().json,
            "\"invalid args `id` for command `get_photo`: command get_photo expected a value for key id but the "
            "IPC call used a bytes payload\"");
}

// A NUL would cut a path short ("/lib/photos\0/../../etc" stored as "/lib/photos"); a body that is
// no JSON object must never be read as "no arguments".
TEST_F(DispatchTest, BodiesAndTextsThatCannotBeReadWholeAreRefused) {
  set_up_state();
  const std::string pics = (dir_ / "pics").string();
  for (const std::string& body :
       {R"({"path":")" + pics + R"(\u0000/../../etc"})", std::string(R"({"path":"\u0000"})")}) {
    auto added = call(*handler_, "add_folder", body).answer;
    EXPECT_EQ(added.status, 400) << body;
    EXPECT_NE(added.json.find("NUL"), std::string::npos) << added.json;
  }
  EXPECT_EQ(call(*handler_, "list_folders").answer.json, "[]");

  for (const char* body : {R"({"kind":"video")", R"({"kind":"video"}x)", "{'kind':'video'}", "[1,"}) {
    auto counted = call(*handler_, "count_photos", body).answer;
    EXPECT_EQ(counted.status, 400) << body;
    EXPECT_NE(counted.json.find("The request"), std::string::npos) << counted.json;
  }
  EXPECT_EQ(call(*handler_, "count_photos", R"({"kind":"video"})").answer.json, "0");
}

// The plain value of an argument's form, with `text` wherever the form takes a text.
nlohmann::json plain_value(const std::string& form, const std::string& text) {
  if (form.starts_with("string")) return text;
  if (form.starts_with("number[]")) return nlohmann::json::array({1});
  if (form.starts_with("(string") || form.starts_with("string[]")) return nlohmann::json::array({text});
  if (form.starts_with("number")) return 1;
  if (form.starts_with("boolean")) return false;
  return text;
}

// However large a value a command is sent, a sentence that quotes it back quotes only its start:
// each argument of every command given a megabyte of text, where it takes some other form and
// where it takes a text; a body cut off inside such a text; a key of that size given twice.
TEST_F(DispatchTest, NoSentenceQuotesAHugeValueWhole) {
  set_up_state();
  const std::string huge(1 << 20, 'a');
  constexpr std::size_t kLongestSentence = 600;
  int refused = 0;
  const auto check = [&](const std::string& name, const std::string& body, const std::string& what) {
    const CommandAnswer answer = call(*handler_, name, body).answer;
    if (answer.status != 400) return;
    ++refused;
    EXPECT_LT(answer.json.size(), kLongestSentence) << name << " " << what << ": " << answer.json.substr(0, 400);
    if (answer.json.size() >= kLongestSentence) return;
    const std::string shown = std::string(core::kShownValueCharacters, 'a');
    if (answer.json.find(shown) != std::string::npos) {
      EXPECT_NE(answer.json.find(shown + "…"), std::string::npos) << name << " " << what << ": " << answer.json;
    }
  };
  int checked = 0;
  for (const wire::CommandShape& shape : wire::command_shapes()) {
    if (!shape.arguments_known || shape.arguments.empty()) continue;
    nlohmann::json every_text = nlohmann::json::object(), plain = nlohmann::json::object();
    for (const wire::ArgumentRead& argument : shape.arguments) {
      every_text[argument.key] = huge;
      plain[argument.key] = plain_value(argument.form, huge);
    }
    check(shape.name, every_text.dump(), "every argument a text");
    check(shape.name, plain.dump(), "each text argument huge");
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_GT(refused, 150);
  check("get_photo", "{\"id\":\"" + huge, "a body cut off inside a text");
  check("get_photo", "{\"" + huge + "\":1,\"" + huge + "\":2}", "a huge key given twice");
  check("set_user_tag_filter", nlohmann::json{{"filter", huge}}.dump(), "an unknown filter");
}

// A body that names a key twice has two values for it; the parsed object keeps only one, so the
// argument is refused rather than read as either.
TEST_F(DispatchTest, AKeyGivenTwiceRefusesItsArgument) {
  auto state = library_test_state(dir_);
  ASSERT_NE(state, nullptr);
  slot_.provide<FindSession>(std::make_shared<FindSession>());
  slot_.provide<RememberedPlaces>(std::make_shared<RememberedPlaces>());
  provide_state_services(slot_, state);
  struct Case {
    const char* command;
    const char* body;
    const char* answer;
  };
  const Case cases[] = {
      {"tag_photos", R"({"ids":[1],"tag":"a","tag":"b"})",
       "invalid args `tag` for command `tag_photos`: duplicate field `tag`"},
      {"tag_photos", R"({"ids":[1],"ids":[2],"tag":"a"})",
       "invalid args `ids` for command `tag_photos`: duplicate field `ids`"},
      {"mosaic_draft", R"({"args":{"dpi":300,"dpi":200}})",
       "invalid args `args` for command `mosaic_draft`: duplicate field `dpi`"},
      {"find_prepare", R"({"plan":{"people":[],"places":[],"people":[1]}})",
       "invalid args `plan` for command `find_prepare`: duplicate field `people`"},
      {"export_estimate", R"({"ids":[1],"opts":{"a":{"b":1,"b":2}}})",
       "invalid args `opts` for command `export_estimate`: duplicate field `b`"},
      {"count_photos", R"({"kind":"video","kind":"photo"})",
       "invalid args `kind` for command `count_photos`: duplicate field `kind`"},
  };
  for (const auto& c : cases) {
    auto answer = call(*handler_, c.command, c.body).answer;
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.body;
    EXPECT_EQ(answer.json, nlohmann::json(c.answer).dump()) << c.command << " " << c.body;
  }
  // The same keys once each are read, and a key repeated only in different objects is no repeat.
  EXPECT_EQ(call(*handler_, "count_photos", R"({"kind":"video"})").answer.json, "0");
  EXPECT_EQ(call(*handler_, "photos_among", R"({"ids":[],"photosOnly":false,"limit":3,"x":{"ids":1}})").answer.json,
            "[]");
  EXPECT_EQ(call(*handler_, "user_tags").answer.json, "[]");
}

// A value of each shape that its reader takes: zero, an empty text, the first word, every field of
// a record. An array holds none, a record its fields in declared order.
nlohmann::json sample_value(const WireType& type);

nlohmann::json sample_fields(const WireType& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const WireField& field : record.fields) {
    if (field.inline_fields) object.update(sample_fields(*field.type));
    else object[std::string(field.key)] = sample_value(*field.type);
  }
  return object;
}

nlohmann::json sample_value(const WireType& type) {
  switch (type.kind) {
    case WireKind::Boolean: return false;
    case WireKind::Number: return 0;
    case WireKind::String: return "";
    case WireKind::Enum: return std::string(type.variants().front());
    case WireKind::Optional:
    case WireKind::Unknown:
    case WireKind::Void: return nullptr;
    case WireKind::Array: return nlohmann::json::array();
    case WireKind::Map: return nlohmann::json::object();
    case WireKind::Tuple: {
      nlohmann::json elements = nlohmann::json::array();
      for (const WireField& element : type.fields) elements.push_back(sample_value(*element.type));
      return elements;
    }
    case WireKind::Record: return sample_fields(type);
  }
  return nullptr;
}

// The record a field holds, itself or inside a std::optional; none for any other field.
const WireType* record_of(const WireType& type) {
  if (type.kind == WireKind::Record) return &type;
  if (type.kind == WireKind::Optional && type.element->kind == WireKind::Record) return type.element;
  return nullptr;
}

// The same values in an array, in the order the record declares its fields, leaving out the keys
// that only the object form has.
void add_positional(const WireType& record, const nlohmann::json& object, nlohmann::json& elements) {
  for (const WireField& field : record.fields) {
    if (field.inline_fields) add_positional(*field.type, object, elements);
    else if (!field.object_only) elements.push_back(object.at(std::string(field.key)));
  }
}
nlohmann::json positional(const WireType& record, const nlohmann::json& object) {
  nlohmann::json elements = nlohmann::json::array();
  add_positional(record, object, elements);
  return elements;
}

// A record may come as an array of its fields in declared order, read as the object with the same
// values: every record argument of every command, and every record inside one. One element more is
// refused in the reader's length sentence, so the array is read against the record's own fields.
TEST_F(DispatchTest, EveryRecordArgumentIsReadFromAnArrayOfItsFieldsInOrder) {
  set_up_state();
  slot_.provide<FindSession>(std::make_shared<FindSession>());
  slot_.provide<RememberedPlaces>(std::make_shared<RememberedPlaces>());
  slot_.provide<MailService>(std::make_shared<MailService>());
  std::vector<std::string> unreached;
  std::size_t records = 0;
  const auto check = [&](const std::string& command, const nlohmann::json& body, nlohmann::json& place,
                         const WireType& record, const std::string& key) {
    const nlohmann::json elements = positional(record, place);
    place = elements;
    const CommandAnswer read = call(*handler_, command, body.dump()).answer;
    if (read.json.find("state not managed") != std::string::npos) {
      unreached.push_back(command + " " + key);
      return;
    }
    ++records;
    const std::string frame = "invalid args `" + key + "` for command `" + command + "`: ";
    EXPECT_EQ(read.json.find(frame), std::string::npos) << body.dump() << " " << read.json;
    place.push_back(nullptr);
    const CommandAnswer longer = call(*handler_, command, body.dump()).answer;
    EXPECT_EQ(longer.status, 400) << body.dump();
    EXPECT_EQ(longer.json, nlohmann::json(frame + "invalid length " + std::to_string(place.size()) +
                                          ", expected fewer elements in array")
                               .dump())
        << body.dump();
  };
  for (const CatalogueEntry& entry : command_catalogue()) {
    if (!entry.wire) continue;
    const std::string command(entry.name);
    const nlohmann::json sample = sample_fields(*entry.wire.arguments);
    for (const WireField& field : entry.wire.arguments->fields) {
      const WireType* record = field.inline_fields ? nullptr : record_of(*field.type);
      if (record == nullptr) continue;
      const std::string key(field.key);
      nlohmann::json body = sample;
      body[key] = sample_fields(*record);
      check(command, body, body[key], *record, key);
      for (const WireField& inner : record->fields) {
        const WireType* nested = inner.inline_fields ? nullptr : record_of(*inner.type);
        if (nested == nullptr) continue;
        body = sample;
        body[key][std::string(inner.key)] = sample_fields(*nested);
        check(command, body, body[key][std::string(inner.key)], *nested, key);
      }
    }
  }
  EXPECT_TRUE(unreached.empty()) << ::testing::PrintToString(unreached);
  EXPECT_GT(records, 25u);
}

// Records given as arrays of their fields in order, the length and type refusals of that form, a
// body that is no object, and words outside a command's set whose effect the command gives: one
// call after another on one library, each with the answer it must give.
TEST_F(DispatchTest, RecordArraysAndOtherWordsAnswerAsTheirCommandsSay) {
  set_up_state();
  slot_.provide<MailService>(std::make_shared<MailService>());
  const std::string box = "invalid args `bounds` for command `count_photos`: ";
  const std::string contact = "invalid args `contact` for command `save_contact`: ";
  const std::string account = "invalid args `account` for command `save_mail_account`: ";
  const std::string request = "invalid args `request` for command `send_email`: ";
  const std::string nulls8 = "null,null,null,null,null,null,null,null";
  const std::string no_filters =
      R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":null,"share":null,"find":false,"find_text":null})";
  struct Case {
    std::string command;
    std::string body;
    std::string answer;  // a JSON text; a refusal is the sentence as a JSON string
  };
  const auto refused = [](const std::string& sentence) { return nlohmann::json(sentence).dump(); };
  const Case cases[] = {
      // Bounds: south, west, north, east.
      {"count_photos", R"({"bounds":[-90,-180,90,180]})", "0"},
      {"count_photos", R"({"bounds":{"south":-90,"west":-180,"north":90,"east":180}})", "0"},
      {"count_photos", R"({"bounds":[1,2,3]})",
       refused(box + "invalid length 3, expected struct Bounds with 4 elements")},
      {"count_photos", R"({"bounds":[1,2]})",
       refused(box + "invalid length 2, expected struct Bounds with 4 elements")},
      {"count_photos", R"({"bounds":[1,2,3,4,5]})",
       refused(box + "invalid length 5, expected fewer elements in array")},
      {"count_photos", R"({"bounds":[1,"2",3,4]})", refused(box + R"(invalid type: string "2", expected f64)")},
      {"count_photos", R"({"bounds":"box"})", refused(box + R"(invalid type: string "box", expected struct Bounds)")},
      // A body that is no object names no argument.
      {"list_photos", "[0,10]",
       refused("invalid args `offset` for command `list_photos`: command list_photos missing required key offset")},
      // DateRules: odd_years, before_year, file_when_none, file_when_odd; trailing ones take defaults.
      {"set_date_rules", R"({"rules":[[1904],null,true,false,1]})",
       refused(
           "invalid args `rules` for command `set_date_rules`: invalid length 5, expected fewer elements in array")},
      {"set_date_rules", R"({"rules":[[1904],null]})", "0"},
      {"get_date_rules", "{}", R"({"odd_years":[1904],"before_year":null,"file_when_none":true,"file_when_odd":true})"},
      // NewContact: id, name, nickname, email.
      {"save_contact", R"({"contact":[null,"Mum Smith","mum","m@x.y"]})",
       R"({"id":1,"nickname":"mum","name":"Mum Smith","email":"m@x.y"})"},
      {"save_contact", R"({"contact":{"id":null,"name":"Dad","nickname":"dad","email":"d@x.y"}})",
       R"({"id":2,"nickname":"dad","name":"Dad","email":"d@x.y"})"},
      {"save_contact", R"({"contact":[3,"mum","Mum"]})",
       refused(contact + "invalid length 3, expected struct NewContact with 4 elements")},
      {"save_contact", R"({"contact":[]})",
       refused(contact + "invalid length 0, expected struct NewContact with 4 elements")},
      // MailAccount: email, provider, security, host, port, limit_mb, display_name.
      {"save_mail_account", R"({"account":["a@b.c","other","ssl","h",465,10]})",
       refused(account + "invalid length 6, expected struct MailAccount with 7 elements")},
      {"save_mail_account", R"({"account":["a@b.c","other","ssl","h",465,10,null,1]})",
       refused(account + "invalid length 8, expected fewer elements in array")},
      {"save_mail_account", R"({"account":["a@b.c","other","tls","h",465,10,null]})",
       refused(account + "unknown variant `tls`, expected `starttls` or `ssl`")},
      // SendEmailRequest: indexes, the eight query keys, to (RecipientRef: contact_id, email), subject,
      // message, size.
      {"send_email", R"({"request":[[0],)" + nulls8 + R"(,[[1]],"s","m","small"]})",
       refused(request + "invalid length 1, expected struct RecipientRef with 2 elements")},
      {"send_email", R"({"request":[[0],)" + nulls8 + R"(,[],"s","m"]})",
       refused(request + "invalid length 12, expected struct SendEmailRequest with 13 elements")},
      {"send_email", R"({"request":[[0],)" + nulls8 + R"(,[],"s","m","small",null]})",
       refused(request + "invalid length 14, expected fewer elements in array")},
      {"send_email", R"({"request":[[0],)" + nulls8 + R"(,[[null,"a@b.co"]],"s","m","small"]})",
       refused("Set up your email account first.")},
      {"send_email",
       R"({"request":{"indexes":[0],"to":[{"contact_id":null,"email":"a@b.co"}],"subject":"s","message":"m",)"
       R"("size":"small"}})",
       refused("Set up your email account first.")},
      {"send_email", R"({"request":[[0],)" + nulls8 + R"(,[[1,null]],"s","m","large"]})",
       refused(request + "unknown variant `large`, expected one of `small`, `medium`, `original`")},
      // Recipe: v, turn, flip, crop (Crop: x, y, w, h), brightness, contrast, saturation, warmth,
      // tint, mono; every key may be left out.
      {"edit_set", R"({"id":1,"recipe":[1,2,false,[0,0.5,1,0.5]]})", "null"},
      {"edit_set", R"({"id":1,"recipe":[]})", "null"},
      {"edit_set", R"({"id":1,"recipe":[1,0,false,[0,0,1]]})",
       refused("invalid args `recipe` for command `edit_set`: invalid length 3, expected struct Crop with 4 elements")},
      {"edit_set", R"({"id":1,"recipe":[1,0,false,null,0,0,0,0,0,false,1]})",
       refused("invalid args `recipe` for command `edit_set`: invalid length 11, expected fewer elements in array")},
      // SaveChoice: dir, name, format, quality, today, tag, library, show.
      {"mosaic_save", R"({"choice":["/p","a","png",90,null,"",false,true]})",
       refused("Moxel has no mosaic folder to build in. Restart Moxel and try again.")},
      {"mosaic_save", R"({"choice":["/p","a","png",90,null,"",false]})",
       refused("invalid args `choice` for command `mosaic_save`: invalid length 7, expected struct SaveChoice with 8 "
               "elements")},
      // FrameArg: photo_id, x, y, w, h, focus_x, focus_y, zoom.
      {"save_collage",
       R"({"args":[297,210,300,"#fff",0,0,"#000",false,[[3,0,0,0.5,1,0.5,0.5]]],)"
       R"("choice":["/p","a","png",90,null,"",false,true]})",
       refused("invalid args `args` for command `save_collage`: invalid length 7, expected struct FrameArg with 8 "
               "elements")},
      // A missing-data or share kind that names no condition clears that filter as none does.
      {"set_missing_filter", R"({"kind":"location"})", "null"},
      {"active_filters", "{}",
       R"({"tag":null,"person":null,"camera":null,"utag":null,"missing":"location","share":null,"find":false,"find_text":null})"},
      {"set_missing_filter", R"({"kind":"Location"})", "null"},
      {"active_filters", "{}", no_filters},
      {"set_share_filter", R"({"kind":"anything"})", "null"},
      {"set_share_filter", R"({"kind":""})", "null"},
      {"active_filters", "{}", no_filters},
      {"set_share_filter", R"({"kind":7})",
       refused("invalid args `kind` for command `set_share_filter`: invalid type: integer `7`, expected a string")},
  };
  for (const Case& c : cases) {
    const CommandAnswer answer = call(*handler_, c.command, c.body).answer;
    EXPECT_EQ(answer.json, c.answer) << c.command << " " << c.body;
  }
}

TEST_F(DispatchTest, BrowsingFiltersAndStatusOnALibrary) {
  set_up_state();
  auto added = call(*handler_, "add_folder", R"({"path":")" + (dir_ / "pics").string() + R"("})").answer;
  ASSERT_EQ(added.status, 200) << added.json;
  EXPECT_NE(call(*handler_, "list_folders").answer.json.find("pics"), std::string::npos);
  EXPECT_EQ(call(*handler_, "count_photos").answer.json, "0");
  EXPECT_EQ(call(*handler_, "max_photo_id").answer.json, "0");
  EXPECT_EQ(call(*handler_, "list_photos", R"({"offset":-10,"limit":0})").answer.json, "[]");
  EXPECT_EQ(call(*handler_, "get_photo", R"({"id":5})").answer.json, "null");
  EXPECT_EQ(call(*handler_, "set_missing_filter", R"({"kind":"location"})").answer.json, "null");
  EXPECT_EQ(call(*handler_, "count_photos", R"({"search":true})").answer.json, "0");
  EXPECT_EQ(call(*handler_, "set_analysis_options", R"({"tags":true,"faces":"true"})").answer.status, 400);
  EXPECT_EQ(call(*handler_, "set_analysis_options", R"({"tags":true,"faces":false})").answer.json, "null");
  EXPECT_EQ(call(*handler_, "get_analysis_options").answer.json, R"({"tags":true,"faces":false})");
}

TEST_F(DispatchTest, AsynchronousCommandsAnswerFromThePool) {
  // Before set-up an asynchronous command answers later, with the state error, off this thread.
  auto [respond, future] = make_command_responder();
  EXPECT_TRUE(handler_->handle(CommandCall{"tag_photos", "{}", {}}, respond));
  EXPECT_EQ(call(*handler_, "is_debug_build").answer.json, debug_build() ? "true" : "false");
  EXPECT_NE(future.get().json.find("on command `tag_photos`"), std::string::npos);
}

// A body that ends abnormally still answers once, in its command's form: a sentence command
// with the database sentence, a text command with the text that names the task; later calls
// run normally.
TEST_F(DispatchTest, AnAsynchronousBodyThatThrowsAnswersInItsCommandsForm) {
  int calls = 0;
  std::map<std::string_view, CommandBody> replacements;
  replacements["tag_photos"] = [&calls](const CommandCall&, const Services&) -> CommandAnswer {
    if (++calls == 1) throw std::runtime_error("disk \"gone\"");
    return CommandAnswer::result("\"ok\"");
  };
  replacements["facet_counts"] = [](const CommandCall&, const Services&) -> CommandAnswer {
    throw std::runtime_error("boom");
  };
  replacements["date_summary"] = [](const CommandCall&, const Services&) -> CommandAnswer { throw 7; };
  auto handler = make_dispatch_handler(slot_, command_testing::catalogue_with_bodies(replacements), 2);
  ::testing::internal::CaptureStderr();
  const auto sentence = call(*handler, "tag_photos").answer;
  EXPECT_EQ(sentence.status, 400);
  EXPECT_EQ(sentence.json, "\"Moxel had a problem with its photo library data.\"");
  EXPECT_EQ(call(*handler, "tag_photos").answer.json, "\"ok\"");
  EXPECT_EQ(call(*handler, "facet_counts").answer.json, R"("task 3 panicked with message \"boom\"")");
  EXPECT_EQ(call(*handler, "date_summary").answer.json, R"("task 4 panicked")");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[dispatch] tag_photos"), std::string::npos) << logged;
}

// A synchronous body runs inside the event loop's callback: whatever it throws, its call is
// answered with the sentence of a failed body and the handler goes on answering.
TEST_F(DispatchTest, ASynchronousBodyThatThrowsAnswersTheFailureSentence) {
  struct ThrowCase {
    const char* what;
    std::function<void()> raise;
  };
  const ThrowCase throws[] = {
      {"std::runtime_error", [] { throw std::runtime_error("disk gone"); }},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }},
      {"an int", [] { throw 7; }},
  };
  for (const ThrowCase& c : throws) {
    std::map<std::string_view, CommandBody> replacements;
    replacements["is_debug_build"] = [&c](const CommandCall&, const Services&) -> CommandAnswer {
      c.raise();
      return CommandAnswer::result("\"not reached\"");
    };
    auto handler = make_dispatch_handler(slot_, command_testing::catalogue_with_bodies(replacements), 1);
    ::testing::internal::CaptureStderr();
    const Answer failed = call(*handler, "is_debug_build");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed.handled) << c.what;
    EXPECT_EQ(failed.answer.status, 400) << c.what;
    EXPECT_EQ(failed.answer.json, "\"Moxel had a problem with its photo library data.\"") << c.what;
    EXPECT_NE(logged.find("[dispatch] is_debug_build"), std::string::npos) << c.what << ": " << logged;
    EXPECT_EQ(call(*handler, "is_saver_mode").answer.json, "false") << c.what;
  }
}

// A service that never answers fills only its own pool: with every thread of it waiting, the
// commands of the other outside services and the local ones still answer.
TEST_F(DispatchTest, AServiceThatNeverAnswersHoldsUpNoOtherService) {
  const char* one_per_service[] = {"ask_moxel", "send_test_email", "onedrive_account", "place_for"};
  constexpr std::size_t kThreads = 2;
  for (const char* hung : one_per_service) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::map<std::string_view, CommandBody> replacements;
    for (const char* name : one_per_service)
      replacements[name] = [name, hung, opened](const CommandCall&, const Services&) {
        if (std::string_view(name) == hung) opened.wait();
        return CommandAnswer::result("\"" + std::string(name) + "\"");
      };
    auto handler = make_dispatch_handler(slot_, command_testing::catalogue_with_bodies(replacements), kThreads);
    std::vector<std::future<CommandAnswer>> waiting;
    // More calls than the pool has threads, as a user asking again and again would make.
    for (std::size_t i = 0; i < kThreads * 4 + 1; ++i) {
      auto [respond, future] = make_command_responder();
      ASSERT_TRUE(handler->handle(CommandCall{hung, "{}", {}}, respond));
      waiting.push_back(std::move(future));
    }
    for (const char* other : one_per_service) {
      if (std::string_view(other) == hung) continue;
      auto [respond, future] = make_command_responder();
      ASSERT_TRUE(handler->handle(CommandCall{other, "{}", {}}, respond));
      // A generous guard, so that a stalled pool fails the case instead of hanging the suite.
      const bool answered = future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      EXPECT_TRUE(answered) << other << " behind " << hung;
      if (answered) {
        EXPECT_EQ(future.get().json, "\"" + std::string(other) + "\"") << other << " behind " << hung;
      }
    }
    EXPECT_EQ(call(*handler, "is_debug_build").answer.json, debug_build() ? "true" : "false");
    gate.set_value();
    for (auto& answer : waiting) EXPECT_EQ(answer.get().json, "\"" + std::string(hung) + "\"") << hung;
  }
}

// The commands that word their own failures answer a body that ends abnormally with the text
// that names the task; the others with the library sentence.
TEST_F(DispatchTest, EachAsynchronousCommandEndsAbnormallyInItsOwnForm) {
  const char* texts[] = {"facet_counts",
                         "date_summary",
                         "set_date_rules",
                         "rename_person",
                         "move_faces",
                         "assign_group",
                         "confirm_person",
                         "split_group",
                         "new_person_from_faces",
                         "tidy_faces",
                         "folder_states",
                         "folder_relations",
                         "cloud_state",
                         "search_photos",
                         "load_progress",
                         "place_for",
                         "find_prepare",
                         "find_run",
                         "edit_save_copy",
                         "slideshow_photos",
                         "set_desktop_picture",
                         "set_lock_screen_picture",
                         "os_status",
                         "os_revert",
                         "onedrive_connect",
                         "onedrive_account",
                         "get_share_link",
                         "send_test_email",
                         "send_email",
                         "email_info",
                         "email_photos",
                         "email_onedrive_link",
                         "share_photos",
                         "copy_to_clipboard"};
  const char* sentences[] = {"tag_photos", "untag_photos", "tag_usage",      "undo",
                             "redo",       "list_bursts",  "export_estimate"};
  std::map<std::string_view, CommandBody> replacements;
  const auto fail = [](const CommandCall&, const Services&) -> CommandAnswer { throw std::runtime_error("x"); };
  for (const char* name : texts) replacements[name] = fail;
  for (const char* name : sentences) replacements[name] = fail;
  auto handler = make_dispatch_handler(slot_, command_testing::catalogue_with_bodies(replacements), 2);
  ::testing::internal::CaptureStderr();
  for (const char* name : texts) {
    const auto answer = call(*handler, name).answer;
    EXPECT_EQ(answer.json.rfind("\"task ", 0), 0u) << name << ": " << answer.json;
    EXPECT_NE(answer.json.find(" panicked with message \\\"x\\\""), std::string::npos) << name << ": " << answer.json;
  }
  for (const char* name : sentences)
    EXPECT_EQ(call(*handler, name).answer.json, "\"Moxel had a problem with its photo library data.\"") << name;
  ::testing::internal::GetCapturedStderr();
}

// Set-up answers: the network-rescan interval is a managed value of its own; adding a folder takes
// only an absolute path of an existing folder, stored canonical.
TEST_F(DispatchTest, NetworkRescanAndTheFolderPathsAddFolderTakes) {
  EXPECT_EQ(call(*handler_, "set_network_rescan", R"({"minutes":5})").answer.json,
            "\"state not managed for field `auto` on command `set_network_rescan`. You must call `.manage()` before "
            "using this command\"");
  set_up_state();
  // A state without the value, as in screen-saver mode, answers the same.
  EXPECT_NE(call(*handler_, "set_network_rescan", "{}").answer.json.find("field `auto`"), std::string::npos);
  auto state = std::make_shared<TestServices>(*state_);
  auto rescan = std::make_shared<NetworkRescanSetting>();
  Services slot;
  slot.provide<NetworkRescanSetting>(rescan);
  provide_state_services(slot, state);
  auto handler = make_dispatch_handler(slot);
  struct RescanCase {
    const char* body;
    const char* answer;
    std::optional<std::chrono::seconds> interval;
  };
  const RescanCase rescans[] = {
      {R"({"minutes":30})", "null", std::chrono::seconds(1800)},
      {R"({"minutes":0})", "null", std::nullopt},
      {R"({"minutes":15})", "null", std::chrono::seconds(900)},
      {R"({"minutes":null})", "null", std::nullopt},
      {R"({"minutes":15})", "null", std::chrono::seconds(900)},
      {"{}", "null", std::nullopt},
      {R"({"minutes":-1})", nullptr, std::nullopt},
  };
  for (const auto& c : rescans) {
    const auto a = call(*handler, "set_network_rescan", c.body).answer;
    if (c.answer) {
      EXPECT_EQ(a.json, c.answer) << c.body;
    } else {
      EXPECT_EQ(a.status, 400) << c.body;
      EXPECT_EQ(a.json.rfind("\"invalid args `minutes` for command `set_network_rescan`", 0), 0u) << a.json;
    }
    EXPECT_EQ(rescan->interval(), c.interval) << c.body;
  }

  std::filesystem::create_directories(dir_ / "real" / "inner");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
  { std::ofstream(dir_ / "a.jpg") << "x"; }
  std::filesystem::create_directories(dir_ / "data" / "inner");
  std::filesystem::create_directory_symlink(dir_ / "data", dir_ / "data-link");
  const std::string d = dir_.string();
  const std::string own =
      "That is Moxel's own data folder, where it keeps its thumbnails and settings, so it cannot be added as a "
      "library folder.";
  struct PathCase {
    std::string path;
    std::string answer;  // the error sentence, or the stored path
  };
  const PathCase paths[] = {
      {"", "Choose a folder to add to the library."},
      {"  ", "Choose a folder to add to the library."},
      {"pics", "Moxel needs the full path of the folder, starting with /, not \"pics\"."},
      {"./pics", "Moxel needs the full path of the folder, starting with /, not \"./pics\"."},
      {d + "/gone", "Moxel can't find " + d + "/gone. Check the folder's name and that its drive is connected."},
      {d + "/a.jpg", d + "/a.jpg is not a folder. Choose the folder that holds the photos."},
      {d + "/link/inner/../", "=" + d + "/real"},
      {d + "//real/inner/", "=" + d + "/real/inner"},
      // The program's own data folder and what lies in it are refused, however they are named; the
      // folder that holds them is taken.
      {d + "/data", own},
      {d + "/data-link/", own},
      {d + "/real/../data/inner",
       "That folder is inside Moxel's own data folder, " + d + "/data, so it cannot be added as a library folder."},
      {d, "=" + d},
  };
  for (const auto& c : paths) {
    const auto a = call(*handler, "add_folder", nlohmann::json({{"path", c.path}}).dump()).answer;
    if (c.answer.front() == '=') {
      ASSERT_EQ(a.status, 200) << c.path << " " << a.json;
      auto folder = index::folder_by_id(*state->library, std::stoll(a.json));
      ASSERT_TRUE(folder.ok() && *folder) << c.path;
      EXPECT_EQ((*folder)->path, c.answer.substr(1));
    } else {
      EXPECT_EQ(a.status, 400) << c.path;
      EXPECT_EQ(a.json, nlohmann::json(c.answer).dump()) << c.path;
    }
  }
  EXPECT_EQ(index::library_folder_paths(*state->library)->size(), 3u);
}

TEST(SaverModeTest, OnlyTheRunningSaverIsSaverMode) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"moxel", "/s"}, true},          {{"moxel", "-S"}, true},
      {{"moxel", "s"}, true},           {{"moxel", "/p", "1234"}, false},
      {{"moxel", "/c:99"}, false},      {{"moxel"}, false},
      {{"moxel", "--headless"}, false}, {{}, false},
  };
  for (const auto& [argv, saver] : cases) EXPECT_EQ(saver_mode_of(argv), saver) << (argv.size() > 1 ? argv[1] : "");
  EXPECT_FALSE(process_arguments().empty());
  EXPECT_FALSE(is_saver_mode());
}

TEST_F(DispatchTest, IsSaverModeAnswersBeforeSetUp) {
  EXPECT_EQ(call(*handler_, "is_saver_mode").answer.json, "false");
}

}  // namespace
}  // namespace moxel::app::dispatch

namespace moxel::app::dispatch {
namespace {

// Categories by their photo count, then taxonomy order; tags by count, then text; a tag outside
// the taxonomy left out; one photo's tags by score.
TEST_F(DispatchTest, AutomaticTagsListAndPhotoTags) {
  set_up_state();
  const auto& db = *provided<const LibraryService>(slot_)->library;
  const auto taxonomy = analysis::tag_taxonomy();
  ASSERT_GE(taxonomy.size(), 2u);
  const std::string first_a(taxonomy[0].tags[0]), first_b(taxonomy[0].tags[1]), second_a(taxonomy[1].tags[0]);
  ASSERT_TRUE(
      index::ConnectionGuard(db)->execute("INSERT INTO folders(path, kind) VALUES ('/pics', 'library')", {}).ok());
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(index::ConnectionGuard(db)
                    ->execute("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (1, ?1, 1, 1, 0)",
                              {"/pics/" + std::to_string(i) + ".jpg"})
                    .ok());
  using Tags = std::vector<std::pair<std::string, float>>;
  const Tags one{{second_a, 0.9f}, {first_b, 0.4f}, {"no such tag", 0.8f}};
  const Tags two{{second_a, 0.7f}};
  const Tags three{{first_a, 0.6f}};
  ASSERT_TRUE(index::replace_photo_tags(db, 1, "m", "t", one).ok());
  ASSERT_TRUE(index::replace_photo_tags(db, 2, "m", "t", two).ok());
  ASSERT_TRUE(index::replace_photo_tags(db, 3, "m", "t", three).ok());

  // Both categories have two photos, so taxonomy order decides; within the first, equal counts
  // come by tag text.
  const std::string a = first_a < first_b ? first_a : first_b, b = first_a < first_b ? first_b : first_a;
  const std::string cat0(taxonomy[0].name), cat1(taxonomy[1].name);
  auto entry = [](const std::string& tag, int count, const std::string& category, int photos) {
    return "{\"tag\":\"" + tag + "\",\"count\":" + std::to_string(count) + ",\"category\":\"" + category +
           "\",\"category_photos\":" + std::to_string(photos) + "}";
  };
  EXPECT_EQ(call(*handler_, "list_tags").answer.json,
            "[" + entry(a, 1, cat0, 2) + "," + entry(b, 1, cat0, 2) + "," + entry(second_a, 2, cat1, 2) + "]");

  auto tags = call(*handler_, "tags_for", R"({"photoId":1})").answer.json;
  EXPECT_LT(tags.find(second_a), tags.find("no such tag"));
  EXPECT_LT(tags.find("no such tag"), tags.find(first_b));
  EXPECT_EQ(call(*handler_, "tags_for").answer.status, 400);
}

}  // namespace
}  // namespace moxel::app::dispatch
