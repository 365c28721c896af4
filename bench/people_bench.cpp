// Face clustering at library scale: 20,000 face vectors of 128 floats in 500 tight groups, clustered
// the way the grouping of unconfirmed faces does it (cap 6000, cut 0.45), against the floor of
// average linkage measured in the same run: one pass that computes every pairwise similarity once.
//
// A second figure, in a child process so that its memory does not mix with the first, clusters the
// same vectors with no pre-grouping at all (a 20,000 × 20,000 matrix, 1.6 GB) to show the
// agglomeration itself against the same floor. `--no-full-matrix` skips it. Other arguments (such
// as those bench/run passes to every benchmark) are ignored.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "index/people/face_clustering.hpp"
#include "index/people/face_vectors.hpp"

namespace {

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every pairwise similarity once, with the same packed arithmetic the clustering uses; the row
// maxima are summed so the work cannot be dropped.
double similarity_pass_seconds(const std::vector<FaceEmbedding>& embeddings, double& checksum) {
  const auto start = std::chrono::steady_clock::now();
  moxel::index::PackedEmbeddings packed(kLength);
  for (const auto& e : embeddings) packed.push_back(e);
  std::vector<float> row(embeddings.size());
  checksum = 0.0;
  for (std::size_t i = 0; i + 1 < embeddings.size(); ++i) {
    packed.similarities(embeddings[i], i + 1, row.data());
    checksum += *std::max_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(embeddings.size() - i - 1));
  }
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

void report_clustering(const char* label, const Faces& faces, std::size_t cap, double floor_seconds) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FaceCluster> clusters = moxel::index::cluster_faces(faces.embeddings, kCut, cap);
  const double seconds = seconds_since(start);
  std::printf("%-34s %8.3f s  peak %7.1f MB  %.3f x the pass  %zu clusters%s\n", label, seconds, peak_megabytes(),
              seconds / floor_seconds, clusters.size(),
              clusters_match_groups(clusters, faces) ? ", the made groups" : ", NOT the made groups");
}

}  // namespace

int main(int argc, char** argv) {
  bool full_matrix = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-full-matrix") == 0) full_matrix = false;

  const Faces faces = make_faces();
  std::printf("%zu faces of %zu floats in %zu groups\n", kFaces, kLength, kGroups);
  double checksum = 0.0;
  const double floor_seconds = similarity_pass_seconds(faces.embeddings, checksum);
  std::printf("%-34s %8.3f s  peak %7.1f MB  (checksum %.3f)\n", "similarity pass (all pairs once)", floor_seconds,
              peak_megabytes(), checksum);
  report_clustering("cluster_faces, cap 6000", faces, kCap, floor_seconds);
  std::fflush(stdout);

  if (full_matrix) {
    const pid_t child = fork();
    if (child == 0) {
      report_clustering("cluster_faces, no pre-grouping", faces, kFaces, floor_seconds);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
  return 0;
}
