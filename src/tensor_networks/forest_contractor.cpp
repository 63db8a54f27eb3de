#include "tensor_networks/forest_contractor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#include "tensor_networks/tensor_network_simulator.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace TensorNetworks {

namespace {

const std::shared_ptr<TensorNode>& Lookup(const NodeMap& map, int64_t id) {
  const auto it = map.find(id);
  // Every link of a component stays inside it; a link leaving the working
  // copies means the engine's bookkeeping is broken.
  if (it == map.end()) throw std::logic_error("The tensor network links a node outside its component");
  return it->second;
}

// Every leg of the engine's networks has extent 2.
long double RankEntries(int64_t rank) { return std::ldexp(1.0L, static_cast<int>(rank)); }
long double RankBytes(int64_t rank) { return RankEntries(rank) * sizeof(std::complex<double>); }

// "rank 27 (134217728 entries, 2147483648 bytes)"
std::string DescribeRank(int64_t rank) {
  return "rank " + std::to_string(rank) + " (" + Vrel::AllocationError::FormatBytes(RankEntries(rank)) + " entries, " +
         Vrel::AllocationError::FormatBytes(RankBytes(rank)) + " bytes)";
}

std::string MemoryLimitClause() {
  const uint64_t limit = Utils::MemoryLimitBytes();
  return limit == 0 ? "" : "; the process can have " + Vrel::AllocationError::FormatBytes(limit) + " bytes";
}

}  // namespace

int64_t ForestContractor::PairCost(const TensorNode& a, const TensorNode& b) {
  int64_t cost = 0;
  for (int64_t n : a.neighbours) cost += (n != b.id);
  for (int64_t n : b.neighbours) cost += (n != a.id);
  return cost;
}

std::shared_ptr<ITensorContractor> ForestContractor::Clone() const { return std::make_shared<ForestContractor>(*this); }

int64_t ForestContractor::ContractPair(int64_t target, NodeMap& map, int64_t a, int64_t b, int64_t cost, bool compute) {
  const std::shared_ptr<TensorNode> node_a = Lookup(map, a);
  const std::shared_ptr<TensorNode> node_b = Lookup(map, b);
  const TensorNode& A = *node_a;
  const TensorNode& B = *node_b;

  Tensor::IndexPairs pairs;
  for (size_t i = 0; i < A.neighbours.size(); ++i)
    if (A.neighbours[i] == b) pairs.emplace_back(i, static_cast<size_t>(A.neighbour_legs[i]));
  max_tensor_rank_ = std::max(max_tensor_rank_, cost);
  work_ += std::ldexp(1.0, static_cast<int>(cost + static_cast<int64_t>(pairs.size())));

  auto merged = std::make_shared<TensorNode>();
  merged->id = a;
  if (compute) merged->tensor = std::make_shared<Tensor>(A.tensor->Contract(*B.tensor, pairs, multithreading_));

  // New legs: A's free legs then B's free legs, the index order of the
  // contraction result. The far end of each is told its new leg number.
  auto keep = [&](const TensorNode& from, int64_t other, bool from_b) {
    for (size_t i = 0; i < from.neighbours.size(); ++i) {
      const int64_t nb = from.neighbours[i];
      if (nb == other) continue;
      const int64_t leg = static_cast<int64_t>(merged->neighbours.size());
      merged->qubits.push_back(from.qubits[i]);
      merged->neighbours.push_back(nb);
      merged->neighbour_legs.push_back(from.neighbour_legs[i]);
      if (nb >= 0) {
        TensorNode& far = *Lookup(map, nb);
        const size_t far_leg = static_cast<size_t>(from.neighbour_legs[i]);
        if (from_b) far.neighbours[far_leg] = a;
        far.neighbour_legs[far_leg] = leg;
      }
    }
  };
  keep(A, b, false);
  keep(B, a, true);

  bool touches = A.touches_qubit || B.touches_qubit;
  for (int64_t q : A.qubits) touches |= (q == target);
  for (int64_t q : B.qubits) touches |= (q == target);
  merged->touches_qubit = touches;

  map.erase(b);
  map[a] = std::move(merged);
  return a;
}

NodeMap& ForestContractor::PrepareContraction(NodeMap& map, const TensorNetworkSimulator& engine, int64_t target,
                                              std::vector<int64_t>& ids,
                                              std::unordered_map<int64_t, int64_t>& positions, bool collect,
                                              bool merge) {
  max_tensor_rank_ = 0;
  work_ = 0.0;
  map.clear();
  const auto& nodes = engine.GetNodes();
  if (collect) ids.reserve(nodes.size());

  const auto& members = engine.GetComponentMembers();
  const auto component = members.find(engine.GetComponent(target));
  if (component != members.end()) {
    const auto& s = component->second;
    for (const auto& node : nodes)
      if (node && node->tensor && !node->qubits.empty() && s.count(node->qubits[0])) map[node->id] = node->Clone();
  }

  if (merge) {
    // One walk in ascending id order (deterministic); a node met is taken in
    // its current form, and merged partners are gone from the map.
    std::vector<int64_t> order;
    order.reserve(map.size());
    for (const auto& entry : map) order.push_back(entry.first);
    std::sort(order.begin(), order.end());
    for (int64_t id : order) {
      const auto it = map.find(id);
      if (it == map.end()) continue;
      const TensorNode& x = *it->second;
      const size_t legs = x.neighbours.size();
      int64_t partner = -1;
      if (legs >= 1 && legs <= 2)
        partner = x.neighbours[0];
      else if (legs >= 3 && x.neighbours[0] >= 0 && x.neighbours[0] == x.neighbours[1])
        partner = x.neighbours[0];
      if (partner < 0) continue;
      ContractPair(target, map, id, partner, PairCost(x, *Lookup(map, partner)));
    }
  }

  for (const auto& [id, node] : map) {
    if (collect) {
      positions[id] = static_cast<int64_t>(ids.size());
      ids.push_back(id);
    }
    max_tensor_rank_ = std::max(max_tensor_rank_, static_cast<int64_t>(node->tensor->GetRank()));
  }
  return map;
}

double ForestContractor::Contract(const TensorNetworkSimulator& engine, int64_t target) {
  NodeMap map;
  std::vector<int64_t> ids;
  std::unordered_map<int64_t, int64_t> positions;
  PrepareContraction(map, engine, target, ids, positions, false, true);
  View view(map.begin(), map.end());
  const std::complex<double> factor = Reduce(map, view, target, 4, true);
  if (map.empty()) return factor.real();
  const Tensor& last = *map.begin()->second->tensor;
  if (!last.HasStorage()) return 0.0;
  return (factor * last.At(0)).real();
}

std::shared_ptr<TensorNode> ForestContractor::ContractOpen(const TensorNetworkSimulator& engine, int64_t target,
                                                           int64_t max_rank, double max_work) {
  NodeMap map;
  std::vector<int64_t> ids;
  std::unordered_map<int64_t, int64_t> positions;
  PrepareContraction(map, engine, target, ids, positions, false, true);
  if (max_tensor_rank_ > max_rank) return nullptr;
  {
    // The greedy order depends on the structure alone: follow it on copies
    // of the records for the largest rank before building anything.
    NodeMap plan;
    for (const auto& [id, node] : map) plan[id] = node->Clone();
    View plan_view(plan.begin(), plan.end());
    stop_rank_ = max_rank;
    stop_work_ = max_work;
    try {
      Reduce(plan, plan_view, target, 4, false);
    } catch (...) {
      stop_rank_ = std::numeric_limits<int64_t>::max();
      stop_work_ = std::numeric_limits<double>::infinity();
      throw;
    }
    stop_rank_ = std::numeric_limits<int64_t>::max();
    stop_work_ = std::numeric_limits<double>::infinity();
    if (max_tensor_rank_ > max_rank || work_ > max_work) return nullptr;
  }
  View view(map.begin(), map.end());
  const std::complex<double> factor = Reduce(map, view, target, 4, true);
  if (map.empty()) {
    // Everything closed: a scalar of no legs.
    auto scalar = std::make_shared<TensorNode>();
    scalar->id = target;
    scalar->tensor = std::make_shared<Tensor>(std::vector<size_t>{1});
    scalar->tensor->At(0) = factor;
    return scalar;
  }
  std::shared_ptr<TensorNode> last = map.begin()->second;
  if (factor != std::complex<double>(1.0)) {
    auto scaled = std::make_shared<Tensor>(*last->tensor);
    for (int64_t i = 0; i < scaled->GetSize(); ++i) scaled->At(static_cast<size_t>(i)) *= factor;
    last->tensor = std::move(scaled);
  }
  return last;
}

std::complex<double> ForestContractor::Reduce(NodeMap& map, View& view, int64_t target, int64_t threshold,
                                              bool compute) {
  // Closed pieces found on the way multiply the result.
  std::complex<double> factor = 1.0;
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  bool planned = false;

  Utils::InterruptCheck interrupt;
  while (map.size() > 1) {
    interrupt();
    // A look-ahead for ContractOpen ends as soon as it is over its bounds.
    if (!compute && (max_tensor_rank_ > stop_rank_ || work_ > stop_work_)) break;
    bool found = false;
    int64_t best_t = 0, best_u = 0, best_cost = 0, best_secondary = 0;
    int64_t smallest_above = kNone;
    for (auto it = view.rbegin(); it != view.rend(); ++it) {
      const TensorNode& t = *it->second;
      for (size_t leg = 0; leg < t.neighbours.size(); ++leg) {
        const int64_t u = t.neighbours[leg];
        // Each pair is considered once, from its larger id (visited first).
        if (u < 0 || u >= t.id) continue;
        const TensorNode& un = *Lookup(map, u);
        const int64_t c = PairCost(t, un);
        if (c <= threshold) {
          // A node's tensor has one index per leg.
          const int64_t s = c - static_cast<int64_t>((t.neighbours.size() + un.neighbours.size()) / 2);
          if (!found || c < best_cost || (c == best_cost && s < best_secondary)) {
            found = true;
            best_t = t.id;
            best_u = u;
            best_cost = c;
            best_secondary = s;
          }
        } else if (!found) {
          smallest_above = std::min(smallest_above, c);
        }
      }
    }

    if (found) {
      if (compute && !planned && RankBytes(best_cost) >= Tensor::kCheckedBytes) {
        // The first large tensor: look ahead once whether the largest one
        // this contraction needs can be held at all, before building any.
        planned = true;
        CheckLargestFits(map, view, target, threshold);
      }
      int64_t a = 0;
      try {
        a = ContractPair(target, map, best_t, best_u, best_cost, compute);
      } catch (const std::bad_alloc&) {
        if (!compute) throw;
        ThrowBeyondMemory(map, view, target, threshold, best_cost);
      } catch (const std::length_error&) {
        // Beyond the largest element count a tensor may have.
        if (!compute) throw;
        ThrowBeyondMemory(map, view, target, threshold, best_cost);
      }
      view[a] = map[a];
      view.erase(best_u);
      if (best_cost == 0 && map.size() > 1) {
        // A closed piece: its value is a factor of the network's value.
        if (compute) factor *= map[a]->tensor->At(0);
        map.erase(a);
        view.erase(a);
      }
      continue;
    }
    if (smallest_above == kNone) {
      // No connected pair is left. Leg-less scalars are closed pieces of
      // their own; anything with an open leg cannot become a number.
      for (const auto& entry : map)
        if (!entry.second->neighbours.empty())
          throw std::runtime_error("The tensor network has open legs but no pair of tensors left to contract");
      if (compute)
        for (const auto& entry : map) factor *= entry.second->tensor->At(0);
      map.clear();
      break;
    }
    threshold = std::max(threshold, smallest_above);
  }

  return factor;
}

void ForestContractor::ThrowBeyondMemory(NodeMap& map, View& view, int64_t target, int64_t threshold,
                                         int64_t failed_rank) {
  // The working copies are no longer needed: follow the rest of the
  // contraction on them without tensors, which raises the max tensor rank
  // to the largest tensor the contraction would need.
  Reduce(map, view, target, threshold, false);
  const int64_t largest = std::max(max_tensor_rank_, failed_rank);
  std::string message = "Not enough memory to contract the tensor network: ";
  if (largest == failed_rank)
    message += "it needs a tensor of " + DescribeRank(largest);
  else
    message += "its largest tensor has " + DescribeRank(largest) + ", and already a tensor of " +
               DescribeRank(failed_rank) + " could not be held";
  throw Vrel::AllocationError(message + MemoryLimitClause());
}

void ForestContractor::CheckLargestFits(const NodeMap& map, const View& view, int64_t target, int64_t threshold) {
  // The rest of the contraction on copies of the node records (the links
  // are rewritten on the way; tensors are neither read nor built).
  NodeMap plan;
  for (const auto& [id, node] : map) plan[id] = node->Clone();
  View plan_view;
  for (const auto& entry : view) plan_view[entry.first] = plan.at(entry.first);
  const int64_t before = max_tensor_rank_;
  Reduce(plan, plan_view, target, threshold, false);
  const int64_t largest = max_tensor_rank_;
  max_tensor_rank_ = before;

  const bool beyond_memory = RankBytes(largest) > static_cast<long double>(Utils::MemoryHeadroomBytes());
  const bool too_many = RankEntries(largest) > static_cast<long double>(Tensor::kMaxElements);
  if (!beyond_memory && !too_many) return;
  max_tensor_rank_ = largest;
  std::string message =
      "Not enough memory to contract the tensor network: it needs a tensor of " + DescribeRank(largest);
  if (!beyond_memory) message += ", beyond the " + std::to_string(Tensor::kMaxElements) + " entries a tensor may have";
  throw Vrel::AllocationError(message + MemoryLimitClause());
}

}  // namespace TensorNetworks
