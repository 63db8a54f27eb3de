#include "vrel/tensor_networks/mps_simulator.h"

#include <array>
#include <iostream>
#include <stdexcept>

namespace Vrel {
namespace TensorNetworks {

namespace {

bool IsPermutation(const std::vector<int64_t>& map, size_t n) {
  if (map.size() != n) return false;
  std::vector<bool> seen(n, false);
  for (int64_t site : map) {
    if (site < 0 || site >= static_cast<int64_t>(n) || seen[site]) return false;
    seen[site] = true;
  }
  return true;
}

}  // namespace

MPSSimulator::MPSSimulator(size_t nrQubits, int32_t seed) : impl_(nrQubits, static_cast<uint32_t>(seed)) {
  ResetQubitMaps();
}

void MPSSimulator::ResetQubitMaps() {
  const size_t n = GetNumberOfQubits();
  qubitsMap_.resize(n);
  qubitsMapInv_.resize(n);
  for (size_t i = 0; i < n; ++i) qubitsMap_[i] = qubitsMapInv_[i] = static_cast<int64_t>(i);
}

void MPSSimulator::Clear() {
  impl_.Clear();
  ResetQubitMaps();
}

void MPSSimulator::InitializeToAllOnes() {
  impl_.InitializeToAllOnes();
  ResetQubitMaps();
}

void MPSSimulator::InitializeToSingleOne(int64_t qubit) {
  impl_.InitializeToSingleOne(qubit);
  ResetQubitMaps();
}

void MPSSimulator::InitializeToBasisState(const std::vector<bool>& bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPSSimulator::InitializeToBasisState(uint64_t bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPSSimulator::SetQubitsMap(const std::vector<int64_t>& map) {
  const size_t n = GetNumberOfQubits();
  if (map.size() != n) throw std::invalid_argument("Initial qubit-map size must match the number of qubits");
  if (!IsPermutation(map, n)) throw std::invalid_argument("Initial qubit map must be a permutation");
  qubitsMap_ = map;
  for (size_t q = 0; q < n; ++q) qubitsMapInv_[map[q]] = static_cast<int64_t>(q);
}

Eigen::VectorXcd MPSSimulator::GetStateVector() const {
  Eigen::VectorXcd v = impl_.GetStateVector();
  const size_t n = GetNumberOfQubits();
  bool identity = true;
  for (size_t q = 0; q < n; ++q) identity = identity && qubitsMap_.at(q) == static_cast<int64_t>(q);
  if (identity || v.size() == 0) return v;
  // The site index of a qubit index, assembled byte by byte from tables of
  // the sums of 2^site(q) over the qubits of each byte.
  const size_t chunks = (n + 7) / 8;
  std::vector<std::array<uint64_t, 256>> table(chunks);
  for (size_t c = 0; c < chunks; ++c)
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint64_t s = 0;
      for (size_t b = 0; b < 8; ++b) {
        const size_t q = 8 * c + b;
        if (q < n && ((byte >> b) & 1u)) s |= uint64_t{1} << qubitsMap_.at(q);
      }
      table[c][byte] = s;
    }
  Eigen::VectorXcd result(v.size());
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    uint64_t s = 0;
    for (size_t c = 0; c < chunks; ++c) s |= table[c][(static_cast<uint64_t>(i) >> (8 * c)) & 0xffu];
    result[i] = v[static_cast<Eigen::Index>(s)];
  }
  return result;
}

void MPSSimulator::Print() const {
  impl_.Print();
  std::cout << "Qubits map: ";
  for (size_t q = 0; q < qubitsMap_.size(); ++q) std::cout << q << "->" << qubitsMap_[q] << " ";
  std::cout << std::endl;
}

void MPSSimulator::CheckQubit(int64_t qubit) const {
  if (qubit < 0 || qubit >= static_cast<int64_t>(GetNumberOfQubits()))
    throw std::invalid_argument("Qubit index out of bounds");
}

void MPSSimulator::Notify() const {
  if (bondObserver) bondObserver(impl_.GetBondDimensions());
}

void MPSSimulator::SwapStep(int64_t s, int64_t t) {
  impl_.ApplyGate(swapGate_, s, t);
  const int64_t qs = qubitsMapInv_[s], qt = qubitsMapInv_[t];
  qubitsMapInv_[s] = qt;
  qubitsMapInv_[t] = qs;
  qubitsMap_[qs] = t;
  qubitsMap_[qt] = s;
  Notify();
}

void MPSSimulator::Walk(int64_t from, int64_t to) {
  while (from < to) {
    SwapStep(from, from + 1);
    ++from;
  }
  while (from > to) {
    SwapStep(from - 1, from);
    --from;
  }
}

void MPSSimulator::ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1) {
  const size_t k = gate.GetQubitsNumber();
  CheckQubit(q0);
  if (k > 1) CheckQubit(q1);
  // Refused before any layout move, so a refused gate leaves no trace.
  if (k > 2) throw std::invalid_argument("Three qubit gates not supported");
  int64_t a = qubitsMap_[q0];
  int64_t b = k > 1 ? qubitsMap_[q1] : a;
  if (k > 1 && std::abs(a - b) > 1) {
    if (meetingBondChooser)
      MoveQubitsToBond(q0, q1, meetingBondChooser(impl_.GetBondDimensions()));
    else if (optimizedSwapping)
      MoveQubitsToBond(q0, q1, FindCheapestBond(q0, q1));
    else
      MoveQubitsAdjacent(q0, q1, false);
    a = qubitsMap_[q0];
    b = qubitsMap_[q1];
  }
  impl_.ApplyGate(gate, a, b);
  if (k > 1) Notify();
}

int64_t MPSSimulator::FindCheapestBond(int64_t qubitA, int64_t qubitB) const {
  const int64_t lo = std::min(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  const int64_t hi = std::max(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  if (hi - lo <= 1) return lo;
  const auto& lambdas = impl_.GetLambdas();
  int64_t best = lo;
  for (int64_t bond = lo + 1; bond < hi; ++bond)
    if (lambdas[bond].size() < lambdas[best].size()) best = bond;
  return best;
}

void MPSSimulator::MoveQubitsToBond(int64_t qubitA, int64_t qubitB, int64_t bond) {
  int64_t lo = std::min(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  int64_t hi = std::max(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  if (hi - lo <= 1) return;
  if (bond < lo || bond >= hi) {
    // No usable advice (a chooser answering -1, for example).
    if (!optimizedSwapping) {
      MoveQubitsAdjacent(qubitA, qubitB, false);
      return;
    }
    bond = FindCheapestBond(qubitA, qubitB);
  }
  Walk(lo, bond);
  Walk(hi, bond + 1);
}

void MPSSimulator::MoveQubitsAdjacent(int64_t qubitA, int64_t qubitB, bool moveHigher) {
  int64_t lo = std::min(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  const int64_t hi = std::max(qubitsMap_[qubitA], qubitsMap_[qubitB]);
  if (hi - lo <= 1) return;
  const int64_t qLo = qubitsMapInv_[lo];
  if (moveHigher) {
    Walk(hi, lo + 1);
    return;
  }
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  const int64_t middle = (n - 1) / 2;
  if (lo < middle && middle < hi) {
    MoveQubitsAdjacent(qLo, qubitsMapInv_[middle], false);
    lo = qubitsMap_[qLo];
  }
  if (n - hi <= lo)
    Walk(hi, lo + 1);
  else
    Walk(lo, hi - 1);
}

MPSSimulator::Outcomes MPSSimulator::Measure(const std::set<int64_t>& qubits) {
  for (int64_t q : qubits) CheckQubit(q);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubitsMap_[q]);
  Outcomes bySite = impl_.Measure(sites);
  Outcomes result;
  result.reserve(bySite.size());
  for (const auto& [site, outcome] : bySite) result[qubitsMapInv_[site]] = outcome;
  Notify();
  return result;
}

bool MPSSimulator::MeasureQubit(int64_t qubit) {
  CheckQubit(qubit);
  const bool outcome = impl_.MeasureQubit(qubitsMap_[qubit]);
  Notify();
  return outcome;
}

MPSSimulator::Outcomes MPSSimulator::MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) {
  if (qubits.empty()) return {};
  for (int64_t q : qubits) CheckQubit(q);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubitsMap_[q]);
  Outcomes bySite = impl_.MeasureQubitsNoCollapse(sites);
  Outcomes result;
  result.reserve(bySite.size());
  for (const auto& [site, outcome] : bySite) result[qubitsMapInv_[site]] = outcome;
  return result;
}

MPSSimulator::Outcomes MPSSimulator::MeasureNoCollapse() {
  Outcomes bySite = impl_.MeasureNoCollapse();
  Outcomes result;
  result.reserve(bySite.size());
  for (const auto& [site, outcome] : bySite) result[qubitsMapInv_[site]] = outcome;
  return result;
}

double MPSSimulator::GetQubitProbability(int64_t qubit, bool zero) const {
  CheckQubit(qubit);
  return impl_.GetQubitProbability(qubitsMap_[qubit], zero);
}

std::vector<bool> MPSSimulator::SiteBits(const std::vector<bool>& qubitBits) const {
  std::vector<bool> sites(GetNumberOfQubits(), false);
  for (size_t i = 0; i < qubitBits.size(); ++i) sites[qubitsMap_.at(i)] = qubitBits[i];
  return sites;
}

MPSSimulator::Complex MPSSimulator::GetAmplitude(const std::vector<bool>& bits) const {
  return impl_.GetAmplitude(SiteBits(bits));
}

MPSSimulator::Complex MPSSimulator::GetAmplitude(uint64_t index) const {
  const size_t n = GetNumberOfQubits();
  if (n < 64 && (index >> n) != 0) return 0.0;
  std::vector<bool> bits(n, false);
  for (size_t q = 0; q < n && q < 64; ++q) bits[q] = (index >> q) & 1u;
  return GetAmplitude(bits);
}

double MPSSimulator::GetBasisStateProbability(const std::vector<bool>& bits) const {
  const double p = std::norm(GetAmplitude(bits));
  return p > 1 && p < 1 + 1e-12 ? 1.0 : p;
}

double MPSSimulator::GetBasisStateProbability(uint64_t index) const {
  const double p = std::norm(GetAmplitude(index));
  return p > 1 && p < 1 + 1e-12 ? 1.0 : p;
}

MPSSimulator::StatePtr MPSSimulator::GetState() const {
  StatePtr chain = impl_.GetState();
  if (!chain) return nullptr;
  auto& base = static_cast<MPSSimulatorBaseState&>(*chain);
  auto state = std::make_shared<MPSSimulatorState>();
  state->lambdas = std::move(base.lambdas);
  state->gammas = std::move(base.gammas);
  state->qubitsMap = qubitsMap_;
  state->qubitsMapInv = qubitsMapInv_;
  return state;
}

namespace {

const MPSSimulatorState& CheckedLayout(const MPSSimulatorBase::StatePtr& state) {
  const auto* full = dynamic_cast<const MPSSimulatorState*>(state.get());
  if (!full) throw std::invalid_argument("Invalid MPS state snapshot");
  const size_t n = full->gammas.size();
  if (!IsPermutation(full->qubitsMap, n) || full->qubitsMapInv.size() != n)
    throw std::invalid_argument("Invalid MPS state snapshot");
  for (size_t q = 0; q < n; ++q)
    if (full->qubitsMapInv[full->qubitsMap[q]] != static_cast<int64_t>(q))
      throw std::invalid_argument("Invalid MPS state snapshot");
  return *full;
}

}  // namespace

void MPSSimulator::SetState(const StatePtr& state) {
  if (!state) return;
  const MPSSimulatorState& full = CheckedLayout(state);
  std::vector<int64_t> map = full.qubitsMap, inv = full.qubitsMapInv;
  impl_.SetState(state);
  qubitsMap_ = std::move(map);
  qubitsMapInv_ = std::move(inv);
}

void MPSSimulator::SetState(StatePtr& state, bool takeOver) {
  if (!state) return;
  CheckedLayout(state);
  impl_.SetState(state, takeOver);
  auto& full = static_cast<MPSSimulatorState&>(*state);
  qubitsMap_.swap(full.qubitsMap);
  qubitsMapInv_.swap(full.qubitsMapInv);
  state.reset();
}

void MPSSimulator::MoveQubitsToFront(const std::set<int64_t>& qubits) {
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  size_t placed = 0;
  int64_t i = 0;
  while (i < n && qubits.count(qubitsMapInv_[i])) {
    ++placed;
    ++i;
  }
  if (placed == qubits.size()) return;
  int64_t j = i;
  for (; i < n; ++i) {
    const int64_t a = qubitsMapInv_[i];
    if (!qubits.count(a)) continue;
    if (i != j) {
      const int64_t b = qubitsMapInv_[j];
      MoveQubitsAdjacent(b, a, true);
      SwapStep(qubitsMap_[b], qubitsMap_[a]);
    }
    if (++placed == qubits.size()) return;
    ++j;
  }
}

MPSSimulator::Complex MPSSimulator::ExpectationValue(const std::vector<AppliedGate>& operators) {
  if (operators.empty()) return 1.0;
  std::vector<AppliedGate> bySite;
  bySite.reserve(operators.size());
  for (const auto& op : operators)
    if (op.GetRawOperatorMatrix().rows() != 2 || op.GetRawOperatorMatrix().cols() != 2)
      throw std::invalid_argument("Expectation value for ops applied on more than one qubit not supported yet");
  for (const auto& op : operators) {
    if (op.GetQubit0() >= GetNumberOfQubits()) throw std::invalid_argument("Qubit index out of bounds");
    bySite.push_back(op);
    bySite.back().SetQubit0(static_cast<size_t>(qubitsMap_[op.GetQubit0()]));
  }
  return impl_.ExpectationValue(bySite);
}

std::unique_ptr<MPSSimulator> MPSSimulator::Clone() const {
  auto copy = std::make_unique<MPSSimulator>(1, 0);
  copy->impl_.SetChain(impl_.GetLambdas(), impl_.GetGammas());
  copy->impl_.SetTruncationSettings(impl_.GetTruncationSettings());
  copy->impl_.SetSvdAlgorithm(impl_.GetSvdAlgorithm());
  copy->qubitsMap_ = qubitsMap_;
  copy->qubitsMapInv_ = qubitsMapInv_;
  copy->optimizedSwapping = optimizedSwapping;
  // The hooks belong to this wrapper's owner; the copy's owner installs its
  // own, so the copy can never report into, or ask, the original owner.
  if (savedState_) {
    const auto& saved = static_cast<const MPSSimulatorState&>(*savedState_);
    auto deep = std::make_shared<MPSSimulatorState>(saved);
    copy->savedState_ = std::move(deep);
  }
  return copy;
}

}  // namespace TensorNetworks
}  // namespace Vrel
