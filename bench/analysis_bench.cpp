// Text search over a million stored 512-component vectors, beside one plain pass that reads the
// same vectors from memory with as many threads: the memory-bandwidth floor of the search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "analysis/search_model.hpp"
#include "analysis/text_search.hpp"

namespace {

using moxel::analysis::EmbeddingList;

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kDimensions = 512;

// Holds every vector twice, in the list and in `flat`, whose 512,000,000 floats alone take about 2
// GB.
struct Library {
  EmbeddingList list{kDimensions};
  std::vector<float> flat;  // the same vectors, row after row, for the plain pass
  std::vector<float> query;
  Library() {
    // The fixed seed gives the same vectors on each run, so timings can be compared.
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    list.reserve(kRows);
    flat.resize(kRows * kDimensions);
    std::vector<float> row(kDimensions);
    for (std::size_t r = 0; r < kRows; ++r) {
      for (auto& v : row) v = normal(random);
      moxel::analysis::scale_to_unit_length(row);
      list.add(static_cast<std::int64_t>(r), row);
      std::copy(row.begin(), row.end(), flat.begin() + r * kDimensions);
    }
    // The query is a copy of row 0, so one stored vector matches it exactly.
    query = std::vector<float>(flat.begin(), flat.begin() + kDimensions);
  }
};

Library& library() {
  // Built on the first call and shared; both benchmarks call this before their loop, which keeps
  // the filling untimed.
  static Library instance;
  return instance;
}

void BM_text_search_rank(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto hits = moxel::analysis::rank_text_hits(lib.list, lib.query, 0.2f, 500);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_text_search_rank)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

void BM_plain_read_pass(benchmark::State& state) {
  auto& lib = library();
  // `hardware_concurrency` may return 0 when the count is unknown; the lower bound keeps the
  // division below valid.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
  for (auto _ : state) {
    std::vector<float> sums(threads);
    std::vector<std::thread> workers;
    const std::size_t per = (lib.flat.size() + threads - 1) / threads;
    for (std::size_t t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        // Rounding `per` up can overshoot the end: 48 threads get 10,666,667 floats each, 16 too
        // many, so the last range is cut short.
        const std::size_t first = std::min(lib.flat.size(), t * per), last = std::min(lib.flat.size(), first + per);
        // Eight separate sums let the compiler use vector instructions without reordering float
        // additions.
        float lanes[8] = {};
        for (std::size_t i = first; i + 8 <= last; i += 8)
          for (int k = 0; k < 8; ++k) lanes[k] += lib.flat[i + k];
        // Each thread writes only its own slot, so no lock is needed before the joins.
        for (float lane : lanes) sums[t] += lane;
      });
    for (auto& worker : workers) worker.join();
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(lib.flat.size() * sizeof(float)));
}
// Wall time is what counts here, as the main thread mostly waits in `join`.
BENCHMARK(BM_plain_read_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
