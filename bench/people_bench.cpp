// Face clustering at library scale: 20,000 face vectors of 128 floats in 500 tight groups, clustered
// the way the grouping of unconfirmed faces does it (cap 6000, cut 0.45), against the floor of
// average linkage measured in the same run: one pass that computes every pairwise similarity once.
//
// Two more figures, each in a child process so that its memory does not mix with the others: the
// plain n × n similarity matrix stored in full, and the clustering of the same vectors with no
// pre-grouping at all (a 20,000 × 20,000 matrix, 1.6 GB), the agglomeration itself against those
// floors. `--no-full-matrix` skips both. Other arguments (such as those bench/run passes to every
// benchmark) are ignored.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_support.hpp"
#include "index/people/face_clustering.hpp"
#include "index/people/face_vectors.hpp"

namespace {

using moxel::bench::seconds_since;
using moxel::index::FaceCluster;
using moxel::index::FaceEmbedding;

constexpr std::size_t kFaces = 20000;
constexpr std::size_t kGroups = 500;
constexpr std::size_t kLength = 128;
constexpr std::size_t kCap = 6000;
constexpr float kCut = 0.45f;

struct Faces {
  std::vector<FaceEmbedding> embeddings;
  std::vector<std::size_t> group_of;
};

// Random unit centres (nearly orthogonal in 128 dimensions); each face is its centre plus a little
// noise, scaled to unit length, so faces of one group are about 0.98 alike. Faces come shuffled.
Faces make_faces() {
  std::mt19937 random(12345);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<FaceEmbedding> centres(kGroups, FaceEmbedding(kLength));
  for (auto& centre : centres) {
    for (float& x : centre) x = normal(random);
    moxel::index::scale_to_unit_length(centre);
  }
  const float noise = 0.15f / std::sqrt(static_cast<float>(kLength));
  Faces faces;
  std::vector<std::size_t> order(kFaces);
  for (std::size_t i = 0; i < kFaces; ++i) order[i] = i % kGroups;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t group : order) {
    FaceEmbedding face = centres[group];
    for (float& x : face) x += noise * normal(random);
    moxel::index::scale_to_unit_length(face);
    faces.embeddings.push_back(std::move(face));
    faces.group_of.push_back(group);
  }
  return faces;
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every pairwise similarity once, four rows at a time with the same packed arithmetic the
// clustering uses; the row maxima are summed so that the work cannot be dropped.
double similarity_pass_seconds(const std::vector<FaceEmbedding>& embeddings, double& checksum) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = embeddings.size();
  moxel::index::PackedEmbeddings packed(kLength);
  for (const auto& e : embeddings) packed.push_back(e);
  std::array<std::vector<float>, 4> rows;
  for (auto& row : rows) row.resize(n);
  checksum = 0.0;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    packed.similarities({embeddings[i], embeddings[i + 1], embeddings[i + 2], embeddings[i + 3]}, i + 1,
                        {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()});
    for (std::size_t r = 0; r < 4 && i + r + 1 < n; ++r)
      checksum += *std::max_element(rows[r].begin() + static_cast<std::ptrdiff_t>(r),
                                    rows[r].begin() + static_cast<std::ptrdiff_t>(n - i - 1));
  }
  return seconds_since(start);
}

// The plain similarity matrix of average linkage without pre-grouping: every row against every
// column, stored in a fresh n × n matrix (1.6 GB), so it pays for that memory as the clustering does.
double matrix_pass_seconds(const std::vector<FaceEmbedding>& embeddings, double& checksum) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = embeddings.size();
  moxel::index::PackedEmbeddings packed(kLength);
  for (const auto& e : embeddings) packed.push_back(e);
  std::unique_ptr<float[]> matrix(new float[n * n]);
  for (std::size_t i = 0; i + 4 <= n; i += 4)
    packed.similarities({embeddings[i], embeddings[i + 1], embeddings[i + 2], embeddings[i + 3]}, 0,
                        {&matrix[i * n], &matrix[(i + 1) * n], &matrix[(i + 2) * n], &matrix[(i + 3) * n]});
  checksum = 0.0;
  for (std::size_t i = 0; i < n; i += 97) checksum += matrix[i * n + (i * 31) % n];
  return seconds_since(start);
}

// True when the clusters are exactly the made groups.
bool clusters_match_groups(const std::vector<FaceCluster>& clusters, const Faces& faces) {
  if (clusters.size() != kGroups) return false;
  std::vector<bool> seen(kGroups, false);
  for (const FaceCluster& cluster : clusters) {
    const std::size_t group = faces.group_of[cluster.front()];
    if (seen[group]) return false;
    seen[group] = true;
    for (std::size_t p : cluster)
      if (faces.group_of[p] != group) return false;
    if (cluster.size() != kFaces / kGroups) return false;
  }
  return true;
}

void report_clustering(const char* label, const Faces& faces, std::size_t cap, double floor_seconds,
                       double matrix_seconds = 0.0) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FaceCluster> clusters = moxel::index::cluster_faces(faces.embeddings, kCut, cap);
  const double seconds = seconds_since(start);
  std::printf("%-34s %8.3f s  peak %7.1f MB  %.3f x the pass  %zu clusters%s\n", label, seconds, peak_megabytes(),
              seconds / floor_seconds, clusters.size(),
              clusters_match_groups(clusters, faces) ? ", the made groups" : ", NOT the made groups");
  if (matrix_seconds > 0.0) std::printf("%-34s %8.3f x the full matrix pass\n", "", seconds / matrix_seconds);
}

// Runs `work` in a child process so that its memory is counted apart from the parent's.
template <class Work>
void in_child(Work work) {
  moxel::bench::run_in_child([&] {
    work();
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool full_matrix = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-full-matrix") == 0) full_matrix = false;

  const Faces faces = make_faces();
  std::printf("%zu faces of %zu floats in %zu groups\n", kFaces, kLength, kGroups);
  double checksum = 0.0;
  const double pass_seconds = similarity_pass_seconds(faces.embeddings, checksum);
  std::printf("%-34s %8.3f s  peak %7.1f MB  (checksum %.3f)\n", "similarity pass (all pairs once)", pass_seconds,
              peak_megabytes(), checksum);
  report_clustering("cluster_faces, cap 6000", faces, kCap, pass_seconds);

  if (full_matrix) {
    // The first child hands its time to the second through a shared page.
    void* shared = mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    double* matrix_seconds = shared == MAP_FAILED ? nullptr : static_cast<double*>(shared);
    if (matrix_seconds != nullptr) *matrix_seconds = 0.0;
    in_child([&] {
      double matrix_checksum = 0.0;
      const double seconds = matrix_pass_seconds(faces.embeddings, matrix_checksum);
      if (matrix_seconds != nullptr) *matrix_seconds = seconds;
      std::printf("%-34s %8.3f s  peak %7.1f MB  %.3f x the pass  (checksum %.3f)\n", "full matrix pass (n x n stored)",
                  seconds, peak_megabytes(), seconds / pass_seconds, matrix_checksum);
    });
    in_child([&] {
      report_clustering("cluster_faces, no pre-grouping", faces, kFaces, pass_seconds,
                        matrix_seconds != nullptr ? *matrix_seconds : 0.0);
    });
  }
  return 0;
}
