#include "vrel/qubit_register.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "utils/random.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

const char* const kDimensionMismatch = "Statevector dimension does not match the register";
const char* const kOutsideRegister = "Qubit index is outside the register";
const char* const kZeroProbability = "Cannot collapse onto an outcome of zero probability";

uint64_t DimensionFor(uint64_t nrQubits) {
  // 2^63 entries could not be indexed by Eigen; far larger than any memory anyway.
  if (nrQubits >= 63) throw std::length_error("Qubit count is too large for a state vector");
  return uint64_t{1} << nrQubits;
}

// Pauli letter of an exact X, Y, Z or identity matrix; 0 for anything else.
template <class MatrixClass>
char PauliLetter(const MatrixClass& m) {
  using C = std::complex<double>;
  if (m.rows() != 2 || m.cols() != 2) return 0;
  const C a = m(0, 0), b = m(0, 1), c = m(1, 0), d = m(1, 1);
  const C one(1, 0), zero(0, 0), i(0, 1);
  if (a == one && b == zero && c == zero && d == one) return 'I';
  if (a == zero && b == one && c == one && d == zero) return 'X';
  if (a == zero && b == -i && c == i && d == zero) return 'Y';
  if (a == one && b == zero && c == zero && d == -one) return 'Z';
  return 0;
}

}  // namespace

template <class VectorClass, class MatrixClass>
QubitRegister<VectorClass, MatrixClass>::QubitRegister(uint64_t nrQubits, uint32_t seed)
    : nrQubits_(nrQubits), dimension_(DimensionFor(nrQubits)) {
  try {
    amplitudes_ = VectorClass::Zero(static_cast<Eigen::Index>(dimension_));
  } catch (const std::bad_alloc&) {
    throw AllocationError("a state vector", nrQubits, static_cast<long double>(dimension_) * sizeof(Complex));
  }
  amplitudes_(0) = Complex(1.0, 0.0);
  InitGenerator(seed);
}

template <class VectorClass, class MatrixClass>
QubitRegister<VectorClass, MatrixClass>::QubitRegister(uint64_t nrQubits, VectorClass&& amplitudes, uint32_t seed)
    : nrQubits_(nrQubits), dimension_(DimensionFor(nrQubits)) {
  if (static_cast<uint64_t>(amplitudes.size()) != dimension_) throw std::invalid_argument(kDimensionMismatch);
  amplitudes_.swap(amplitudes);
  InitGenerator(seed);
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::InitGenerator(uint32_t seed) {
  Utils::SeedFromHalves(generator_, Utils::WithClock(Utils::SeedOrFresh(seed)));
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::Seed(uint64_t s) {
  Utils::SeedFromHalves(generator_, s);
}

template <class VectorClass, class MatrixClass>
double QubitRegister<VectorClass, MatrixClass>::Uniform() {
  return Utils::Uniform53(generator_);
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::CheckQubits(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2,
                                                          size_t arity) const {
  if (nrQubits_ == 0) throw std::invalid_argument("Qubit number is zero");
  if (q0 >= nrQubits_) throw std::out_of_range(kOutsideRegister);
  if (arity == 2) {
    if (q1 >= nrQubits_) throw std::out_of_range(kOutsideRegister);
    if (q0 == q1) throw std::invalid_argument("Qubit and controlling qubit are the same");
  } else if (arity == 3) {
    if (q1 >= nrQubits_ || q2 >= nrQubits_) throw std::out_of_range(kOutsideRegister);
    if (q0 == q1 || q0 == q2 || q1 == q2) throw std::invalid_argument("Qubits must be different");
  } else if (arity != 1) {
    throw std::invalid_argument("Gate acts on an unsupported number of qubits");
  }
  const auto& m = gate.GetRawOperatorMatrix();
  if (m.rows() != m.cols() || static_cast<size_t>(m.rows()) != (size_t{1} << arity))
    throw std::invalid_argument("Gate matrix size does not match its number of qubits");
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::ApplyGate(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2) {
  const size_t k = gate.GetQubitsNumber();
  CheckQubits(gate, q0, q1, q2, k);
  if (static_cast<uint64_t>(amplitudes_.size()) != dimension_)
    throw std::logic_error("Amplitude storage does not match the register");
  const size_t mA = size_t{1} << q0;
  const size_t mB = k >= 2 ? size_t{1} << q1 : 0;
  const size_t mC = k == 3 ? size_t{1} << q2 : 0;
  this->ApplyKernel(gate, amplitudes_.data(), gate.GetRawOperatorMatrix(), k, mA, mB, mC, dimension_, Parallel());
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::Measure(uint64_t first, uint64_t last) {
  if (first > last) throw std::invalid_argument("First measured qubit must not be above the last");
  if (last >= nrQubits_) throw std::out_of_range(kOutsideRegister);

  const double x = 1.0 - Uniform();  // in (0, 1]
  Complex* a = amplitudes_.data();
  uint64_t s = dimension_;
  double running = 0.0;
  for (uint64_t i = 0; i < dimension_; ++i) {
    running += std::norm(a[i]);
    if (running >= x) {
      s = i;
      break;
    }
  }
  if (s == dimension_) {
    // The squared norm fell short of x through rounding: take the last index
    // that carries weight, so the collapse never lands on a zero outcome.
    for (uint64_t i = dimension_; i-- > 0;)
      if (std::norm(a[i]) > 0.0) {
        s = i;
        break;
      }
    if (s == dimension_) throw std::runtime_error(kZeroProbability);
  }

  const unsigned width = static_cast<unsigned>(last - first + 1);
  const uint64_t mask = ((width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1)) << first;
  const uint64_t pattern = s & mask;
  const bool parallel = Parallel();
  // The matching indices are hi | pattern | lo: counter k with the measured
  // bit range inserted as the pattern.
  const uint64_t lowMask = (uint64_t{1} << first) - 1;
  const uint64_t matches = dimension_ >> width;
  auto matchIndex = [=](size_t k) -> uint64_t {
    return ((static_cast<uint64_t>(k) & ~lowMask) << width) | pattern | (static_cast<uint64_t>(k) & lowMask);
  };
  const double w = DenseLoopPolicy::Sum(parallel, matches, [=](size_t k) { return std::norm(a[matchIndex(k)]); });
  if (!(w > 0.0) || !std::isfinite(w)) throw std::runtime_error(kZeroProbability);
  const double f = 1.0 / std::sqrt(w);
  DenseLoopPolicy::For(parallel, dimension_, [=](size_t i) {
    if ((i & mask) == pattern)
      a[i] *= f;
    else
      a[i] = Complex(0.0, 0.0);
  });
  return pattern >> first;
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::MeasureNoCollapse() {
  const double x = 1.0 - Uniform();
  const Complex* a = amplitudes_.data();
  const uint64_t n = static_cast<uint64_t>(amplitudes_.size());
  double running = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    running += std::norm(a[i]);
    if (running >= x) return i;
  }
  // Rounding left the total below x: the last index with weight, never one
  // of zero probability (0 for a state without any).
  for (uint64_t i = n; i-- > 0;)
    if (std::norm(a[i]) > 0.0) return i;
  return 0;
}

template <class VectorClass, class MatrixClass>
std::complex<double> QubitRegister<VectorClass, MatrixClass>::ExpectationValue(
    const std::vector<AppliedGate>& operations) {
  if (operations.empty()) return Complex(1.0, 0.0);
  for (const auto& op : operations)
    CheckQubits(op, op.GetQubit0(), op.GetQubit1(), op.GetQubit2(), op.GetQubitsNumber());

  // A product of Pauli letters on distinct qubits is evaluated in one
  // read-only pass: P = i^{#Y} X^x Z^z, so (P psi)_i = i^{#Y} (-1)^{|(i^x)&z|} psi_{i^x}.
  uint64_t xMask = 0, zMask = 0, used = 0;
  unsigned yCount = 0;
  bool pauli = true;
  for (const auto& op : operations) {
    const char letter = op.GetQubitsNumber() == 1 ? PauliLetter(op.GetRawOperatorMatrix()) : 0;
    const uint64_t bit = uint64_t{1} << op.GetQubit0();
    if (letter == 0 || (used & bit)) {
      pauli = false;
      break;
    }
    used |= bit;
    if (letter == 'X' || letter == 'Y') xMask |= bit;
    if (letter == 'Z' || letter == 'Y') zMask |= bit;
    if (letter == 'Y') ++yCount;
  }
  const bool parallel = Parallel();
  if (pauli) {
    const Complex* a = amplitudes_.data();
    const Complex sum = DenseLoopPolicy::ComplexSum(parallel, dimension_, [=](size_t i) {
      const uint64_t j = i ^ xMask;
      const Complex t = std::conj(a[i]) * a[j];
      return (std::popcount(j & zMask) & 1) ? -t : t;
    });
    static const Complex kPowers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return kPowers[yCount % 4] * sum;
  }

  VectorClass original = amplitudes_;
  for (const auto& op : operations) {
    const size_t k = op.GetQubitsNumber();
    const size_t mA = size_t{1} << op.GetQubit0();
    const size_t mB = k >= 2 ? size_t{1} << op.GetQubit1() : 0;
    const size_t mC = k == 3 ? size_t{1} << op.GetQubit2() : 0;
    this->ApplyKernel(op, amplitudes_.data(), op.GetRawOperatorMatrix(), k, mA, mB, mC, dimension_, parallel);
  }
  const Complex* o = original.data();
  const Complex* t = amplitudes_.data();
  const Complex result =
      DenseLoopPolicy::ComplexSum(parallel, dimension_, [=](size_t i) { return std::conj(o[i]) * t[i]; });
  amplitudes_.swap(original);
  return result;
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::SaveState() {
  saved_ = amplitudes_;
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::RestoreState() {
  if (saved_.size() == 0) return;
  amplitudes_ = saved_;
}

template <class VectorClass, class MatrixClass>
std::unique_ptr<QubitRegister<VectorClass, MatrixClass>> QubitRegister<VectorClass, MatrixClass>::Clone() const {
  auto copy = std::make_unique<QubitRegister>(1, 0);
  copy->nrQubits_ = nrQubits_;
  copy->dimension_ = dimension_;
  copy->amplitudes_ = amplitudes_;
  copy->saved_ = saved_;
  return copy;
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::SwapAmplitudes(VectorClass& other) {
  if (static_cast<uint64_t>(other.size()) != dimension_) throw std::invalid_argument(kDimensionMismatch);
  amplitudes_.swap(other);
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::SetAmplitudes(const VectorClass& amplitudes) {
  if (static_cast<uint64_t>(amplitudes.size()) != dimension_) throw std::invalid_argument(kDimensionMismatch);
  amplitudes_ = amplitudes;
}

template class QubitRegister<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
