#include "vrel/tensor_networks/mpo_simulator_base.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <stdexcept>
#include <typeinfo>

#include "utils/random.h"

namespace Vrel {
namespace TensorNetworks {

namespace {

using Complex = std::complex<double>;
using ConstSlice = Eigen::Map<const Eigen::MatrixXcd, 0, Eigen::OuterStride<>>;
using RowVector = Eigen::RowVectorXcd;

// The L x R matrix Gamma(., k, b, .) of a site: column r starts at
// L*(k + 2*b) + 4L*r.
ConstSlice Slice(const MpoSiteTensor& t, int k, int b) {
  const Eigen::Index left = t.dimension(0);
  return ConstSlice(t.data() + left * (k + 2 * b), left, t.dimension(3), Eigen::OuterStride<>(4 * left));
}

// Weight j of a bond, 0 beyond its length.
double Weight(const MpoBondVector& w, Eigen::Index j) { return j < w.size() ? w[j] : 0.0; }

// E (1 x L) scaled column-wise by the bond weights on its left.
RowVector Weighted(const RowVector& e, const MpoBondVector* w) {
  if (!w) return e;
  RowVector out(e.size());
  for (Eigen::Index j = 0; j < e.size(); ++j) out[j] = e[j] * Weight(*w, j);
  return out;
}

// E * sum_{k,b} C(k, b) Gamma(., k, b, .), exact zeros of C skipped.
RowVector Step(const RowVector& e, const MpoSiteTensor& t, const Eigen::Matrix2cd& c) {
  RowVector out = RowVector::Zero(t.dimension(3));
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 2; ++b) {
      if (c(k, b) == Complex(0.0, 0.0)) continue;
      out.noalias() += c(k, b) * (e * Slice(t, k, b));
    }
  return out;
}

Eigen::Matrix2cd TraceMap() { return Eigen::Matrix2cd::Identity(); }

Eigen::Matrix2cd ElementMap(bool k, bool b) {
  Eigen::Matrix2cd c = Eigen::Matrix2cd::Zero();
  c(k ? 1 : 0, b ? 1 : 0) = 1.0;
  return c;
}

bool NearZero(Complex t) { return !(std::abs(t) >= kMpoTraceEpsilon); }

std::vector<bool> IndexBits(uint64_t index, size_t n) {
  std::vector<bool> bits(n, false);
  for (size_t i = 0; i < n && i < 64; ++i) bits[i] = (index >> i) & 1u;
  return bits;
}

MpoSiteTensor Projector(bool bit) {
  MpoSiteTensor t(1, 2, 2, 1);
  MPOSimulatorBase::SetSiteToBasisProjector(t, bit);
  return t;
}

// The 2x2 matrix of a Pauli letter; anything else throws.
Eigen::Matrix2cd PauliCharToMatrix(char ch) {
  Eigen::Matrix2cd m = Eigen::Matrix2cd::Zero();
  switch (std::toupper(static_cast<unsigned char>(ch))) {
    case 'I':
      m(0, 0) = m(1, 1) = 1.0;
      break;
    case 'X':
      m(0, 1) = m(1, 0) = 1.0;
      break;
    case 'Y':
      m(0, 1) = Complex(0.0, -1.0);
      m(1, 0) = Complex(0.0, 1.0);
      break;
    case 'Z':
      m(0, 0) = 1.0;
      m(1, 1) = -1.0;
      break;
    default:
      throw std::invalid_argument("Invalid operator in the Pauli string");
  }
  return m;
}

}  // namespace

double ClampMpoProbability(double x) {
  if (x < 0.0 && x > -1e-12) return 0.0;
  if (x > 1.0 && x < 1.000000000001) return 1.0;
  return x;
}

double MPOSimulatorInterface::GetBasisStateProbability(const std::vector<bool>& bits) const {
  const Complex t = Trace();
  if (NearZero(t)) return 0.0;
  return ClampMpoProbability((GetMatrixElement(bits, bits) / t).real());
}

double MPOSimulatorInterface::GetBasisStateProbability(uint64_t bits) const {
  const Complex t = Trace();
  if (NearZero(t)) return 0.0;
  return ClampMpoProbability((GetMatrixElement(bits, bits) / t).real());
}

MPOSimulatorBase::MPOSimulatorBase(size_t num_qubits, uint32_t seed) {
  lambdas_.assign(num_qubits > 0 ? num_qubits - 1 : 0, MpoBondVector::Ones(1));
  gammas_.assign(num_qubits, MpoSiteTensor(1, 2, 2, 1));
  if (num_qubits == 0) throw std::invalid_argument("MPOSimulator requires at least one qubit");
  for (auto& g : gammas_) SetSiteToBasisProjector(g, false);
  Utils::SeedFromHalves(generator_, Utils::WithClock(seed));
}

void MPOSimulatorBase::Reseed(uint64_t v) { Utils::SeedFromHalves(generator_, v); }

void MPOSimulatorBase::SetSiteToBasisProjector(MpoSiteTensor& site, bool bit) {
  site.setZero();
  site(0, bit ? 1 : 0, bit ? 1 : 0, 0) = 1.0;
}

void MPOSimulatorBase::ScaleSite(int64_t site, Complex factor) { gammas_[site] = gammas_[site] * factor; }

std::vector<int64_t> MPOSimulatorBase::GetBondDimensions() const {
  std::vector<int64_t> dims;
  dims.reserve(lambdas_.size());
  for (const auto& l : lambdas_) dims.push_back(static_cast<int64_t>(l.size()));
  return dims;
}

void MPOSimulatorBase::CheckSite(int64_t site) const {
  if (site < 0 || site >= static_cast<int64_t>(gammas_.size())) throw std::out_of_range("Qubit index out of bounds");
}

void MPOSimulatorBase::Clear() {
  const size_t n = gammas_.size();
  lambdas_.assign(n > 0 ? n - 1 : 0, MpoBondVector::Ones(1));
  gammas_.assign(n, Projector(false));
}

void MPOSimulatorBase::InitializeToAllOnes() {
  const size_t n = gammas_.size();
  lambdas_.assign(n > 0 ? n - 1 : 0, MpoBondVector::Ones(1));
  gammas_.assign(n, Projector(true));
}

void MPOSimulatorBase::InitializeToSingleOne(int64_t site) {
  Clear();
  if (site >= 0 && site < static_cast<int64_t>(gammas_.size())) SetSiteToBasisProjector(gammas_[site], true);
}

void MPOSimulatorBase::InitializeToBasisState(const std::vector<bool>& bits) {
  if (bits.size() > gammas_.size()) throw std::invalid_argument("Basis state has more bits than the MPO register");
  Clear();
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) SetSiteToBasisProjector(gammas_[i], true);
}

void MPOSimulatorBase::InitializeToBasisState(uint64_t bits) {
  // A value that does not fit is refused like a bit vector that is too long,
  // rather than silently keeping the previous state.
  if (!FitsRegister(bits, gammas_.size()))
    throw std::invalid_argument("Basis state has more bits than the MPO register");
  InitializeToBasisState(IndexBits(bits, gammas_.size()));
}

void MPOSimulatorBase::InitializeToMixtureOfBasisStates(const BasisMixture& mixture) {
  const size_t n = gammas_.size();
  if (mixture.empty()) throw std::invalid_argument("Mixture must contain at least one valid positive weight");
  double largest = 0.0;
  for (const auto& [bits, w] : mixture) {
    if (!std::isfinite(w)) throw std::invalid_argument("Mixture weights must be finite");
    if (bits.size() > n) throw std::invalid_argument("Mixture basis state has more bits than the MPO register");
    if (w > 0.0) largest = std::max(largest, w);
  }
  if (!(largest > 0.0)) throw std::invalid_argument("Mixture must contain at least one valid positive weight");
  // Weights are scaled by the largest one first so that their sum cannot
  // overflow for finite inputs.
  std::map<std::vector<bool>, double> merged;
  double sum = 0.0;
  for (const auto& [bits, w] : mixture) {
    if (!(w > 0.0)) continue;
    std::vector<bool> key = bits;
    key.resize(n, false);
    merged[key] += w / largest;
    sum += w / largest;
  }
  if (merged.empty() || !std::isfinite(sum) || sum <= 0.0)
    throw std::invalid_argument("Mixture must contain at least one valid positive weight");

  const Eigen::Index m = static_cast<Eigen::Index>(merged.size());
  std::vector<MpoBondVector> lambdas(n - 1, MpoBondVector::Ones(m));
  std::vector<MpoSiteTensor> gammas;
  gammas.reserve(n);
  for (size_t s = 0; s < n; ++s) {
    const Eigen::Index left = s == 0 ? 1 : m, right = s + 1 == n ? 1 : m;
    MpoSiteTensor t(left, 2, 2, right);
    t.setZero();
    Eigen::Index k = 0;
    for (const auto& [key, value] : merged) {
      const int b = key[s] ? 1 : 0;
      const Complex entry = s == 0 ? Complex(value / sum, 0.0) : Complex(1.0, 0.0);
      t(s == 0 ? 0 : k, b, b, s + 1 == n ? 0 : k) += entry;
      ++k;
    }
    gammas.push_back(std::move(t));
  }
  lambdas_ = std::move(lambdas);
  gammas_ = std::move(gammas);
}

void MPOSimulatorBase::InitializeToMixtureOfBasisStates(const IndexMixture& mixture) {
  const size_t n = gammas_.size();
  BasisMixture bits;
  bits.reserve(mixture.size());
  for (const auto& [index, w] : mixture) {
    if (!std::isfinite(w)) throw std::invalid_argument("Mixture weights must be finite");
    if (!FitsRegister(index, n)) throw std::invalid_argument("Mixture basis state has more bits than the MPO register");
    bits.emplace_back(IndexBits(index, n), w);
  }
  InitializeToMixtureOfBasisStates(bits);
}

bool MPOSimulatorBase::SetKrausCompletenessCheckMode(int32_t mode) {
  if (mode < 0 || mode > 2) throw std::invalid_argument("Unrecognized Kraus completeness check mode");
  kraus_mode_ = mode;
  return true;
}

MPOSimulatorBase::Complex MPOSimulatorBase::ContractWithSiteFunctor(const SiteMap& map) const {
  const int64_t n = static_cast<int64_t>(gammas_.size());
  if (n == 0) return 0.0;
  RowVector e = RowVector::Ones(1);
  for (int64_t s = 0; s < n; ++s) e = Step(Weighted(e, s > 0 ? &lambdas_[s - 1] : nullptr), gammas_[s], map(s));
  return e[0];
}

MPOSimulatorBase::Complex MPOSimulatorBase::Trace() const {
  return ContractWithSiteFunctor([](int64_t) { return TraceMap(); });
}

void MPOSimulatorBase::RestoreTrace() {
  const Complex t = Trace();
  if (!IsSafelyPositiveTrace(t))
    throw std::runtime_error("Cannot restore trace of an MPO operator whose trace is not safely positive");
  // Dividing by the real part keeps rounding in the imaginary part of the
  // trace from rotating every element of rho by a phase.
  ScaleSite(0, 1.0 / t.real());
}

void MPOSimulatorBase::RestoreTraceIfPositive() {
  const Complex t = Trace();
  if (IsSafelyPositiveTrace(t)) ScaleSite(0, 1.0 / t.real());
}

double MPOSimulatorBase::GetQubitProbability(int64_t site, bool zero) const {
  CheckSite(site);
  const bool bit = !zero;
  const Complex v = ContractWithSiteFunctor([&](int64_t s) { return s == site ? ElementMap(bit, bit) : TraceMap(); });
  const Complex t = Trace();
  if (NearZero(t)) return 0.0;
  return ClampMpoProbability((v / t).real());
}

MPOSimulatorBase::Complex MPOSimulatorBase::GetMatrixElement(const std::vector<bool>& row,
                                                             const std::vector<bool>& column) const {
  return ContractWithSiteFunctor([&](int64_t s) {
    const size_t i = static_cast<size_t>(s);
    return ElementMap(i < row.size() && row[i], i < column.size() && column[i]);
  });
}

MPOSimulatorBase::Complex MPOSimulatorBase::GetMatrixElement(uint64_t row, uint64_t column) const {
  // An index past the matrix has no element; reading only its low bits would
  // alias it onto a different entry.
  if (!FitsRegister(row, gammas_.size()) || !FitsRegister(column, gammas_.size())) return 0.0;
  return GetMatrixElement(IndexBits(row, gammas_.size()), IndexBits(column, gammas_.size()));
}

MPOSimulatorBase::Complex MPOSimulatorBase::TraceOfSquare() const {
  const size_t n = gammas_.size();
  if (n == 0) return 0.0;
  Eigen::MatrixXcd e = Eigen::MatrixXcd::Ones(1, 1);
  for (size_t s = 0; s < n; ++s) {
    const MpoSiteTensor& g = gammas_[s];
    Eigen::MatrixXcd next = Eigen::MatrixXcd::Zero(g.dimension(3), g.dimension(3));
    // Tr(rho rho) pairs ket f of the first factor with bra f of the second:
    // sum_{f,e} A_fe^T E A_ef.
    for (int f = 0; f < 2; ++f)
      for (int b = 0; b < 2; ++b) next.noalias() += Slice(g, f, b).transpose() * e * Slice(g, b, f);
    if (s + 1 < n) {
      const MpoBondVector& w = lambdas_[s];
      for (Eigen::Index k = 0; k < next.rows(); ++k)
        for (Eigen::Index j = 0; j < next.cols(); ++j) next(k, j) *= Weight(w, k) * Weight(w, j);
    }
    e = std::move(next);
  }
  return e(0, 0);
}

double MPOSimulatorBase::Purity() const {
  const Complex t = Trace();
  if (!IsSafelyPositiveTrace(t))
    throw std::runtime_error("Cannot compute purity of an MPO operator whose trace is not safely positive");
  return (TraceOfSquare() / (t * t)).real();
}

namespace {

// Depth-first walk over the sites that fills out(row, column) for every
// combination of (ket, bra) bits at the branching sites, the other sites
// traced out. pos[s] is the result bit of site s, or -1 for a traced site.
void Enumerate(const std::vector<MpoSiteTensor>& gammas, const std::vector<MpoBondVector>& lambdas,
               const std::vector<int>& pos, size_t s, const RowVector& e, uint64_t row, uint64_t col,
               Eigen::MatrixXcd& out) {
  if (s == gammas.size()) {
    out(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) = e[0];
    return;
  }
  const RowVector in = Weighted(e, s > 0 ? &lambdas[s - 1] : nullptr);
  if (pos[s] < 0) {
    Enumerate(gammas, lambdas, pos, s + 1, Step(in, gammas[s], TraceMap()), row, col, out);
    return;
  }
  const uint64_t bit = uint64_t{1} << pos[s];
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 2; ++b) {
      const RowVector next = in * Slice(gammas[s], k, b);
      Enumerate(gammas, lambdas, pos, s + 1, next, row | (k ? bit : 0), col | (b ? bit : 0), out);
    }
}

}  // namespace

Eigen::MatrixXcd MPOSimulatorBase::BuildDensityMatrix() const {
  const size_t n = gammas_.size();
  if (n == 0) return Eigen::MatrixXcd(0, 0);
  if (n > kMpoDenseQubitLimit) throw std::runtime_error("Too many qubits to build the full density matrix");
  const Eigen::Index dim = Eigen::Index{1} << n;
  Eigen::MatrixXcd m(dim, dim);
  std::vector<int> pos(n);
  for (size_t s = 0; s < n; ++s) pos[s] = static_cast<int>(s);
  Enumerate(gammas_, lambdas_, pos, 0, RowVector::Ones(1), 0, 0, m);
  return m;
}

Eigen::MatrixXcd MPOSimulatorBase::GetNormalizedDensityMatrix() const {
  Eigen::MatrixXcd m = BuildDensityMatrix();
  if (m.size() == 0) return m;
  const Complex t = Trace();
  if (!IsSafelyPositiveTrace(t))
    throw std::runtime_error("Cannot normalize an MPO operator whose trace is not safely positive");
  return m / t;
}

double MPOSimulatorBase::HermiticityResidual() const {
  const Eigen::MatrixXcd m = BuildDensityMatrix();
  if (m.size() == 0) return 0.0;
  return (m - m.adjoint()).norm();
}

bool MPOSimulatorBase::IsHermitian(double tolerance) const { return HermiticityResidual() < tolerance; }

Eigen::MatrixXcd MPOSimulatorBase::PartialTrace(const std::vector<int64_t>& kept) const {
  const size_t n = gammas_.size();
  if (kept.size() > n) throw std::invalid_argument("Keep qubits set size exceeds total qubits");
  std::vector<int> pos(n, -1);
  for (size_t m = 0; m < kept.size(); ++m) {
    CheckSite(kept[m]);
    if (pos[kept[m]] >= 0) throw std::invalid_argument("Duplicate qubit index in keepQubits");
    pos[kept[m]] = static_cast<int>(m);
  }
  // The result is dense in the kept qubits: cap it like every dense read-out
  // instead of allocating 4^k entries without bound.
  if (kept.size() > kMpoDenseQubitLimit)
    throw std::length_error("Partial trace keeps more than 13 qubits, the limit of dense read-outs");
  const Eigen::Index dim = Eigen::Index{1} << kept.size();
  Eigen::MatrixXcd out = Eigen::MatrixXcd::Zero(dim, dim);
  const Complex t = Trace();
  if (NearZero(t)) return out;
  Enumerate(gammas_, lambdas_, pos, 0, RowVector::Ones(1), 0, 0, out);
  return out / t;
}

MPOSimulatorBase::Complex MPOSimulatorBase::Overlap(const MPOSimulatorInterface& other) const {
  if (other.GetNumberOfQubits() != GetNumberOfQubits()) throw std::invalid_argument("MPO register sizes do not match");
  const auto* base = dynamic_cast<const MPOSimulatorBase*>(&other);
  if (!base) {
    const Eigen::MatrixXcd a = GetNormalizedDensityMatrix();
    if (a.size() == 0) return 0.0;
    const Eigen::MatrixXcd b = other.GetNormalizedDensityMatrix();
    return (a.array() * b.array().conjugate()).sum();
  }
  const size_t n = gammas_.size();
  if (n == 0) return 0.0;
  Eigen::MatrixXcd e = Eigen::MatrixXcd::Ones(1, 1);
  for (size_t s = 0; s < n; ++s) {
    const MpoSiteTensor& a = gammas_[s];
    const MpoSiteTensor& b = base->gammas_[s];
    Eigen::MatrixXcd next = Eigen::MatrixXcd::Zero(a.dimension(3), b.dimension(3));
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 2; ++k) next.noalias() += Slice(a, f, k).transpose() * e * Slice(b, f, k).conjugate();
    if (s + 1 < n) {
      for (Eigen::Index k = 0; k < next.rows(); ++k)
        for (Eigen::Index j = 0; j < next.cols(); ++j)
          next(k, j) *= Weight(lambdas_[s], k) * Weight(base->lambdas_[s], j);
    }
    e = std::move(next);
  }
  const Complex ta = Trace(), tb = base->Trace();
  if (NearZero(ta) || NearZero(tb)) return 0.0;
  return e(0, 0) / (ta * std::conj(tb));
}

double MPOSimulatorBase::FidelityWithStatevector(const Eigen::VectorXcd& psi) const {
  const size_t n = gammas_.size();
  if (n >= 63 || psi.size() != (Eigen::Index{1} << n))
    throw std::invalid_argument("Statevector dimension does not match the register");
  int64_t widest = 1;
  for (const auto& l : lambdas_) widest = std::max<int64_t>(widest, l.size());
  if (static_cast<uint64_t>(psi.size()) > kMpoFidelityWorkLimit / static_cast<uint64_t>(widest))
    throw std::length_error("Fidelity with a state vector needs more than 2^25 amplitude-bond entries");
  const Complex t = Trace();
  if (NearZero(t)) return 0.0;

  // rho psi site by site: before site s, row i of x holds the ket bits of the
  // sites below s and the amplitude bits of the sites from s on, the columns
  // the open bond. Each site turns its amplitude bit into a ket bit.
  const Eigen::Index dim = psi.size();
  Eigen::MatrixXcd x = psi;
  for (size_t s = 0; s < n; ++s) {
    const MpoSiteTensor& g = gammas_[s];
    if (s > 0) x = x * lambdas_[s - 1].cast<Complex>().asDiagonal();
    Eigen::MatrixXcd y = Eigen::MatrixXcd::Zero(dim, g.dimension(3));
    const Eigen::Index low = Eigen::Index{1} << s;
    for (Eigen::Index high = 0; high < dim; high += 2 * low)
      for (int k = 0; k < 2; ++k)
        for (int b = 0; b < 2; ++b)
          y.middleRows(high + k * low, low).noalias() += x.middleRows(high + b * low, low) * Slice(g, k, b);
    x = std::move(y);
  }
  const Complex f = psi.dot(x.col(0)) / t;
  return std::clamp(f.real(), 0.0, 1.0);
}

MPOSimulatorBase::Complex MPOSimulatorBase::PauliStringTrace(const std::string& pauli) const {
  if (pauli.size() != gammas_.size())
    throw std::invalid_argument("Pauli string length must match the number of qubits");
  std::vector<Eigen::Matrix2cd> maps;
  maps.reserve(pauli.size());
  // Tr(rho_site M) = sum_{k,b} Gamma(k, b) M(b, k).
  for (char ch : pauli) maps.push_back(PauliCharToMatrix(ch).transpose());
  return ContractWithSiteFunctor([&](int64_t s) { return maps[s]; });
}

MPOSimulatorBase::Complex MPOSimulatorBase::ExpectationValue(const std::string& pauli) const {
  const Complex v = PauliStringTrace(pauli);
  const Complex t = Trace();
  if (NearZero(t)) return 0.0;
  return v / t;
}

double MPOSimulatorBase::CheckMpoMeasurementProbability(double x) {
  // Once each bit is drawn from its own conditional, a value outside [0, 1]
  // beyond rounding only arises from an operator that truncation has left
  // with negative diagonal weight. Clamping is the defined answer for it;
  // the engine does not write to the process's error stream, which in the
  // shot loop printed one line per draw.
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, 0.0, 1.0);
}

MPOSimulatorBase::Outcomes MPOSimulatorBase::SampleSitesNoCollapse(int64_t last) {
  Outcomes out;
  const int64_t n = static_cast<int64_t>(gammas_.size());
  const Complex t = n == 0 ? Complex(0.0, 0.0) : Trace();
  // No outcome can be drawn from a state without probability mass; an empty
  // sample would read as success to a caller counting shots.
  if (n == 0 || NearZero(t)) throw std::runtime_error("Cannot sample an MPO state whose trace is zero");
  last = std::clamp<int64_t>(last, 0, n - 1);

  // Each bit is drawn from its conditional probability given the bits drawn
  // before it: p(0 | prefix) = w(prefix, 0) / (w(prefix, 0) + w(prefix, 1)),
  // where w contracts the prefix environment on the left with the traced tail
  // on the right. Only the ratio matters, so both environments are rescaled
  // to a largest entry of 1 at every site. Dividing by the running product of
  // earlier draws instead would let that product reach 2^-52 after 52 fair
  // bits and pin every later bit, and would drift from the true prefix weight
  // as soon as one conditional had to be clamped.
  const auto rescale = [](auto& v) {
    const double largest = v.cwiseAbs().maxCoeff();
    if (largest > 0.0 && std::isfinite(largest)) v /= largest;
  };
  // right[s] (length L_s) contracts sites s .. n-1 with the trace map, the
  // weights between them included; one small product per site.
  std::vector<Eigen::VectorXcd> right(n + 1);
  right[n] = Eigen::VectorXcd::Ones(1);
  for (int64_t s = n - 1; s > 0; --s) {
    const MpoSiteTensor& g = gammas_[s];
    Eigen::VectorXcd v = right[s + 1];
    if (s + 1 < n)
      for (Eigen::Index j = 0; j < v.size(); ++j) v[j] *= Weight(lambdas_[s], j);
    right[s] = Slice(g, 0, 0) * v + Slice(g, 1, 1) * v;
    rescale(right[s]);
  }
  RowVector prefix = RowVector::Ones(1);
  for (int64_t s = 0; s <= last; ++s) {
    const MpoSiteTensor& g = gammas_[s];
    const RowVector in = Weighted(prefix, s > 0 ? &lambdas_[s - 1] : nullptr);
    RowVector zero = in * Slice(g, 0, 0);
    RowVector one = in * Slice(g, 1, 1);
    Eigen::VectorXcd tail = right[s + 1];
    if (s + 1 < n)
      for (Eigen::Index j = 0; j < tail.size(); ++j) tail[j] *= Weight(lambdas_[s], j);
    const double w0 = (zero * tail).value().real();
    const double w1 = (one * tail).value().real();
    const double total = w0 + w1;
    // The two weights add up to the weight of the bit chosen before, which
    // was positive; only a numerical breakdown of the chain gets here.
    if (!(total > 0.0) || !std::isfinite(total))
      throw std::runtime_error("Cannot sample an MPO state: a drawn prefix has no probability mass");
    const double d = CheckMpoMeasurementProbability(w0 / total);
    // d = 1 must give 0 even for the draw u = 0 (1 - u = 1).
    const double u = Uniform();
    const bool bit = d >= 1.0 ? false : !(d > 1.0 - u);
    out[s] = bit;
    prefix = bit ? std::move(one) : std::move(zero);
    rescale(prefix);
  }
  return out;
}

MPOSimulatorBase::Outcomes MPOSimulatorBase::MeasureQubitsNoCollapse(const std::set<int64_t>& sites) {
  if (sites.empty()) return {};
  for (int64_t s : sites) CheckSite(s);
  Outcomes all = SampleSitesNoCollapse(*sites.rbegin());
  Outcomes out;
  for (int64_t s : sites) {
    auto it = all.find(s);
    if (it != all.end()) out[s] = it->second;
  }
  return out;
}

MPOSimulatorBase::Outcomes MPOSimulatorBase::MeasureNoCollapse() {
  return SampleSitesNoCollapse(static_cast<int64_t>(gammas_.size()) - 1);
}

void MPOSimulatorBase::MoveQubitsToFront(const std::set<int64_t>& sites) {
  for (int64_t s : sites) CheckSite(s);
}

MPOSimulatorBase::StatePtr MPOSimulatorBase::GetState() const {
  auto state = std::make_shared<MPOSimulatorBaseState>();
  state->lambdas = lambdas_;
  state->gammas = gammas_;
  return state;
}

const MPOSimulatorBaseState& MPOSimulatorBase::LoadState(const StatePtr& state) const {
  const MPOSimulatorStateInterface& ref = *state;
  if (typeid(ref) != typeid(MPOSimulatorBaseState))
    throw std::invalid_argument("State type is incompatible with MPOSimulatorImpl");
  const auto& s = static_cast<const MPOSimulatorBaseState&>(ref);
  const size_t n = gammas_.size();
  if (s.gammas.size() != n || s.lambdas.size() + 1 != n)
    throw std::invalid_argument("MPO state dimensions do not match the simulator");
  for (size_t i = 0; i < n; ++i) {
    const MpoSiteTensor& g = s.gammas[i];
    if (g.dimension(0) < 1 || g.dimension(1) != 2 || g.dimension(2) != 2 || g.dimension(3) < 1 ||
        (i == 0 && g.dimension(0) != 1) || (i + 1 == n && g.dimension(3) != 1))
      throw std::invalid_argument("MPO state contains an invalid site tensor");
    for (Eigen::Index j = 0; j < g.size(); ++j)
      if (!std::isfinite(g.data()[j].real()) || !std::isfinite(g.data()[j].imag()))
        throw std::invalid_argument("MPO state contains a non-finite tensor value");
    if (i + 1 == n) break;
    const MpoBondVector& l = s.lambdas[i];
    if (l.size() < 1 || l.size() != g.dimension(3) || l.size() != s.gammas[i + 1].dimension(0))
      throw std::invalid_argument("MPO state contains an invalid bond");
    for (Eigen::Index j = 0; j < l.size(); ++j)
      if (!std::isfinite(l[j]) || l[j] < 0.0) throw std::invalid_argument("MPO state contains an invalid bond");
  }
  return s;
}

void MPOSimulatorBase::SetState(const StatePtr& state) {
  if (!state) return;
  const MPOSimulatorBaseState& s = LoadState(state);
  std::vector<MpoBondVector> lambdas = s.lambdas;
  std::vector<MpoSiteTensor> gammas = s.gammas;
  lambdas_ = std::move(lambdas);
  gammas_ = std::move(gammas);
}

void MPOSimulatorBase::SetState(StatePtr&& state) {
  if (!state) return;
  LoadState(state);
  auto& s = static_cast<MPOSimulatorBaseState&>(*state);
  std::swap(lambdas_, s.lambdas);
  std::swap(gammas_, s.gammas);
}

void MPOSimulatorBase::Print() const {
  const size_t n = gammas_.size();
  for (size_t s = 0; s < n; ++s) {
    const MpoSiteTensor& g = gammas_[s];
    std::cout << "\nGamma " << s << " (leftBond, ket, bra, rightBond):\n";
    for (int k = 0; k < 2; ++k)
      for (int b = 0; b < 2; ++b) {
        std::cout << "ket " << k << ", bra " << b << " matrix:\n";
        for (Eigen::Index l = 0; l < g.dimension(0); ++l) {
          for (Eigen::Index r = 0; r < g.dimension(3); ++r) std::cout << g(l, k, b, r) << " ";
          std::cout << "\n";
        }
      }
    if (s < lambdas_.size()) std::cout << "Lambda " << s << ":\n" << lambdas_[s] << "\n";
  }
  std::cout.flush();
}

}  // namespace TensorNetworks
}  // namespace Vrel
