/*
 * Sends the GET requests of the geo services through two HTTP clients whose limits differ only in
 * total time. Both fetch methods run through one helper, which turns transport failures and
 * statuses of 400 or above into network errors and otherwise moves the body out to the caller.
 */
#include "geo/geo_fetcher.hpp"

#include <chrono>

#include "core/http_client.hpp"
#include "core/outside_failures.hpp"

namespace moxel::geo {

namespace {

constexpr std::size_t kAnswerCap = 8'388'608;

core::HttpLimits agent_limits(std::chrono::milliseconds total) {
  core::HttpLimits limits;
  limits.total = total;
  limits.max_body = kAnswerCap;
  limits.max_redirects = 5;
  return limits;
}

GeoResult<std::string> get_bytes(const core::HttpClient& agent, const std::string& url) {
  auto answer = agent.get(url);
  if (!answer.ok()) return GeoError::network(answer.error().detail());
  // An exchange that completed can still be a refusal; without this test a 404 page would reach
  // the callers as a body.
  if (answer->status >= 400)
    return GeoError::network(core::outside_failure_reason(core::OutsideFailure::HttpStatus, answer->status));
  return std::move(answer->body);
}

class WebGeoFetcher final : public GeoFetcher {
 public:
  explicit WebGeoFetcher(GeoAgentLimits limits)
      : quick_agent_(kGeoUserAgent, agent_limits(limits.quick)),
        patient_agent_(kGeoUserAgent, agent_limits(limits.patient)) {}
  GeoResult<std::string> fetch(const std::string& url) override { return get_bytes(quick_agent_, url); }
  GeoResult<std::string> fetch_long(const std::string& url) override { return get_bytes(patient_agent_, url); }

 private:
  core::HttpClient quick_agent_;
  core::HttpClient patient_agent_;
};

}  // namespace

std::shared_ptr<GeoFetcher> make_geo_agent(GeoAgentLimits limits) { return std::make_shared<WebGeoFetcher>(limits); }

}  // namespace moxel::geo
