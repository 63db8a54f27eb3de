#pragma once

#include <cstdint>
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
class ForestContractor : public BaseContractor {
 public:
  ForestContractor() = default;

  NodeMap& PrepareContraction(NodeMap& map, const TensorNetworkSimulator& engine, int64_t target,
                              std::vector<int64_t>& ids, std::unordered_map<int64_t, int64_t>& positions, bool collect,
                              bool merge) override;
  double Contract(const TensorNetworkSimulator& engine, int64_t target) override;
  int64_t GetMaxTensorRank() const override { return max_tensor_rank_; }
  void SetMultithreading(bool enable) override { multithreading_ = enable; }
  bool GetMultithreading() const override { return multithreading_; }
  std::shared_ptr<ITensorContractor> Clone() const override;

  /// Legs of A not leading to B plus legs of B not leading to A: the leg
  /// count of their merged node.
  static int64_t PairCost(const TensorNode& a, const TensorNode& b);

 private:
  /// Merges map[b] into map[a]: the new node keeps id a, its legs are A's
  /// other legs then B's other legs, and the far ends are relinked. Returns a.
  int64_t ContractPair(int64_t target, NodeMap& map, int64_t a, int64_t b, int64_t cost);

  int64_t max_tensor_rank_ = 0;
  bool multithreading_ = true;
};

}  // namespace TensorNetworks
