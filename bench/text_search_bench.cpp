// Text search over a million stored 512-component vectors, beside one plain pass that reads the
// same vectors from memory with as many threads: the memory-bandwidth floor of the search (goal:
// the search within 1.2 times the pass). The two alternate, one run of each per round, so that a
// busy machine weighs on both alike; each figure is the median of the rounds, with its coefficient
// of variation. Arguments: [rounds] (31 by default).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "analysis/search_model.hpp"
#include "analysis/text_search.hpp"
#include "bench_support.hpp"

namespace {

using moxel::analysis::EmbeddingList;
using moxel::bench::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 1'000'000;
constexpr std::size_t kDimensions = 512;

struct Library {
  EmbeddingList list{kDimensions};
  std::vector<float> flat;  // the same vectors, row after row, for the plain pass
  std::vector<float> query;
  Library() {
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
    query = std::vector<float>(flat.begin(), flat.begin() + kDimensions);
  }
};

float plain_read_pass(const std::vector<float>& flat, std::size_t threads) {
  std::vector<float> sums(threads);
  std::vector<std::thread> workers;
  const std::size_t per = (flat.size() + threads - 1) / threads;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      const std::size_t first = std::min(flat.size(), t * per), last = std::min(flat.size(), first + per);
      float lanes[8] = {};
      for (std::size_t i = first; i + 8 <= last; i += 8)
        for (int k = 0; k < 8; ++k) lanes[k] += flat[i + k];
      for (float lane : lanes) sums[t] += lane;
    });
  for (auto& worker : workers) worker.join();
  float total = 0;
  for (float s : sums) total += s;
  return total;
}

struct Summary {
  double median = 0;
  double cv = 0;  // standard deviation over the mean
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double variance = 0;
  for (double v : values) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(values.size());
  return {values[values.size() / 2], mean > 0 ? std::sqrt(variance) / mean : 0};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 31;
  const Library lib;
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 64);
  volatile float sink = 0;
  // One of each first, so that neither pays for the first touch of its pages.
  sink = sink + plain_read_pass(lib.flat, threads);
  sink = sink + static_cast<float>(moxel::analysis::rank_text_hits(lib.list, lib.query, 0.2f, 500).size());
  std::vector<double> searches, passes;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto hits = moxel::analysis::rank_text_hits(lib.list, lib.query, 0.2f, 500);
    searches.push_back(seconds_since(start) * 1000);
    sink = sink + static_cast<float>(hits.size());
    start = Clock::now();
    sink = sink + plain_read_pass(lib.flat, threads);
    passes.push_back(seconds_since(start) * 1000);
  }
  const Summary search = summarise(searches), pass = summarise(passes);
  std::printf(
      "text search, %zu x %zu vectors: %.1f ms median (CV %.0f %%); the memory read pass on %zu threads: "
      "%.1f ms median (CV %.0f %%); ratio %.2f (goal: at most 1.20), %d rounds\n",
      kRows, kDimensions, search.median, search.cv * 100, threads, pass.median, pass.cv * 100,
      search.median / pass.median, rounds);
  return 0;
}
