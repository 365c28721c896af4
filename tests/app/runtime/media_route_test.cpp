/*
 * Checks how a media request's path, query and Range header become a route call, and what the
 * ready-made replies hold. The first tests call the parsing and reply helpers directly. The
 * fixture's tests send whole requests through route_media_request to recording handlers, then
 * compare the recorded name and call with what was sent.
 */
#include "test_services.hpp"
#include "app/runtime/media_route.hpp"

#include <gtest/gtest.h>

#include <future>

namespace moxel::app {
namespace {

TEST(MediaRouterTest, ItemIds) {
  struct Case {
    // Slashes at either end are ignored, but an inner double slash leaves an empty second segment,
    // so "/grid//12" has no id. One sign is allowed, and a number one past the int64 range is
    // refused, not clamped.
    const char* path;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"/grid/12", 12},
      {"//grid/12//", 12},
      {"/grid//12", std::nullopt},
      {"/grid/+12", 12},
      {"/grid/-7", -7},
      {"/grid/-", std::nullopt},
      {"/grid/+", std::nullopt},
      {"/grid/+-3", std::nullopt},
      {"/grid/9223372036854775807", INT64_MAX},
      {"/grid/9223372036854775808", std::nullopt},
      {"/grid/-9223372036854775808", INT64_MIN},
      {"/grid/12/extra", 12},
      {"/grid/12a", std::nullopt},
      {"/grid/ 12", std::nullopt},
      {"/grid", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(parse_item_id(test.path), test.id) << test.path;
}

TEST(MediaRouterTest, RangeHeaderMustBePrintableAscii) {
  EXPECT_EQ(usable_range_header(std::string("bytes=0-99")), "bytes=0-99");
  // A tab passes although it is a control character; DEL and bytes above ASCII turn the whole
  // header into nullopt.
  EXPECT_EQ(usable_range_header(std::string("bytes=\t0-")), "bytes=\t0-");
  EXPECT_EQ(usable_range_header(std::string("bytes=0-\x7f")), std::nullopt);
  EXPECT_EQ(usable_range_header(std::string("bytes=\xc3\xa9")), std::nullopt);
  EXPECT_EQ(usable_range_header(std::nullopt), std::nullopt);
}

TEST(MediaRouterTest, PictureRepliesMayBeKeptButAreNotOpenToOtherOrigins) {
  MediaResponse jpeg = jpeg_response("bytes");
  EXPECT_EQ(jpeg.status, 200);
  EXPECT_EQ(jpeg.body, "bytes");
  // Exactly two headers: a third, such as one opening the reply to other origins, fails here.
  // ASSERT also stops the test before the indexing below.
  ASSERT_EQ(jpeg.headers.size(), 2u);
  EXPECT_EQ(jpeg.headers[0], (std::pair<std::string, std::string>{"Content-Type", "image/jpeg"}));
  EXPECT_EQ(jpeg.headers[1].second, "public, max-age=31536000, immutable");
  MediaResponse empty = empty_response(404);
  EXPECT_EQ(empty.status, 404);
  EXPECT_TRUE(empty.headers.empty() && empty.body.empty());
}

// GoogleTest builds a new fixture for each test, so a route or state set to null in one test is
// back in the next.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = [this](const char* name) {
      return [this, name](const RouteCall& call, const MediaResponder& respond) {
        last_route_ = name;
        last_call_ = call;
        respond(empty_response(200));
      };
    };
    routes_.tile = record("tile");
    routes_.face = record("face");
    routes_.edit = record("edit");
    routes_.video = record("video");
    routes_.poster = record("poster");
    routes_.mosaic = record("mosaic");
    routes_.thumbnail = record("thumbnail");
    state_ = std::make_shared<RouteServices>();
  }

  int route(MediaRequest request) {
    // Cleared first, so an empty name afterwards means no handler ran. last_call_ keeps its old
    // value.
    last_route_.clear();
    auto [responder, answer] = platform::make_media_responder();
    route_media_request(
        routes_, [this] { return state_; }, std::move(request), std::move(responder));
    return answer.get().status;
  }

  MediaRoutes routes_;
  std::shared_ptr<const RouteServices> state_;
  std::string last_route_;
  RouteCall last_call_;
};

TEST_F(RouterTest, FirstSegmentChoosesTheRoute) {
  struct Case {
    const char* path;
    const char* route;
  } cases[] = {
      {"/tile/3/4/5", "tile"},   {"/face/9", "face"},          {"/edit/9", "edit"},       {"/video/9", "video"},
      {"/poster/9", "poster"},   {"/mosaic/1/2/3", "mosaic"},  {"/grid/12", "thumbnail"}, {"/view/12", "thumbnail"},
      {"/GRID/12", "thumbnail"}, {"/Tile/1/2/3", "thumbnail"}, {"/", "thumbnail"},        {"", "thumbnail"},
      {"//tile//", "tile"},
  };
  // Matching is case-sensitive: "/Tile/1/2/3" falls to the thumbnail route, as does any unknown or
  // empty first segment.
  for (const auto& test : cases) {
    EXPECT_EQ(route({test.path, std::nullopt, {}}), 200) << test.path;
    EXPECT_EQ(last_route_, test.route) << test.path;
  }
}

TEST_F(RouterTest, RoutesGetTheirExtraInputOnly) {
  route({"/face/3", "s=128", {{"range", "bytes=0-"}}});
  EXPECT_EQ(last_call_.query, "s=128");
  EXPECT_EQ(last_call_.range, std::nullopt);
  EXPECT_EQ(last_call_.path, "/face/3");
  EXPECT_EQ(last_call_.state, state_);

  route({"/grid/3", "v=1-2", {}});
  EXPECT_EQ(last_call_.query, std::nullopt);

  route({"/video/3", "x=1", {{"range", "bytes=10-"}}});
  EXPECT_EQ(last_call_.range, "bytes=10-");
  EXPECT_EQ(last_call_.query, std::nullopt);
  // The call before left "bytes=10-" in last_call_, so nullopt shows the video handler ran again,
  // without the unusable header.
  route({"/video/3", std::nullopt, {{"range", "bytes=\x01"}}});
  EXPECT_EQ(last_call_.range, std::nullopt);
}

TEST_F(RouterTest, MissingRouteIs404AndNoStateYetIs503) {
  routes_.tile = nullptr;
  EXPECT_EQ(route({"/tile/1/2/3", std::nullopt, {}}), 404);
  state_ = nullptr;
  // The thumbnail handler is still set, so the 503 comes from the null state alone.
  EXPECT_EQ(route({"/grid/1", std::nullopt, {}}), 503);
  EXPECT_TRUE(last_route_.empty());
}

}  // namespace
}  // namespace moxel::app
