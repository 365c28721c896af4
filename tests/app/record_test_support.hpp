// Small helpers for the record tables: read a JSON text and give "ok" or the reader's error.
#pragma once
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace moxel::app::record_testing {

template <class T>
std::string read_outcome(std::string_view text) {
  auto result = core::read_json_text<T>(text);
  return result ? std::string("ok") : result.error().detail();
}

template <class T>
T read_ok(std::string_view text) {
  auto result = core::read_json_text<T>(text);
  EXPECT_TRUE(result.ok()) << text << ": " << (result ? "" : result.error().detail());
  return result ? std::move(result).value() : T{};
}

struct ReadCase {
  const char* json;
  const char* outcome;  // "ok" or the exact error text
};

template <class T>
void expect_reads(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(read_outcome<T>(c.json), c.outcome) << c.json;
}

}  // namespace moxel::app::record_testing
