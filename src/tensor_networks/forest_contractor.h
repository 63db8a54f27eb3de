#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "tensor_networks/tensor_contractor.h"

namespace TensorNetworks {

/// Greedy contraction of one component.
///
/// The component's nodes are copied (tensors shared), every node of at most
/// two legs is merged into the node on its leg 0, and so is every node whose
/// legs 0 and 1 come from one node. Then, pass by pass, the connected pair
/// whose merged node has the fewest legs is contracted (ties: the smaller
/// result relative to its inputs, then the pair met first from the larger
/// id), as long as that cost is at most a threshold that starts at 4 and is
/// raised only to the smallest cost available when no pair stays under it.
///
/// A closed piece that contracts to a scalar before the end multiplies the
/// result; leg-less scalars left over are multiplied in the same way. A
/// network of two or more nodes with no connected pair and some open leg
/// cannot be reduced to a number and throws std::runtime_error.
///
/// Beyond memory: when the contraction first comes to a pair whose tensor
/// needs Tensor::kCheckedBytes or more, the rest of it is followed on the
/// structure alone (no tensor is built) to find the largest tensor it needs;
/// when that one cannot be held (Utils::MemoryHeadroomBytes,
/// Tensor::kMaxElements), Contract throws Vrel::AllocationError (a
/// std::bad_alloc) before building it, naming its rank, entries and bytes and
/// the memory the process can have. A pair that fails all the same (refused
/// by the tensor's own check, or a failed allocation) throws the same kind of
/// error, naming the largest tensor and the one that failed. After either,
/// GetMaxTensorRank reports the largest rank. Every leg of the engine's
/// networks has extent 2, so a tensor of rank r has 2^r entries.
class ForestContractor : public BaseContractor {
 public:
  ForestContractor() = default;

  NodeMap& PrepareContraction(NodeMap& map, const TensorNetworkSimulator& engine, int64_t target,
                              std::vector<int64_t>& ids, std::unordered_map<int64_t, int64_t>& positions, bool collect,
                              bool merge) override;
  double Contract(const TensorNetworkSimulator& engine, int64_t target) override;
  /// The same greedy order as Contract; the largest rank is first found on
  /// the structure alone.
  std::shared_ptr<TensorNode> ContractOpen(const TensorNetworkSimulator& engine, int64_t target, int64_t max_rank,
                                           double max_work) override;
  int64_t GetMaxTensorRank() const override { return max_tensor_rank_; }
  void SetMultithreading(bool enable) override { multithreading_ = enable; }
  bool GetMultithreading() const override { return multithreading_; }
  std::shared_ptr<ITensorContractor> Clone() const override;

  /// Legs of A not leading to B plus legs of B not leading to A: the leg
  /// count of their merged node.
  static int64_t PairCost(const TensorNode& a, const TensorNode& b);

 private:
  using View = std::map<int64_t, std::shared_ptr<TensorNode>>;

  /// Merges map[b] into map[a]: the new node keeps id a, its legs are A's
  /// other legs then B's other legs, and the far ends are relinked. Returns a.
  /// Without `compute` only the links are merged and the new node has no
  /// tensor. The map is unchanged when the contraction of the tensors throws.
  int64_t ContractPair(int64_t target, NodeMap& map, int64_t a, int64_t b, int64_t cost, bool compute = true);
  /// The search passes from `threshold` on, until one node is left (or none,
  /// when only closed pieces were left). With `compute`, returns the product
  /// of the closed pieces met on the way; without it, follows the structure
  /// only (for the largest rank the contraction needs).
  std::complex<double> Reduce(NodeMap& map, View& view, int64_t target, int64_t threshold, bool compute);
  /// Follows the rest of the contraction on copies of the node records and
  /// throws Vrel::AllocationError when its largest tensor is beyond the
  /// memory the process may still allocate or beyond Tensor::kMaxElements.
  void CheckLargestFits(const NodeMap& map, const View& view, int64_t target, int64_t threshold);
  /// After the pair of rank `failed_rank` could not be built: follows the
  /// rest of the contraction on the working copies (which it uses up) for the
  /// largest rank it needs and throws the Vrel::AllocationError that names it.
  [[noreturn]] void ThrowBeyondMemory(NodeMap& map, View& view, int64_t target, int64_t threshold, int64_t failed_rank);

  int64_t max_tensor_rank_ = 0;
  // Multiply-adds of the pair products since the last PrepareContraction.
  double work_ = 0.0;
  // Bounds at which a look-ahead without tensors stops (ContractOpen only).
  int64_t stop_rank_ = std::numeric_limits<int64_t>::max();
  double stop_work_ = std::numeric_limits<double>::infinity();
  bool multithreading_ = true;
};

}  // namespace TensorNetworks
