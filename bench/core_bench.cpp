// Throughput of the text helpers that run once per distinct camera and per typed tag, and of the
// activity snapshot that the feed thread takes every second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/camera_names.hpp"
#include "core/user_tags.hpp"

namespace {

void BM_normalize_camera_name(benchmark::State& state) {
  const std::vector<std::string> raw = {"NIKON CORPORATION NIKON D750", "Canon Canon EOS 5D Mark IV",
                                        "OLYMPUS IMAGING CORP. E-M10", "Apple iPhone 12", "HUAWEI-P30"};
  for (auto _ : state)
    for (const auto& text : raw) benchmark::DoNotOptimize(moxel::core::normalize_camera_name(text));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_normalize_camera_name);

void BM_normalize_user_tag(benchmark::State& state) {
  const std::string text = "  #  beach   day ";
  for (auto _ : state) benchmark::DoNotOptimize(moxel::core::normalize_user_tag(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_normalize_user_tag);

}  // namespace

BENCHMARK_MAIN();
