#pragma once

// The contraction strategy of the tensor-network engine: how the closed
// network of one component is contracted down to a number.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace TensorNetworks {

class TensorNode;
class TensorNetworkSimulator;

/// Working copies of a component's nodes, by node id.
using NodeMap = std::unordered_map<int64_t, std::shared_ptr<TensorNode>>;

class ITensorContractor {
 public:
  /// Fills `map` with copies (sharing the tensors) of the nodes of the
  /// target qubit's component; with `merge`, folds the small nodes into their
  /// neighbours first; with `collect`, lists the ids left in `ids` and their
  /// positions there in `positions`. Returns `map`.
  virtual NodeMap& PrepareContraction(NodeMap& map, const TensorNetworkSimulator& engine, int64_t target,
                                      std::vector<int64_t>& ids, std::unordered_map<int64_t, int64_t>& positions,
                                      bool collect, bool merge) = 0;
  /// Contracts the closed network of the target qubit's component to a
  /// scalar and returns its real part. The engine's nodes are not changed.
  virtual double Contract(const TensorNetworkSimulator& engine, int64_t target) = 0;
  /// Contracts the target qubit's component, some of whose legs are left
  /// open, down to one node whose legs are those open legs (each naming its
  /// qubit) and returns it. Returns null, having built no tensor beyond the
  /// pre-merge, when the contraction would need a tensor of more than
  /// `max_rank` indices or more than `max_work` complex multiply-adds. The
  /// engine's nodes are not changed.
  virtual std::shared_ptr<TensorNode> ContractOpen(const TensorNetworkSimulator& engine, int64_t target,
                                                   int64_t max_rank, double max_work) = 0;
  /// Largest tensor rank met in the last contraction.
  virtual int64_t GetMaxTensorRank() const = 0;
  virtual void SetMultithreading(bool enable) = 0;
  virtual bool GetMultithreading() const = 0;
  virtual std::shared_ptr<ITensorContractor> Clone() const = 0;
  virtual ~ITensorContractor() = default;
};

class BaseContractor : public ITensorContractor {};

}  // namespace TensorNetworks
