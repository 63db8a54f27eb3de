#include "vrel/tensor_networks/mpo_simulator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

namespace Vrel {
namespace TensorNetworks {

namespace {}  // namespace

MPOSimulator::MPOSimulator(size_t nrQubits, int32_t seed) : impl_(nrQubits, static_cast<uint32_t>(seed)) {
  ResetQubitMaps();
}

void MPOSimulator::ResetQubitMaps() {
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  qubitsMap_.resize(n);
  qubitsMapInv_.resize(n);
  for (int64_t i = 0; i < n; ++i) qubitsMap_[i] = qubitsMapInv_[i] = i;
}

void MPOSimulator::Clear() {
  impl_.Clear();
  ResetQubitMaps();
}

void MPOSimulator::InitializeToAllOnes() {
  impl_.InitializeToAllOnes();
  ResetQubitMaps();
}

void MPOSimulator::InitializeToSingleOne(int64_t qubit) {
  impl_.InitializeToSingleOne(qubit);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToBasisState(const std::vector<bool>& bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToBasisState(uint64_t bits) {
  impl_.InitializeToBasisState(bits);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToMixtureOfBasisStates(const BasisMixture& mixture) {
  impl_.InitializeToMixtureOfBasisStates(mixture);
  ResetQubitMaps();
}

void MPOSimulator::InitializeToMixtureOfBasisStates(const IndexMixture& mixture) {
  impl_.InitializeToMixtureOfBasisStates(mixture);
  ResetQubitMaps();
}

void MPOSimulator::SetInitialQubitMap(const std::vector<int64_t>& qubitToSite) {
  const size_t n = GetNumberOfQubits();
  if (qubitToSite.size() != n) throw std::invalid_argument("Initial qubit-map size must match the number of qubits");
  std::vector<int64_t> inverse(n, -1);
  for (size_t q = 0; q < n; ++q) {
    const int64_t s = qubitToSite[q];
    if (s < 0 || s >= static_cast<int64_t>(n) || inverse[s] >= 0)
      throw std::invalid_argument("Initial qubit map must be a permutation");
    inverse[s] = static_cast<int64_t>(q);
  }
  qubitsMap_ = qubitToSite;
  qubitsMapInv_ = std::move(inverse);
}

// ------------------------------------------------------------------ checks

int MPOSimulator::ValidateMpoOperatorMatrix(const Eigen::MatrixXcd& m) {
  if (m.rows() != m.cols() || (m.rows() != 2 && m.rows() != 4))
    throw std::invalid_argument("MPO operators must be finite 2x2 or 4x4 matrices");
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!std::isfinite(m.data()[i].real()) || !std::isfinite(m.data()[i].imag()))
      throw std::invalid_argument("MPO operator contains a non-finite value");
  return m.rows() == 2 ? 1 : 2;
}

void MPOSimulator::ValidateQubit(int64_t q) const {
  if (q < 0 || q >= static_cast<int64_t>(GetNumberOfQubits())) throw std::out_of_range("Qubit index out of bounds");
}

void MPOSimulator::ValidateOperatorQubits(int arity, int64_t q0, int64_t q1) const {
  ValidateQubit(q0);
  if (arity < 2) return;
  ValidateQubit(q1);
  if (q0 == q1) throw std::invalid_argument("Two-qubit operators require distinct qubits");
}

void MPOSimulator::ValidateQubitSet(const std::set<int64_t>& qubits) const {
  for (int64_t q : qubits) ValidateQubit(q);
}

std::pair<int64_t, int64_t> MPOSimulator::MapOperatorQubits(int64_t q0, int64_t q1, int arity) {
  ValidateOperatorQubits(arity, q0, q1);
  int64_t s0 = qubitsMap_[q0];
  int64_t s1 = arity == 2 ? qubitsMap_[q1] : s0;
  if (arity == 2 && std::abs(s0 - s1) > 1) {
    BringQubitsTogether(q0, q1);
    s0 = qubitsMap_[q0];
    s1 = qubitsMap_[q1];
  }
  return {s0, s1};
}

void MPOSimulator::NotifyBonds() const {
  if (observer_) observer_(impl_.GetBondDimensions());
}

// ------------------------------------------------------------------ moves

void MPOSimulator::SwapStep(int64_t d, int64_t e) {
  impl_.ApplyGate(swapGate_, d, e);
  const int64_t qd = qubitsMapInv_[d], qe = qubitsMapInv_[e];
  qubitsMapInv_[d] = qe;
  qubitsMapInv_[e] = qd;
  qubitsMap_[qd] = e;
  qubitsMap_[qe] = d;
  NotifyBonds();
}

void MPOSimulator::BringQubitsTogether(int64_t q0, int64_t q1) {
  int64_t bond;
  if (chooser_) {
    bond = chooser_(impl_.GetBondDimensions());
  } else if (!optimizedSwapping_) {
    MoveQubitsAdjacent(q0, q1, false);
    return;
  } else {
    bond = FindCheapestBond(q0, q1);
  }
  MoveQubitsToBond(q0, q1, bond);
}

int64_t MPOSimulator::FindCheapestBond(int64_t q0, int64_t q1) const {
  const int64_t lo = std::min(qubitsMap_[q0], qubitsMap_[q1]), hi = std::max(qubitsMap_[q0], qubitsMap_[q1]);
  if (hi - lo <= 1) return lo;
  const std::vector<int64_t> dims = impl_.GetBondDimensions();
  int64_t best = lo;
  for (int64_t b = lo + 1; b < hi; ++b)
    if (dims[b] < dims[best]) best = b;
  return best;
}

void MPOSimulator::MoveQubitsToBond(int64_t q0, int64_t q1, int64_t bond) {
  const int64_t i = std::min(qubitsMap_[q0], qubitsMap_[q1]), j = std::max(qubitsMap_[q0], qubitsMap_[q1]);
  if (j - i <= 1) return;
  const int64_t a = qubitsMapInv_[i], b = qubitsMapInv_[j];
  if (bond < i || bond >= j) {
    if (!optimizedSwapping_) {
      MoveQubitsAdjacent(a, b, false);
      return;
    }
    bond = FindCheapestBond(q0, q1);
  }
  while (qubitsMap_[a] < bond) SwapStep(qubitsMap_[a], qubitsMap_[a] + 1);
  while (qubitsMap_[b] > bond + 1) SwapStep(qubitsMap_[b] - 1, qubitsMap_[b]);
}

void MPOSimulator::MoveQubitsAdjacent(int64_t qa, int64_t qb, bool rightOnly) {
  int64_t b = std::min(qubitsMap_[qa], qubitsMap_[qb]);
  const int64_t c = std::max(qubitsMap_[qa], qubitsMap_[qb]);
  if (c - b <= 1) return;
  const int64_t left = qubitsMapInv_[b], right = qubitsMapInv_[c];
  const int64_t m = static_cast<int64_t>(GetNumberOfQubits());
  if (!rightOnly) {
    const int64_t mid = (m - 1) / 2;
    if (b < mid && mid < c) {
      MoveQubitsAdjacent(left, qubitsMapInv_[mid], false);
      b = qubitsMap_[left];
    }
    if (b < m - c) {
      while (qubitsMap_[left] < c - 1) SwapStep(qubitsMap_[left], qubitsMap_[left] + 1);
      return;
    }
  }
  while (qubitsMap_[right] > b + 1) SwapStep(qubitsMap_[right] - 1, qubitsMap_[right]);
}

void MPOSimulator::MoveQubitsToFront(const std::set<int64_t>& qubits) {
  ValidateQubitSet(qubits);
  const int64_t n = static_cast<int64_t>(GetNumberOfQubits());
  const size_t k = qubits.size();
  size_t placed = 0;
  int64_t j = 0;
  while (j < n && qubits.count(qubitsMapInv_[j])) {
    ++placed;
    ++j;
  }
  // Sites below j hold placed qubits; the next qubit of the set is the one on
  // the lowest site above j, and every site between holds an outsider.
  while (placed < k) {
    int64_t i = j + 1;
    while (!qubits.count(qubitsMapInv_[i])) ++i;
    const int64_t a = qubitsMapInv_[i];
    MoveQubitsAdjacent(qubitsMapInv_[j], a, true);
    SwapStep(j, j + 1);
    ++placed;
    ++j;
  }
}

// --------------------------------------------------------------- operators

template <class Apply>
void MPOSimulator::RunOperator(const QuantumGate& gate, int64_t q0, int64_t q1, Apply apply) {
  const int arity = ValidateMpoOperatorMatrix(MPOSimulatorImpl::GateMatrix(gate));
  if (static_cast<size_t>(arity) != gate.GetQubitsNumber())
    throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
  const auto [s0, s1] = MapOperatorQubits(q0, q1, arity);
  apply(s0, s1);
  if (arity == 2) NotifyBonds();
}

std::pair<int64_t, int64_t> MPOSimulator::AppliedGateQubits(const AppliedGate& gate) {
  const int64_t q0 = ToSignedIndex(gate.GetQubit0()), q1 = ToSignedIndex(gate.GetQubit1());
  if (q0 < 0 || (gate.GetQubitsNumber() >= 2 && q1 < 0)) throw std::out_of_range("Qubit index out of bounds");
  return {q0, q1};
}

void MPOSimulator::ApplyOperator(const QuantumGate& gate, int64_t q0, int64_t q1) {
  RunOperator(gate, q0, q1, [&](int64_t s0, int64_t s1) { impl_.ApplyOperator(gate, s0, s1); });
}

void MPOSimulator::ApplyOperator(const AppliedGate& gate) {
  const auto [q0, q1] = AppliedGateQubits(gate);
  ApplyOperator(static_cast<const QuantumGate&>(gate), q0, q1);
}

void MPOSimulator::ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t q0, int64_t q1) {
  RunOperator(gate, q0, q1, [&](int64_t s0, int64_t s1) { impl_.ApplyOperatorAndNormalize(gate, s0, s1); });
}

void MPOSimulator::ApplyOperatorAndNormalize(const AppliedGate& gate) {
  const auto [q0, q1] = AppliedGateQubits(gate);
  ApplyOperatorAndNormalize(static_cast<const QuantumGate&>(gate), q0, q1);
}

void MPOSimulator::ApplyKrausChannelMatrices(const std::vector<Eigen::MatrixXcd>& kraus, int arity, int64_t q0,
                                             int64_t q1) {
  const auto [s0, s1] = MapOperatorQubits(q0, q1, arity);
  impl_.ApplyKrausChannel(kraus, s0, s1);
  if (arity == 2) NotifyBonds();
}

void MPOSimulator::ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t q0, int64_t q1) {
  if (kraus.empty()) return;
  const int arity = ValidateMpoOperatorMatrix(kraus.front());
  for (const auto& k : kraus)
    if (ValidateMpoOperatorMatrix(k) != arity)
      throw std::invalid_argument("All Kraus operators need to have the same number of qubits");
  ApplyKrausChannelMatrices(kraus, arity, q0, q1);
}

void MPOSimulator::ApplyKrausChannel(const std::vector<AppliedGate>& kraus) {
  if (kraus.empty()) return;
  const AppliedGate& first = kraus.front();
  const int arity = ValidateMpoOperatorMatrix(first.GetRawOperatorMatrix());
  if (static_cast<size_t>(arity) != first.GetQubitsNumber())
    throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
  std::vector<Eigen::MatrixXcd> matrices;
  matrices.reserve(kraus.size());
  for (const auto& g : kraus) {
    const int a = ValidateMpoOperatorMatrix(g.GetRawOperatorMatrix());
    if (static_cast<size_t>(a) != g.GetQubitsNumber())
      throw std::invalid_argument("Operator matrix dimensions do not match its declared arity");
    if (a != arity) throw std::invalid_argument("All Kraus operators need to have the same number of qubits");
    if (g.GetQubit0() != first.GetQubit0() || (arity >= 2 && g.GetQubit1() != first.GetQubit1()))
      throw std::invalid_argument("All Kraus operators need to act on the same qubits");
    matrices.push_back(g.GetRawOperatorMatrix());
  }
  const int64_t q0 = ToSignedIndex(first.GetQubit0());
  const int64_t q1 = arity >= 2 ? ToSignedIndex(first.GetQubit1()) : 0;
  if (q0 < 0 || q1 < 0) throw std::out_of_range("Qubit index out of bounds");
  ApplyKrausChannelMatrices(matrices, arity, q0, q1);
}

void MPOSimulator::ApplyReset(int64_t qubit) {
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Zero(2, 2), k1 = Eigen::MatrixXcd::Zero(2, 2);
  k0(0, 0) = 1.0;
  k1(0, 1) = 1.0;
  ApplyKrausChannel(std::vector<Eigen::MatrixXcd>{k0, k1}, qubit, 0);
}

// ------------------------------------------------------------ measurement

MPOSimulator::Outcomes MPOSimulator::ToQubits(const Outcomes& bySite) const {
  Outcomes out;
  for (const auto& [site, bit] : bySite) out[qubitsMapInv_[site]] = bit;
  return out;
}

bool MPOSimulator::MeasureQubit(int64_t qubit) {
  ValidateQubit(qubit);
  const bool outcome = impl_.MeasureQubit(qubitsMap_[qubit]);
  NotifyBonds();
  return outcome;
}

MPOSimulator::Outcomes MPOSimulator::Measure(const std::set<int64_t>& qubits) {
  ValidateQubitSet(qubits);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubitsMap_[q]);
  const Outcomes out = ToQubits(impl_.Measure(sites));
  NotifyBonds();
  return out;
}

double MPOSimulator::GetQubitProbability(int64_t qubit, bool zero) const {
  ValidateQubit(qubit);
  return impl_.GetQubitProbability(qubitsMap_[qubit], zero);
}

MPOSimulator::Outcomes MPOSimulator::MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) {
  if (qubits.empty()) return {};
  ValidateQubitSet(qubits);
  std::set<int64_t> sites;
  for (int64_t q : qubits) sites.insert(qubitsMap_[q]);
  return ToQubits(impl_.MeasureQubitsNoCollapse(sites));
}

MPOSimulator::Outcomes MPOSimulator::MeasureNoCollapse() { return ToQubits(impl_.MeasureNoCollapse()); }

// ------------------------------------------------------------ diagnostics

uint64_t MPOSimulator::ToSiteIndex(uint64_t i) const {
  uint64_t p = 0;
  for (size_t q = 0; q < qubitsMap_.size() && q < 64; ++q)
    if ((i >> q) & 1u) p |= uint64_t{1} << qubitsMap_[q];
  return p;
}

MPOSimulator::Complex MPOSimulator::GetMatrixElement(const std::vector<bool>& row,
                                                     const std::vector<bool>& column) const {
  const size_t n = GetNumberOfQubits();
  if (row.size() > n || column.size() > n) throw std::out_of_range("Qubit index is outside the register");
  std::vector<bool> r(n, false), c(n, false);
  for (size_t q = 0; q < row.size(); ++q) r[qubitsMap_[q]] = row[q];
  for (size_t q = 0; q < column.size(); ++q) c[qubitsMap_[q]] = column[q];
  return impl_.GetMatrixElement(r, c);
}

MPOSimulator::Complex MPOSimulator::GetMatrixElement(uint64_t row, uint64_t column) const {
  const size_t n = GetNumberOfQubits();
  // An index past the matrix has no element; reading its low bits would alias
  // it onto a different entry.
  if (!FitsRegister(row, n) || !FitsRegister(column, n)) return 0.0;
  std::vector<bool> r(n, false), c(n, false);
  for (size_t q = 0; q < n && q < 64; ++q) {
    r[q] = (row >> q) & 1u;
    c[q] = (column >> q) & 1u;
  }
  return GetMatrixElement(r, c);
}

Eigen::MatrixXcd MPOSimulator::DensityMatrixToQubitOrder(const Eigen::MatrixXcd& m) const {
  Eigen::MatrixXcd out(m.rows(), m.cols());
  std::vector<uint64_t> p(m.rows());
  for (Eigen::Index i = 0; i < m.rows(); ++i) p[i] = ToSiteIndex(i);
  for (Eigen::Index k = 0; k < m.cols(); ++k)
    for (Eigen::Index j = 0; j < m.rows(); ++j) out(j, k) = m(p[j], p[k]);
  return out;
}

Eigen::MatrixXcd MPOSimulator::GetDensityMatrix() const { return DensityMatrixToQubitOrder(impl_.GetDensityMatrix()); }

Eigen::MatrixXcd MPOSimulator::GetNormalizedDensityMatrix() const {
  return DensityMatrixToQubitOrder(impl_.GetNormalizedDensityMatrix());
}

Eigen::MatrixXcd MPOSimulator::PartialTrace(const std::vector<int64_t>& kept) const {
  if (kept.size() > GetNumberOfQubits()) throw std::invalid_argument("Keep qubits set size exceeds total qubits");
  std::vector<int64_t> sites;
  sites.reserve(kept.size());
  for (int64_t q : kept) {
    ValidateQubit(q);
    sites.push_back(qubitsMap_[q]);
  }
  return impl_.PartialTrace(sites);
}

MPOSimulator::Complex MPOSimulator::Overlap(const MPOSimulatorInterface& other) const {
  if (other.GetNumberOfQubits() != GetNumberOfQubits()) throw std::invalid_argument("MPO register sizes do not match");
  const auto* wrapped = dynamic_cast<const MPOSimulator*>(&other);
  if (wrapped && wrapped->qubitsMap_ == qubitsMap_) return impl_.Overlap(wrapped->impl_);
  const Eigen::MatrixXcd a = GetNormalizedDensityMatrix();
  if (a.size() == 0) return 0.0;
  const Eigen::MatrixXcd b = other.GetNormalizedDensityMatrix();
  return (a.array() * b.array().conjugate()).sum();
}

double MPOSimulator::FidelityWithStatevector(const Eigen::VectorXcd& psi) const {
  const size_t n = GetNumberOfQubits();
  if (n >= 63 || psi.size() != (Eigen::Index{1} << n))
    throw std::invalid_argument("Statevector dimension does not match the register");
  Eigen::VectorXcd bySite(psi.size());
  for (Eigen::Index i = 0; i < psi.size(); ++i) bySite[ToSiteIndex(i)] = psi[i];
  return impl_.FidelityWithStatevector(bySite);
}

std::string MPOSimulator::PauliStringToSiteOrder(const std::string& pauli) const {
  if (pauli.size() != GetNumberOfQubits())
    throw std::invalid_argument("Pauli string length must match the number of qubits");
  std::string bySite(pauli.size(), 'I');
  for (size_t q = 0; q < pauli.size(); ++q) bySite[qubitsMap_[q]] = pauli[q];
  return bySite;
}

MPOSimulator::Complex MPOSimulator::PauliStringTrace(const std::string& pauli) const {
  return impl_.PauliStringTrace(PauliStringToSiteOrder(pauli));
}

MPOSimulator::Complex MPOSimulator::ExpectationValue(const std::string& pauli) const {
  return impl_.ExpectationValue(PauliStringToSiteOrder(pauli));
}

void MPOSimulator::Print() const {
  impl_.Print();
  std::cout << "Qubits map: ";
  for (size_t q = 0; q < qubitsMap_.size(); ++q) std::cout << q << "->" << qubitsMap_[q] << " ";
  std::cout << std::endl;
}

// ------------------------------------------------------------ snapshots

void MPOSimulator::ValidateMpoState(const MPOSimulatorState& state) const {
  const size_t n = GetNumberOfQubits();
  if (state.gammas.size() != n || state.lambdas.size() + 1 != n)
    throw std::invalid_argument("MPO state qubit or bond count does not match the simulator");
  if (state.qubitsMap.size() != n || state.qubitsMapInv.size() != n)
    throw std::invalid_argument("MPO state qubit-map size does not match the simulator");
  for (size_t i = 0; i < n; ++i) {
    const MpoSiteTensor& g = state.gammas[i];
    if (g.dimension(0) < 1 || g.dimension(1) != 2 || g.dimension(2) != 2 || g.dimension(3) < 1)
      throw std::invalid_argument("MPO state contains an invalid site tensor");
    if ((i == 0 && g.dimension(0) != 1) || (i + 1 == n && g.dimension(3) != 1))
      throw std::invalid_argument("MPO state has invalid boundary bond dimensions");
    for (Eigen::Index j = 0; j < g.size(); ++j)
      if (!std::isfinite(g.data()[j].real()) || !std::isfinite(g.data()[j].imag()))
        throw std::invalid_argument("MPO state contains a non-finite tensor value");
  }
  for (size_t i = 0; i + 1 < n; ++i) {
    const MpoBondVector& l = state.lambdas[i];
    bool ok = l.size() >= 1 && l.size() == state.gammas[i].dimension(3) && l.size() == state.gammas[i + 1].dimension(0);
    for (Eigen::Index j = 0; ok && j < l.size(); ++j) ok = std::isfinite(l[j]) && l[j] >= 0.0;
    if (!ok) throw std::invalid_argument("MPO state has inconsistent bond dimensions");
  }
  std::vector<bool> seen(n, false);
  for (int64_t s : state.qubitsMap) {
    if (s < 0 || s >= static_cast<int64_t>(n) || seen[s])
      throw std::invalid_argument("MPO state qubit map is not a permutation");
    seen[s] = true;
  }
  std::fill(seen.begin(), seen.end(), false);
  for (size_t s = 0; s < n; ++s) {
    const int64_t q = state.qubitsMapInv[s];
    if (q < 0 || q >= static_cast<int64_t>(n) || seen[q])
      throw std::invalid_argument("MPO state inverse qubit map is not a permutation");
    seen[q] = true;
    if (state.qubitsMap[q] != static_cast<int64_t>(s))
      throw std::invalid_argument("MPO state qubit maps are not inverses");
  }
}

MPOSimulator::StatePtr MPOSimulator::GetState() const {
  StatePtr engine = impl_.GetState();
  auto* base = dynamic_cast<MPOSimulatorBaseState*>(engine.get());
  if (!base) throw std::logic_error("MPO implementation returned an incompatible state type");
  auto state = std::make_shared<MPOSimulatorState>();
  state->lambdas = std::move(base->lambdas);
  state->gammas = std::move(base->gammas);
  state->qubitsMap = qubitsMap_;
  state->qubitsMapInv = qubitsMapInv_;
  return state;
}

void MPOSimulator::SetState(const StatePtr& state) {
  if (!state) return;
  const auto* s = dynamic_cast<const MPOSimulatorState*>(state.get());
  if (!s) throw std::invalid_argument("State is not compatible with MPOSimulator");
  ValidateMpoState(*s);
  auto base = std::make_shared<MPOSimulatorBaseState>();
  base->lambdas = s->lambdas;
  base->gammas = s->gammas;
  std::vector<int64_t> map = s->qubitsMap, inv = s->qubitsMapInv;
  impl_.SetState(StatePtr(std::move(base)));
  qubitsMap_ = std::move(map);
  qubitsMapInv_ = std::move(inv);
}

void MPOSimulator::SetState(StatePtr&& state) {
  if (!state) return;
  auto* s = dynamic_cast<MPOSimulatorState*>(state.get());
  if (!s) throw std::invalid_argument("State is not compatible with MPOSimulator");
  ValidateMpoState(*s);
  auto base = std::make_shared<MPOSimulatorBaseState>();
  base->lambdas = std::move(s->lambdas);
  base->gammas = std::move(s->gammas);
  std::vector<int64_t> map = std::move(s->qubitsMap), inv = std::move(s->qubitsMapInv);
  state.reset();
  impl_.SetState(StatePtr(std::move(base)));
  qubitsMap_ = std::move(map);
  qubitsMapInv_ = std::move(inv);
}

std::unique_ptr<MPOSimulator> MPOSimulator::Clone() const {
  auto copy = std::make_unique<MPOSimulator>(GetNumberOfQubits(), 0);
  copy->qubitsMap_ = qubitsMap_;
  copy->qubitsMapInv_ = qubitsMapInv_;
  copy->impl_.SetTruncationSettings(impl_.GetTruncationSettings());
  copy->impl_.SetKrausCompletenessCheckMode(impl_.GetKrausCompletenessCheckMode());
  copy->impl_.SetRestoreTraceAfterTruncation(impl_.GetRestoreTraceAfterTruncation());
  copy->impl_.SetHermitizeAfterTruncation(impl_.GetHermitizeAfterTruncation());
  copy->impl_.SetSvdAlgorithm(impl_.GetSvdAlgorithm());
  copy->impl_.MutableLambdas() = impl_.Lambdas();
  copy->impl_.MutableGammas() = impl_.Gammas();
  copy->optimizedSwapping_ = optimizedSwapping_;
  if (saved_) {
    const auto* s = dynamic_cast<const MPOSimulatorState*>(saved_.get());
    if (!s) throw std::logic_error("Saved MPO state has an incompatible type");
    ValidateMpoState(*s);
    copy->saved_ = std::make_shared<MPOSimulatorState>(*s);
  }
  return copy;
}

}  // namespace TensorNetworks
}  // namespace Vrel
