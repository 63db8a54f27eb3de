/*
 * Builds and evaluates a closed tensor network of a quantum state. Each qubit has a ket line and a
 * conjugated bra line, both starting at a node in state 0. Gates, operators and projectors are
 * attached at line ends kept in the ket/bra end node and end leg vectors. Two-qubit gates merge
 * the qubits' components (component_ and members_), and each component is contracted separately by
 * the contractor, with the results multiplied. Evaluations that add nodes undo them afterwards:
 * GetQubitProbability pops its projector, and MarkState/RollbackToMark bracket larger additions.
 * SaveState/RestoreState keep a copy of the node records for repeated restarts, and Measure draws
 * from rng_ and applies a renormalised projector.
 */
#include "tensor_networks/tensor_network_simulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "utils/entropy.h"
#include "utils/random.h"

namespace TensorNetworks {

namespace {

constexpr const char* kTooManyQubits =
    "The gate has more than 2 qubits. Decompose gates on a higher number of qubits in gates on 1 and 2 qubits only.";

// The extents of the fixed tensors, built once.
const std::vector<size_t>& Extents(size_t rank) {
  static const std::vector<size_t> one{2}, two{2, 2}, four{2, 2, 2, 2};
  // Any rank other than 1 or 2 gets the rank-4 extents; the callers pass only 1, 2 or 4.
  return rank == 1 ? one : rank == 2 ? two : four;
}

// Undoes a temporary change of the network when an evaluation throws.
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  // Runs on a normal return and during stack unwinding alike, so the cleanup happens whether or
  // not the evaluation throws.
  ~OnExit() { f_(); }
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;

 private:
  F f_;
};

}  // namespace

// ------------------------------------------------------------------ nodes

void TensorNode::Clear() {
  id = 0;
  tensor.reset();
  qubits.clear();
  neighbours.clear();
  neighbour_legs.clear();
}

// The copy shares the tensor object. Absorb replaces a node's tensor pointer instead of writing
// into the tensor, so a saved copy keeps its values.
std::shared_ptr<TensorNode> TensorNode::Clone() const {
  auto copy = std::make_shared<TensorNode>();
  copy->id = id;
  copy->qubits = qubits;
  copy->neighbours = neighbours;
  copy->neighbour_legs = neighbour_legs;
  copy->tensor = tensor;
  return copy;
}

void TensorNode::InitializeQubitTensor(TensorNode& node, int64_t qubit, bool zero) {
  node.Clear();
  node.qubits = {qubit};
  node.tensor = std::make_shared<Tensor>(Extents(1));
  node.tensor->At(zero ? 0 : 1) = 1.0;
  // -1 marks a leg linked to nothing.
  node.neighbours = {-1};
  node.neighbour_legs = {-1};
}

void TensorNode::InitializeProjectorTensor(TensorNode& node, int64_t qubit, bool zero) {
  node.Clear();
  node.qubits = {qubit, qubit};
  node.tensor = std::make_shared<Tensor>(Extents(2));
  // Flat 0 is element (0,0) and flat 3 is (1,1), so the tensor projects onto 0 or onto 1.
  node.tensor->At(zero ? 0 : 3) = 1.0;
  node.neighbours = {-1, -1};
  node.neighbour_legs = {-1, -1};
}

void TensorNode::InitializeGateTensor(TensorNode& node, const GateWithOp& gate, int64_t q0, int64_t q1) {
  const size_t n = gate.GetQubitsNumber();
  node.Clear();
  if (n >= 3) throw std::invalid_argument(kTooManyQubits);
  const Eigen::MatrixXcd& m = gate.GetRawOperatorMatrix();
  // 2^n rows and columns: 2 for a one-qubit gate, 4 for a two-qubit gate.
  const Eigen::Index dim = Eigen::Index{1} << n;
  if (n == 0 || m.rows() != dim || m.cols() != dim)
    throw std::invalid_argument("The gate matrix does not match its number of qubits");

  auto tensor = std::make_shared<Tensor>(Extents(2 * n));
  if (n == 1) {
    node.qubits = {q0, q0};
    // (c, a) = M(a, c): index 0 is the input (column), index 1 the output.
    for (size_t a = 0; a < 2; ++a)
      for (size_t c = 0; c < 2; ++c) tensor->At(c + 2 * a) = m(a, c);
  } else {
    // Legs 0 and 1 are the inputs of q0 and q1, legs 2 and 3 their outputs, which AddTwoQubitGate
    // makes the new line ends. Example: c = 1, d = 0, a = 0, b = 1 gives flat 1 + 8 = 9 holding
    // M(1, 2).
    node.qubits = {q0, q1, q0, q1};
    // (c, d, a, b) = M(2a + b, 2c + d): q0 is the more significant bit.
    for (size_t a = 0; a < 2; ++a)
      for (size_t b = 0; b < 2; ++b)
        for (size_t c = 0; c < 2; ++c)
          for (size_t d = 0; d < 2; ++d) tensor->At(c + 2 * d + 4 * a + 8 * b) = m(2 * a + b, 2 * c + d);
  }
  node.tensor = std::move(tensor);
  node.neighbours.assign(2 * n, -1);
  node.neighbour_legs.assign(2 * n, -1);
}

// ----------------------------------------------------------------- engine

TensorNetworkSimulator::TensorNetworkSimulator(size_t num_qubits) : rng_(Utils::FreshSeed()) { Initialize(num_qubits); }

// Append gives qubit q's ket node id 2q and its bra node id 2q + 1. Each qubit starts alone in a
// component named by its own index, with both line ends at leg 0.
void TensorNetworkSimulator::Initialize(size_t n) {
  nodes_.clear();
  members_.clear();
  ket_end_node_.assign(n, 0);
  bra_end_node_.assign(n, 0);
  ket_end_leg_.assign(n, 0);
  bra_end_leg_.assign(n, 0);
  component_.assign(n, 0);
  nodes_.reserve(2 * n);
  for (size_t q = 0; q < n; ++q) {
    const int64_t qi = static_cast<int64_t>(q);
    component_[q] = qi;
    members_[qi].insert(qi);
    auto ket = std::make_shared<TensorNode>();
    TensorNode::InitializeQubitTensor(*ket, qi, true);
    Append(ket);
    ket_end_node_[q] = ket->id;
    auto bra = std::make_shared<TensorNode>();
    TensorNode::InitializeQubitTensor(*bra, qi, true);
    bra->tensor->Conjugate();
    Append(bra);
    bra_end_node_[q] = bra->id;
  }
}

void TensorNetworkSimulator::CheckQubit(Types::qubit_t q) const {
  if (q >= GetNumberOfQubits()) throw std::out_of_range("Qubit index is outside the register");
}

void TensorNetworkSimulator::Append(const std::shared_ptr<TensorNode>& node) {
  // A node's id is its position in nodes_, which links use as an index. Nodes are therefore only
  // appended or removed from the end (pop_back, the resize in RollbackToMark).
  node->id = static_cast<int64_t>(nodes_.size());
  nodes_.push_back(node);
}

// Links both ways: leg k of node to leg end_leg of end_node. Callers set node.id to nodes_.size()
// before calling, so the end node points at the index Append will give.
void TensorNetworkSimulator::Link(TensorNode& node, int64_t k, int64_t end_node, int64_t end_leg) {
  TensorNode& end = *nodes_[static_cast<size_t>(end_node)];
  end.neighbours[static_cast<size_t>(end_leg)] = node.id;
  end.neighbour_legs[static_cast<size_t>(end_leg)] = k;
  node.neighbours[static_cast<size_t>(k)] = end_node;
  node.neighbour_legs[static_cast<size_t>(k)] = end_leg;
}

void TensorNetworkSimulator::Absorb(const std::shared_ptr<Tensor>& g, int64_t q, std::vector<int64_t>& end_nodes,
                                    std::vector<int64_t>& end_legs) {
  const size_t qi = static_cast<size_t>(q);
  TensorNode& e = *nodes_[static_cast<size_t>(end_nodes[qi])];
  const size_t leg = static_cast<size_t>(end_legs[qi]);
  const size_t last = e.neighbours.size() - 1;
  // The tensor is replaced, not modified, so clones made by SaveState keep the old one.
  e.tensor = std::make_shared<Tensor>(e.tensor->ContractMatrixOnIndex(*g, leg, 0, multithreading_));
  if (leg == last) return;
  // The gate's output landed last and the legs after `leg` moved down by one
  // (only a forced absorption into a two-qubit node gets here).
  std::rotate(e.qubits.begin() + leg, e.qubits.begin() + leg + 1, e.qubits.end());
  std::rotate(e.neighbours.begin() + leg, e.neighbours.begin() + leg + 1, e.neighbours.end());
  std::rotate(e.neighbour_legs.begin() + leg, e.neighbour_legs.begin() + leg + 1, e.neighbour_legs.end());
  end_legs[qi] = static_cast<int64_t>(last);
  // Each shifted leg is either another qubit's line end on this node, whose recorded end leg drops
  // by one, or a linked leg, whose neighbour's back-reference is rewritten; unlinked legs need
  // nothing.
  for (size_t k = leg; k < last; ++k) {
    const size_t r = static_cast<size_t>(e.qubits[k]);
    if (end_nodes[r] == e.id && end_legs[r] == static_cast<int64_t>(k + 1)) {
      end_legs[r] = static_cast<int64_t>(k);
    } else if (e.neighbours[k] >= 0) {
      nodes_[static_cast<size_t>(e.neighbours[k])]->neighbour_legs[static_cast<size_t>(e.neighbour_legs[k])] =
          static_cast<int64_t>(k);
    }
  }
}

void TensorNetworkSimulator::AddOneQubitGate(const GateWithOp& gate, Types::qubit_t q, bool force, bool absorb) {
  CheckQubit(q);
  if (gate.GetQubitsNumber() >= 3) throw std::invalid_argument(kTooManyQubits);
  if (gate.GetQubitsNumber() != 1) throw std::invalid_argument("The gate is not a one-qubit gate");
  const int64_t qi = static_cast<int64_t>(q);
  auto g = std::make_shared<TensorNode>();
  TensorNode::InitializeGateTensor(*g, gate, qi, 0);

  const TensorNode& end = *nodes_[static_cast<size_t>(ket_end_node_[q])];
  // The size test is on the ket end only and decides for both lines. Nodes with fewer than 3 legs
  // (qubit, projector or one-qubit gate nodes) take the gate in; otherwise, unless forced, new
  // nodes are appended on each line.
  if (absorb && (force || end.neighbours.size() < 3)) {
    Absorb(g->tensor, qi, ket_end_node_, ket_end_leg_);
    g->tensor->Conjugate();  // never shared: the ket absorption made a new tensor
    Absorb(g->tensor, qi, bra_end_node_, bra_end_leg_);
    return;
  }
  auto g2 = std::make_shared<TensorNode>();
  TensorNode::InitializeGateTensor(*g2, gate, qi, 0);
  g2->tensor->Conjugate();

  g->id = static_cast<int64_t>(nodes_.size());
  Link(*g, 0, ket_end_node_[q], ket_end_leg_[q]);
  Append(g);
  ket_end_node_[q] = g->id;
  // Leg 1, the gate's output, becomes the qubit's line end.
  ket_end_leg_[q] = 1;
  g2->id = static_cast<int64_t>(nodes_.size());
  Link(*g2, 0, bra_end_node_[q], bra_end_leg_[q]);
  Append(g2);
  bra_end_node_[q] = g2->id;
  bra_end_leg_[q] = 1;
}

void TensorNetworkSimulator::AddTwoQubitGate(const GateWithOp& gate, Types::qubit_t q0, Types::qubit_t q1) {
  CheckQubit(q0);
  CheckQubit(q1);
  if (q0 == q1) throw std::invalid_argument("The two qubits of a two-qubit gate must differ");
  if (gate.GetQubitsNumber() >= 3) throw std::invalid_argument(kTooManyQubits);
  if (gate.GetQubitsNumber() != 2) throw std::invalid_argument("The gate is not a two-qubit gate");
  const int64_t a = static_cast<int64_t>(q0), b = static_cast<int64_t>(q1);
  // Both tensors are built before anything changes.
  auto ket = std::make_shared<TensorNode>();
  TensorNode::InitializeGateTensor(*ket, gate, a, b);
  auto bra = std::make_shared<TensorNode>();
  TensorNode::InitializeGateTensor(*bra, gate, a, b);
  bra->tensor->Conjugate();

  // Components are named by one of their qubits. c1's qubits move into c0, and c1's entry is
  // erased only after the loop that reads it.
  const int64_t c0 = component_[q0], c1 = component_[q1];
  if (c0 != c1) {
    auto& target = members_[c0];
    for (int64_t r : members_[c1]) {
      component_[static_cast<size_t>(r)] = c0;
      target.insert(r);
    }
    members_.erase(c1);
  }

  ket->id = static_cast<int64_t>(nodes_.size());
  Link(*ket, 0, ket_end_node_[q0], ket_end_leg_[q0]);
  Link(*ket, 1, ket_end_node_[q1], ket_end_leg_[q1]);
  Append(ket);
  ket_end_node_[q0] = ket_end_node_[q1] = ket->id;
  ket_end_leg_[q0] = 2;
  ket_end_leg_[q1] = 3;

  bra->id = static_cast<int64_t>(nodes_.size());
  Link(*bra, 0, bra_end_node_[q0], bra_end_leg_[q0]);
  Link(*bra, 1, bra_end_node_[q1], bra_end_leg_[q1]);
  Append(bra);
  bra_end_node_[q0] = bra_end_node_[q1] = bra->id;
  bra_end_leg_[q0] = 2;
  bra_end_leg_[q1] = 3;
}

// Only the ket line gets the node, so the closed network gives the expectation of that node's
// operator rather than applying it to the state.
template <class Init>
void TensorNetworkSimulator::AppendKetNode(int64_t q, Init init) {
  auto node = std::make_shared<TensorNode>();
  init(*node);
  node->id = static_cast<int64_t>(nodes_.size());
  Link(*node, 0, ket_end_node_[static_cast<size_t>(q)], ket_end_leg_[static_cast<size_t>(q)]);
  Append(node);
  ket_end_node_[static_cast<size_t>(q)] = node->id;
  ket_end_leg_[static_cast<size_t>(q)] = 1;
}

void TensorNetworkSimulator::AppendOneQubitOperator(const GateWithOp& gate, Types::qubit_t q) {
  CheckQubit(q);
  if (gate.GetQubitsNumber() >= 3) throw std::invalid_argument(kTooManyQubits);
  if (gate.GetQubitsNumber() != 1) throw std::invalid_argument("The gate is not a one-qubit gate");
  const int64_t qi = static_cast<int64_t>(q);
  AppendKetNode(qi, [&](TensorNode& node) { TensorNode::InitializeGateTensor(node, gate, qi, 0); });
}

void TensorNetworkSimulator::AddProjectorNode(Types::qubit_t q, bool zero) {
  CheckQubit(q);
  const int64_t qi = static_cast<int64_t>(q);
  AppendKetNode(qi, [&](TensorNode& node) { TensorNode::InitializeProjectorTensor(node, qi, zero); });
}

// The same scaled projector goes on both lines, multiplying the norm by 1/p: p = 0.25 gives scale
// 2 on each line and a factor of 4 × 0.25 = 1 on the outcome's probability.
void TensorNetworkSimulator::ApplyProjector(Types::qubit_t q, bool zero, double p) {
  CheckQubit(q);
  // The negated comparison also rejects NaN, and isfinite rejects infinity.
  if (!(p > 0.0) || !std::isfinite(p)) throw std::runtime_error("Cannot collapse onto an outcome of zero probability");
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(2, 2);
  const double scale = 1.0 / std::sqrt(p);
  if (zero)
    m(0, 0) = scale;
  else
    m(1, 1) = scale;
  AddOneQubitGate(Vrel::Gates::SingleQubitGate<Eigen::MatrixXcd>(m), q, false, true);
}

// Closes each qubit's ket end onto its bra end, so the network contracts to a number; links made
// afterwards at a line end overwrite that leg's link.
void TensorNetworkSimulator::ConnectLineEnds() {
  for (size_t q = 0; q < GetNumberOfQubits(); ++q) {
    TensorNode& ket = *nodes_[static_cast<size_t>(ket_end_node_[q])];
    TensorNode& bra = *nodes_[static_cast<size_t>(bra_end_node_[q])];
    const size_t kl = static_cast<size_t>(ket_end_leg_[q]), bl = static_cast<size_t>(bra_end_leg_[q]);
    ket.neighbours[kl] = bra.id;
    ket.neighbour_legs[kl] = bra_end_leg_[q];
    bra.neighbours[bl] = ket.id;
    bra.neighbour_legs[bl] = ket_end_leg_[q];
  }
}

void TensorNetworkSimulator::DisconnectLineEnds() {
  for (size_t q = 0; q < GetNumberOfQubits(); ++q) {
    TensorNode& ket = *nodes_[static_cast<size_t>(ket_end_node_[q])];
    TensorNode& bra = *nodes_[static_cast<size_t>(bra_end_node_[q])];
    ket.neighbours[static_cast<size_t>(ket_end_leg_[q])] = -1;
    ket.neighbour_legs[static_cast<size_t>(ket_end_leg_[q])] = -1;
    bra.neighbours[static_cast<size_t>(bra_end_leg_[q])] = -1;
    bra.neighbour_legs[static_cast<size_t>(bra_end_leg_[q])] = -1;
  }
}

double TensorNetworkSimulator::ContractComponent(int64_t target) { return contractor_->Contract(*this, target); }

double TensorNetworkSimulator::ContractAll() {
  if (!contractor_) return 0.0;
  contractor_->SetMultithreading(multithreading_);
  ConnectLineEnds();
  double value = 1.0;
  // Components share no links, so the network's value is the product of theirs; a zero factor ends
  // the loop early.
  for (const auto& [id, qubits] : members_) {
    if (qubits.empty()) continue;
    const double v = ContractComponent(*qubits.begin());
    if (v == 0.0) return 0.0;
    value *= v;
  }
  return value;
}

double TensorNetworkSimulator::ContractComponentsOf(const std::unordered_set<int64_t>& qubits) {
  for (int64_t q : qubits)
    if (q < 0 || static_cast<size_t>(q) >= GetNumberOfQubits())
      throw std::out_of_range("Qubit index is outside the register");
  if (!contractor_) return 0.0;
  contractor_->SetMultithreading(multithreading_);
  ConnectLineEnds();
  double value = 1.0;
  for (const auto& [id, members] : members_) {
    // Each component holding at least one listed qubit is contracted once (the break), and others
    // are skipped.
    for (int64_t q : members) {
      if (!qubits.count(q)) continue;
      const double v = ContractComponent(q);
      if (v == 0.0) return 0.0;
      value *= v;
      break;
    }
  }
  return value;
}

double TensorNetworkSimulator::GetQubitProbability(Types::qubit_t q, bool zero) {
  CheckQubit(q);
  if (!contractor_) return 0.0;
  contractor_->SetMultithreading(multithreading_);
  const int64_t end_node = ket_end_node_[q], end_leg = ket_end_leg_[q];
  AddProjectorNode(q, zero);
  // Runs whether the contraction returns or throws: the projector was the last node appended, so
  // pop_back removes it, and the saved end is put back.
  OnExit restore([&] {
    ket_end_node_[q] = end_node;
    ket_end_leg_[q] = end_leg;
    nodes_.pop_back();
  });
  ConnectLineEnds();
  return ContractComponent(static_cast<int64_t>(q));
}

bool TensorNetworkSimulator::Measure(Types::qubit_t q) {
  CheckQubit(q);
  const double p1 = GetQubitProbability(q, false);
  const double u = Utils::Uniform53(rng_);
  // Outcome 1 when the draw falls below p1: p1 = 0.3 and u = 0.2 give 1, and the projector onto 1
  // is then scaled by 1/sqrt(0.3).
  const bool one = p1 > u;
  ApplyProjector(q, !one, one ? p1 : 1.0 - p1);
  return one;
}

double TensorNetworkSimulator::GetBasisStateProbability(uint64_t index) {
  const size_t n = GetNumberOfQubits();
  // An index naming a qubit the register does not have is no basis state of it.
  if (n < 64 && (index >> n) != 0) return 0.0;
  MarkState();
  OnExit rollback([this] { RollbackToMark(); });
  // Bit i of the index picks qubit i's projector, and qubits from 64 upward have no bit and
  // project onto 0; index 5 with n = 3 puts qubits 0 and 2 onto 1 and qubit 1 onto 0.
  for (size_t i = 0; i < n; ++i) AddProjectorNode(i, i >= 64 || ((index >> i) & 1) == 0);
  return ContractAll();
}

std::vector<double> TensorNetworkSimulator::GetOutcomeProbabilities(const std::vector<Types::qubit_t>& qubits,
                                                                    int64_t max_rank, double max_work) {
  constexpr size_t kMaxQubits = 30;
  if (qubits.size() > kMaxQubits) throw std::invalid_argument("Too many qubits for a table of outcome probabilities");
  std::vector<int64_t> position(GetNumberOfQubits(), -1);
  for (size_t i = 0; i < qubits.size(); ++i) {
    CheckQubit(qubits[i]);
    if (position[qubits[i]] >= 0) throw std::invalid_argument("A qubit is listed twice");
    position[qubits[i]] = static_cast<int64_t>(i);
  }
  if (!contractor_) return {};
  contractor_->SetMultithreading(multithreading_);

  // Rollback truncates the copy nodes and restores the ends; DisconnectLineEnds then clears the
  // end legs, so no restored end still names a removed copy node.
  MarkState();
  OnExit rollback([this] {
    RollbackToMark();
    DisconnectLineEnds();
  });
  // Closing the lines first means each listed qubit's Link below overwrites that closure, so
  // listed qubits close through a copy node and the others directly.
  ConnectLineEnds();
  // Copy tensor (ket, bra, open): 1 where all three indices agree, so the
  // open leg carries the qubit's outcome and both lines are projected on it.
  static const std::vector<size_t> kCopyExtents{2, 2, 2};
  auto copy_tensor = std::make_shared<Tensor>(kCopyExtents);
  // Flat 0 is (0,0,0) and flat 7 is (1,1,1).
  copy_tensor->At(0) = 1.0;
  copy_tensor->At(7) = 1.0;
  for (Types::qubit_t q : qubits) {
    auto node = std::make_shared<TensorNode>();
    const int64_t qi = static_cast<int64_t>(q);
    node->qubits = {qi, qi, qi};
    node->neighbours = {-1, -1, -1};
    node->neighbour_legs = {-1, -1, -1};
    // All copy nodes share this one tensor; leg 2 stays unlinked and is the open leg.
    node->tensor = copy_tensor;
    node->id = static_cast<int64_t>(nodes_.size());
    Link(*node, 0, ket_end_node_[q], ket_end_leg_[q]);
    Link(*node, 1, bra_end_node_[q], bra_end_leg_[q]);
    Append(node);
  }

  // Each entry starts at 1, and every component with a listed qubit multiplies in its factor.
  // Components without one are skipped and contribute no factor.
  std::vector<double> table(size_t{1} << qubits.size(), 1.0);
  for (const auto& [id, members] : members_) {
    int64_t target = -1;
    for (int64_t q : members)
      if (position[static_cast<size_t>(q)] >= 0) {
        target = q;
        break;
      }
    if (target < 0) continue;
    const std::shared_ptr<TensorNode> result = contractor_->ContractOpen(*this, target, max_rank, max_work);
    // A null or storage-less result means the rank or work limit was hit, and the empty table
    // tells the caller to do without it.
    if (!result || !result->tensor || !result->tensor->HasStorage()) return {};
    // Leg k of the result is the open leg of a listed qubit: bit k of the
    // result's flat index is that qubit's outcome.
    std::vector<size_t> bit_of_leg;
    for (size_t k = 0; k < result->qubits.size(); ++k) {
      if (result->neighbours[k] != -1) throw std::logic_error("A contraction left a linked leg");
      bit_of_leg.push_back(static_cast<size_t>(position[static_cast<size_t>(result->qubits[k])]));
    }
    for (size_t x = 0; x < table.size(); ++x) {
      size_t flat = 0;
      // Example: bit_of_leg = {2, 0} and x = 0b101 give leg 0 bit 2 (1) and leg 1 bit 0 (1), so
      // flat = 3.
      for (size_t k = 0; k < bit_of_leg.size(); ++k) flat |= ((x >> bit_of_leg[k]) & 1) << k;
      table[x] *= result->tensor->At(flat).real();
    }
  }
  // A single non-finite entry drops the whole table.
  for (double p : table)
    if (!std::isfinite(p)) return {};
  return table;
}

// Only the node count and the line ends are recorded. Rollback undoes appended nodes, but not
// changes to nodes already present or to component_ and members_.
void TensorNetworkSimulator::MarkState() {
  has_mark_ = true;
  mark_count_ = nodes_.size();
  mark_ket_end_node_ = ket_end_node_;
  mark_bra_end_node_ = bra_end_node_;
  mark_ket_end_leg_ = ket_end_leg_;
  mark_bra_end_leg_ = bra_end_leg_;
}

void TensorNetworkSimulator::RollbackToMark() {
  if (!has_mark_) return;
  // A network that has shrunk below the mark is left at its size.
  if (mark_count_ <= nodes_.size()) nodes_.resize(mark_count_);
  ket_end_node_ = std::move(mark_ket_end_node_);
  bra_end_node_ = std::move(mark_bra_end_node_);
  ket_end_leg_ = std::move(mark_ket_end_leg_);
  bra_end_leg_ = std::move(mark_bra_end_leg_);
  mark_ket_end_node_.clear();
  mark_bra_end_node_.clear();
  mark_ket_end_leg_.clear();
  mark_bra_end_leg_.clear();
  mark_count_ = 0;
  has_mark_ = false;
}

void TensorNetworkSimulator::SaveState() {
  std::vector<std::shared_ptr<TensorNode>> saved;
  saved.reserve(nodes_.size());
  // Node records are copied while their tensors are shared.
  for (const auto& node : nodes_) saved.push_back(node->Clone());
  saved_nodes_ = std::move(saved);
  saved_ket_end_node_ = ket_end_node_;
  saved_bra_end_node_ = bra_end_node_;
  saved_ket_end_leg_ = ket_end_leg_;
  saved_bra_end_leg_ = bra_end_leg_;
  saved_component_ = component_;
  saved_members_ = members_;
  has_saved_ = true;
}

void TensorNetworkSimulator::RestoreState() {
  if (!has_saved_) return;
  std::vector<std::shared_ptr<TensorNode>> restored;
  restored.reserve(saved_nodes_.size());
  // Cloned again on each restore, so changes to the restored network never reach the saved
  // records, and the same copy can be restored any number of times.
  for (const auto& node : saved_nodes_) restored.push_back(node->Clone());
  nodes_ = std::move(restored);
  ket_end_node_ = saved_ket_end_node_;
  bra_end_node_ = saved_bra_end_node_;
  ket_end_leg_ = saved_ket_end_leg_;
  bra_end_leg_ = saved_bra_end_leg_;
  component_ = saved_component_;
  members_ = saved_members_;
  // A mark taken on the replaced network means nothing for this one.
  has_mark_ = false;
  mark_count_ = 0;
}

void TensorNetworkSimulator::ClearSavedState() {
  has_saved_ = false;
  saved_nodes_.clear();
  saved_ket_end_node_.clear();
  saved_bra_end_node_.clear();
  saved_ket_end_leg_.clear();
  saved_bra_end_leg_.clear();
  saved_component_.clear();
  saved_members_.clear();
}

std::unique_ptr<TensorNetworkSimulator> TensorNetworkSimulator::Clone() const {
  // The copy gets its own freshly seeded generator from the constructor; rng_ is not copied, so
  // its draws differ from this one's.
  auto copy = std::make_unique<TensorNetworkSimulator>(0);
  copy->nodes_.reserve(nodes_.size());
  for (const auto& node : nodes_) copy->nodes_.push_back(node->Clone());
  copy->ket_end_node_ = ket_end_node_;
  copy->bra_end_node_ = bra_end_node_;
  copy->ket_end_leg_ = ket_end_leg_;
  copy->bra_end_leg_ = bra_end_leg_;
  copy->component_ = component_;
  copy->members_ = members_;
  copy->has_mark_ = has_mark_;
  copy->mark_count_ = mark_count_;
  copy->mark_ket_end_node_ = mark_ket_end_node_;
  copy->mark_bra_end_node_ = mark_bra_end_node_;
  copy->mark_ket_end_leg_ = mark_ket_end_leg_;
  copy->mark_bra_end_leg_ = mark_bra_end_leg_;
  // Saved node records are never changed in place, so the copy may share them.
  copy->has_saved_ = has_saved_;
  copy->saved_nodes_ = saved_nodes_;
  copy->saved_ket_end_node_ = saved_ket_end_node_;
  copy->saved_bra_end_node_ = saved_bra_end_node_;
  copy->saved_ket_end_leg_ = saved_ket_end_leg_;
  copy->saved_bra_end_leg_ = saved_bra_end_leg_;
  copy->saved_component_ = saved_component_;
  copy->saved_members_ = saved_members_;
  if (contractor_) copy->contractor_ = contractor_->Clone();
  return copy;
}

}  // namespace TensorNetworks
