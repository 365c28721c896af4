// Agglomerative clustering of face embeddings (average linkage) and an ordering of faces built on
// it. Pure computations: they answer with positions into the list they are given.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "index/people/face_vectors.hpp"

namespace moxel::index {

// Positions into the clustered list.
using FaceCluster = std::vector<std::size_t>;

// Average-linkage clusters whose merges happened at a mean similarity of at least `threshold`.
// Above max(cap, 2) faces they are first pre-grouped greedily so that the similarity matrix stays
// near cap × cap entries. Clusters come in ascending order of their first group.
std::vector<FaceCluster> cluster_faces(std::span<const FaceVector> embeddings, float threshold, std::size_t cap);
std::vector<FaceCluster> cluster_faces(std::span<const FaceEmbedding> embeddings, float threshold, std::size_t cap);

// Every position once: the clusters of `cluster_faces`, biggest first (ties: the one holding the
// lower position), each walked from its most central face to successively most similar ones.
std::vector<std::size_t> order_faces_by_cluster(std::span<const FaceVector> embeddings, float threshold,
                                                std::size_t cap);
std::vector<std::size_t> order_faces_by_cluster(std::span<const FaceEmbedding> embeddings, float threshold,
                                                std::size_t cap);

#ifdef MOXEL_TEST_SEAMS
// The bytes of the similarity matrix of this thread's last clustering.
std::size_t last_similarity_matrix_bytes();
#endif

}  // namespace moxel::index
