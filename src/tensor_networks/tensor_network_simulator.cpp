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
  return rank == 1 ? one : rank == 2 ? two : four;
}

// Undoes a temporary change of the network when an evaluation throws.
template <class F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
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
  neighbourLegs.clear();
}

std::shared_ptr<TensorNode> TensorNode::Clone() const {
  auto copy = std::make_shared<TensorNode>();
  copy->id = id;
  copy->qubits = qubits;
  copy->neighbours = neighbours;
  copy->neighbourLegs = neighbourLegs;
  copy->tensor = tensor;
  return copy;
}

void TensorNode::InitializeQubitTensor(TensorNode& node, int64_t qubit, bool zero) {
  node.Clear();
  node.qubits = {qubit};
  node.tensor = std::make_shared<Tensor>(Extents(1));
  node.tensor->At(zero ? 0 : 1) = 1.0;
  node.neighbours = {-1};
  node.neighbourLegs = {-1};
}

void TensorNode::InitializeProjectorTensor(TensorNode& node, int64_t qubit, bool zero) {
  node.Clear();
  node.qubits = {qubit, qubit};
  node.tensor = std::make_shared<Tensor>(Extents(2));
  node.tensor->At(zero ? 0 : 3) = 1.0;
  node.neighbours = {-1, -1};
  node.neighbourLegs = {-1, -1};
}

void TensorNode::InitializeGateTensor(TensorNode& node, const GateWithOp& gate, int64_t q0, int64_t q1) {
  const size_t n = gate.GetQubitsNumber();
  node.Clear();
  if (n >= 3) throw std::invalid_argument(kTooManyQubits);
  const Eigen::MatrixXcd& m = gate.GetRawOperatorMatrix();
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
    node.qubits = {q0, q1, q0, q1};
    // (c, d, a, b) = M(2a + b, 2c + d): q0 is the more significant bit.
    for (size_t a = 0; a < 2; ++a)
      for (size_t b = 0; b < 2; ++b)
        for (size_t c = 0; c < 2; ++c)
          for (size_t d = 0; d < 2; ++d) tensor->At(c + 2 * d + 4 * a + 8 * b) = m(2 * a + b, 2 * c + d);
  }
  node.tensor = std::move(tensor);
  node.neighbours.assign(2 * n, -1);
  node.neighbourLegs.assign(2 * n, -1);
}

// ----------------------------------------------------------------- engine

TensorNetworkSimulator::TensorNetworkSimulator(size_t nQubits) : rng_(Utils::FreshSeed()) { Initialize(nQubits); }

void TensorNetworkSimulator::Initialize(size_t n) {
  nodes_.clear();
  members_.clear();
  ketEndNode_.assign(n, 0);
  braEndNode_.assign(n, 0);
  ketEndLeg_.assign(n, 0);
  braEndLeg_.assign(n, 0);
  component_.assign(n, 0);
  nodes_.reserve(2 * n);
  for (size_t q = 0; q < n; ++q) {
    const int64_t qi = static_cast<int64_t>(q);
    component_[q] = qi;
    members_[qi].insert(qi);
    auto ket = std::make_shared<TensorNode>();
    TensorNode::InitializeQubitTensor(*ket, qi, true);
    Append(ket);
    ketEndNode_[q] = ket->id;
    auto bra = std::make_shared<TensorNode>();
    TensorNode::InitializeQubitTensor(*bra, qi, true);
    bra->tensor->Conjugate();
    Append(bra);
    braEndNode_[q] = bra->id;
  }
}

void TensorNetworkSimulator::CheckQubit(Types::qubit_t q) const {
  if (q >= GetNumberOfQubits()) throw std::out_of_range("Qubit index is outside the register");
}

void TensorNetworkSimulator::Append(const std::shared_ptr<TensorNode>& node) {
  node->id = static_cast<int64_t>(nodes_.size());
  nodes_.push_back(node);
}

void TensorNetworkSimulator::Link(TensorNode& node, int64_t k, int64_t endNode, int64_t endLeg) {
  TensorNode& end = *nodes_[static_cast<size_t>(endNode)];
  end.neighbours[static_cast<size_t>(endLeg)] = node.id;
  end.neighbourLegs[static_cast<size_t>(endLeg)] = k;
  node.neighbours[static_cast<size_t>(k)] = endNode;
  node.neighbourLegs[static_cast<size_t>(k)] = endLeg;
}

void TensorNetworkSimulator::Absorb(const std::shared_ptr<Tensor>& g, int64_t q, std::vector<int64_t>& endNodes,
                                    std::vector<int64_t>& endLegs) {
  const size_t qi = static_cast<size_t>(q);
  TensorNode& e = *nodes_[static_cast<size_t>(endNodes[qi])];
  const size_t leg = static_cast<size_t>(endLegs[qi]);
  const size_t last = e.neighbours.size() - 1;
  e.tensor = std::make_shared<Tensor>(e.tensor->ContractMatrixOnIndex(*g, leg, 0, multithreading_));
  if (leg == last) return;
  // The gate's output landed last and the legs after `leg` moved down by one
  // (only a forced absorption into a two-qubit node gets here).
  std::rotate(e.qubits.begin() + leg, e.qubits.begin() + leg + 1, e.qubits.end());
  std::rotate(e.neighbours.begin() + leg, e.neighbours.begin() + leg + 1, e.neighbours.end());
  std::rotate(e.neighbourLegs.begin() + leg, e.neighbourLegs.begin() + leg + 1, e.neighbourLegs.end());
  endLegs[qi] = static_cast<int64_t>(last);
  for (size_t k = leg; k < last; ++k) {
    const size_t r = static_cast<size_t>(e.qubits[k]);
    if (endNodes[r] == e.id && endLegs[r] == static_cast<int64_t>(k + 1)) {
      endLegs[r] = static_cast<int64_t>(k);
    } else if (e.neighbours[k] >= 0) {
      nodes_[static_cast<size_t>(e.neighbours[k])]->neighbourLegs[static_cast<size_t>(e.neighbourLegs[k])] =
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

  const TensorNode& end = *nodes_[static_cast<size_t>(ketEndNode_[q])];
  if (absorb && (force || end.neighbours.size() < 3)) {
    Absorb(g->tensor, qi, ketEndNode_, ketEndLeg_);
    g->tensor->Conjugate();  // never shared: the ket absorption made a new tensor
    Absorb(g->tensor, qi, braEndNode_, braEndLeg_);
    return;
  }
  auto g2 = std::make_shared<TensorNode>();
  TensorNode::InitializeGateTensor(*g2, gate, qi, 0);
  g2->tensor->Conjugate();

  g->id = static_cast<int64_t>(nodes_.size());
  Link(*g, 0, ketEndNode_[q], ketEndLeg_[q]);
  Append(g);
  ketEndNode_[q] = g->id;
  ketEndLeg_[q] = 1;
  g2->id = static_cast<int64_t>(nodes_.size());
  Link(*g2, 0, braEndNode_[q], braEndLeg_[q]);
  Append(g2);
  braEndNode_[q] = g2->id;
  braEndLeg_[q] = 1;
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
  Link(*ket, 0, ketEndNode_[q0], ketEndLeg_[q0]);
  Link(*ket, 1, ketEndNode_[q1], ketEndLeg_[q1]);
  Append(ket);
  ketEndNode_[q0] = ketEndNode_[q1] = ket->id;
  ketEndLeg_[q0] = 2;
  ketEndLeg_[q1] = 3;

  bra->id = static_cast<int64_t>(nodes_.size());
  Link(*bra, 0, braEndNode_[q0], braEndLeg_[q0]);
  Link(*bra, 1, braEndNode_[q1], braEndLeg_[q1]);
  Append(bra);
  braEndNode_[q0] = braEndNode_[q1] = bra->id;
  braEndLeg_[q0] = 2;
  braEndLeg_[q1] = 3;
}

template <class Init>
void TensorNetworkSimulator::AppendKetNode(int64_t q, Init init) {
  auto node = std::make_shared<TensorNode>();
  init(*node);
  node->id = static_cast<int64_t>(nodes_.size());
  Link(*node, 0, ketEndNode_[static_cast<size_t>(q)], ketEndLeg_[static_cast<size_t>(q)]);
  Append(node);
  ketEndNode_[static_cast<size_t>(q)] = node->id;
  ketEndLeg_[static_cast<size_t>(q)] = 1;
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

void TensorNetworkSimulator::ApplyProjector(Types::qubit_t q, bool zero, double p) {
  CheckQubit(q);
  if (!(p > 0.0) || !std::isfinite(p)) throw std::runtime_error("Cannot collapse onto an outcome of zero probability");
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(2, 2);
  const double scale = 1.0 / std::sqrt(p);
  if (zero)
    m(0, 0) = scale;
  else
    m(1, 1) = scale;
  AddOneQubitGate(Vrel::Gates::SingleQubitGate<Eigen::MatrixXcd>(m), q, false, true);
}

void TensorNetworkSimulator::ConnectLineEnds() {
  for (size_t q = 0; q < GetNumberOfQubits(); ++q) {
    TensorNode& ket = *nodes_[static_cast<size_t>(ketEndNode_[q])];
    TensorNode& bra = *nodes_[static_cast<size_t>(braEndNode_[q])];
    const size_t kl = static_cast<size_t>(ketEndLeg_[q]), bl = static_cast<size_t>(braEndLeg_[q]);
    ket.neighbours[kl] = bra.id;
    ket.neighbourLegs[kl] = braEndLeg_[q];
    bra.neighbours[bl] = ket.id;
    bra.neighbourLegs[bl] = ketEndLeg_[q];
  }
}

void TensorNetworkSimulator::DisconnectLineEnds() {
  for (size_t q = 0; q < GetNumberOfQubits(); ++q) {
    TensorNode& ket = *nodes_[static_cast<size_t>(ketEndNode_[q])];
    TensorNode& bra = *nodes_[static_cast<size_t>(braEndNode_[q])];
    ket.neighbours[static_cast<size_t>(ketEndLeg_[q])] = -1;
    ket.neighbourLegs[static_cast<size_t>(ketEndLeg_[q])] = -1;
    bra.neighbours[static_cast<size_t>(braEndLeg_[q])] = -1;
    bra.neighbourLegs[static_cast<size_t>(braEndLeg_[q])] = -1;
  }
}

double TensorNetworkSimulator::ContractComponent(int64_t target) { return contractor_->Contract(*this, target); }

double TensorNetworkSimulator::ContractAll() {
  if (!contractor_) return 0.0;
  contractor_->SetMultithreading(multithreading_);
  ConnectLineEnds();
  double value = 1.0;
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
  const int64_t endNode = ketEndNode_[q], endLeg = ketEndLeg_[q];
  AddProjectorNode(q, zero);
  OnExit restore([&] {
    ketEndNode_[q] = endNode;
    ketEndLeg_[q] = endLeg;
    nodes_.pop_back();
  });
  ConnectLineEnds();
  return ContractComponent(static_cast<int64_t>(q));
}

bool TensorNetworkSimulator::Measure(Types::qubit_t q) {
  CheckQubit(q);
  const double p1 = GetQubitProbability(q, false);
  const double u = Utils::Uniform53(rng_);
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
  for (size_t i = 0; i < n; ++i) AddProjectorNode(i, i >= 64 || ((index >> i) & 1) == 0);
  return ContractAll();
}

void TensorNetworkSimulator::MarkState() {
  hasMark_ = true;
  markCount_ = nodes_.size();
  markKetEndNode_ = ketEndNode_;
  markBraEndNode_ = braEndNode_;
  markKetEndLeg_ = ketEndLeg_;
  markBraEndLeg_ = braEndLeg_;
}

void TensorNetworkSimulator::RollbackToMark() {
  if (!hasMark_) return;
  if (markCount_ <= nodes_.size()) nodes_.resize(markCount_);
  ketEndNode_ = std::move(markKetEndNode_);
  braEndNode_ = std::move(markBraEndNode_);
  ketEndLeg_ = std::move(markKetEndLeg_);
  braEndLeg_ = std::move(markBraEndLeg_);
  markKetEndNode_.clear();
  markBraEndNode_.clear();
  markKetEndLeg_.clear();
  markBraEndLeg_.clear();
  markCount_ = 0;
  hasMark_ = false;
}

void TensorNetworkSimulator::SaveState() {
  std::vector<std::shared_ptr<TensorNode>> saved;
  saved.reserve(nodes_.size());
  for (const auto& node : nodes_) saved.push_back(node->Clone());
  savedNodes_ = std::move(saved);
  savedKetEndNode_ = ketEndNode_;
  savedBraEndNode_ = braEndNode_;
  savedKetEndLeg_ = ketEndLeg_;
  savedBraEndLeg_ = braEndLeg_;
  savedComponent_ = component_;
  savedMembers_ = members_;
  hasSaved_ = true;
}

void TensorNetworkSimulator::RestoreState() {
  if (!hasSaved_) return;
  std::vector<std::shared_ptr<TensorNode>> restored;
  restored.reserve(savedNodes_.size());
  for (const auto& node : savedNodes_) restored.push_back(node->Clone());
  nodes_ = std::move(restored);
  ketEndNode_ = savedKetEndNode_;
  braEndNode_ = savedBraEndNode_;
  ketEndLeg_ = savedKetEndLeg_;
  braEndLeg_ = savedBraEndLeg_;
  component_ = savedComponent_;
  members_ = savedMembers_;
  // A mark taken on the replaced network means nothing for this one.
  hasMark_ = false;
  markCount_ = 0;
}

void TensorNetworkSimulator::ClearSavedState() {
  hasSaved_ = false;
  savedNodes_.clear();
  savedKetEndNode_.clear();
  savedBraEndNode_.clear();
  savedKetEndLeg_.clear();
  savedBraEndLeg_.clear();
  savedComponent_.clear();
  savedMembers_.clear();
}

std::unique_ptr<TensorNetworkSimulator> TensorNetworkSimulator::Clone() const {
  auto copy = std::make_unique<TensorNetworkSimulator>(0);
  copy->nodes_.reserve(nodes_.size());
  for (const auto& node : nodes_) copy->nodes_.push_back(node->Clone());
  copy->ketEndNode_ = ketEndNode_;
  copy->braEndNode_ = braEndNode_;
  copy->ketEndLeg_ = ketEndLeg_;
  copy->braEndLeg_ = braEndLeg_;
  copy->component_ = component_;
  copy->members_ = members_;
  copy->hasMark_ = hasMark_;
  copy->markCount_ = markCount_;
  copy->markKetEndNode_ = markKetEndNode_;
  copy->markBraEndNode_ = markBraEndNode_;
  copy->markKetEndLeg_ = markKetEndLeg_;
  copy->markBraEndLeg_ = markBraEndLeg_;
  // Saved node records are never changed in place, so the copy may share them.
  copy->hasSaved_ = hasSaved_;
  copy->savedNodes_ = savedNodes_;
  copy->savedKetEndNode_ = savedKetEndNode_;
  copy->savedBraEndNode_ = savedBraEndNode_;
  copy->savedKetEndLeg_ = savedKetEndLeg_;
  copy->savedBraEndLeg_ = savedBraEndLeg_;
  copy->savedComponent_ = savedComponent_;
  copy->savedMembers_ = savedMembers_;
  if (contractor_) copy->contractor_ = contractor_->Clone();
  return copy;
}

}  // namespace TensorNetworks
