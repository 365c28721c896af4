// A GeoFetcher that answers from a table of URL prefixes and records every URL it was asked for.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "geo/geo_fetcher.hpp"

namespace moxel::geo::testing {

class FakeFetcher final : public GeoFetcher {
 public:
  struct Answer {
    std::string prefix;
    GeoResult<std::string> body;
  };

  void answer(std::string prefix, GeoResult<std::string> body) {
    std::lock_guard lock(mutex_);
    answers_.insert(answers_.begin(), Answer{std::move(prefix), std::move(body)});
  }
  // Runs before each answer (to make a request take time, for instance).
  void on_request(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }

  GeoResult<std::string> fetch(const std::string& url) override { return take(url, false); }
  GeoResult<std::string> fetch_long(const std::string& url) override { return take(url, true); }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<bool> long_flags() const {
    std::lock_guard lock(mutex_);
    return long_;
  }
  std::size_t count_containing(const std::string& part) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& u : urls_) n += u.find(part) != std::string::npos;
    return n;
  }

 private:
  GeoResult<std::string> take(const std::string& url, bool is_long) {
    if (hook_) hook_(url);
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    long_.push_back(is_long);
    for (const auto& a : answers_)
      if (url.rfind(a.prefix, 0) == 0) return a.body;
    return GeoError::network("HTTP status 404");
  }

  mutable std::mutex mutex_;  // guards answers_, urls_ and long_
  std::vector<Answer> answers_;
  std::vector<std::string> urls_;
  std::vector<bool> long_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace moxel::geo::testing
