#include "geo/geo_fetcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/stalling_http_server.hpp"

namespace moxel::geo {
namespace {

// Each agent holds its requests to its own overall limit: a service that sends its headers and
// then nothing more fails the request as a network failure, and the server has not given up.
TEST(GeoFetcherStall, EachAgentEndsAStalledRequestAtItsLimit) {
  const auto fetcher = make_geo_agent({std::chrono::milliseconds(500), std::chrono::milliseconds(1000)});
  for (const bool patient : {false, true}) {
    SCOPED_TRACE(patient ? "fetch_long" : "fetch");
    test_support::StallingHttpServer server(test_support::HttpStall::BeforeBody);
    ASSERT_NE(server.port(), 0);
    const auto answer = patient ? fetcher->fetch_long(server.url()) : fetcher->fetch(server.url());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind(), GeoError::Kind::Network);
    EXPECT_FALSE(server.gave_up());
  }
}

}  // namespace
}  // namespace moxel::geo
