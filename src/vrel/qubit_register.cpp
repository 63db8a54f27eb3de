#include "vrel/qubit_register.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "utils/random.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

const char* const kDimensionMismatch = "Statevector dimension does not match the register";
const char* const kOutsideRegister = "Qubit index is outside the register";
const char* const kZeroProbability = "Cannot collapse onto an outcome of zero probability";

// Blocks of the measurement's reduction: at least kMeasureBlock amplitudes
// (a team's grain of work), at most kMaxBlocks of them, so the per-block sums
// stay a small fraction of the state.
constexpr uint64_t kMeasureBlock = 2048;
constexpr uint64_t kMaxBlocks = uint64_t{1} << 16;
// Ranges of up to this many measured qubits keep one weight per outcome
// pattern and block; wider ones sum their pattern in a second pass.
constexpr unsigned kMaxPatternBits = 4;

uint64_t DimensionFor(uint64_t num_qubits) {
  // 2^63 entries could not be indexed by Eigen; far larger than any memory anyway.
  if (num_qubits >= 63) throw std::length_error("Qubit count is too large for a state vector");
  return uint64_t{1} << num_qubits;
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
QubitRegister<VectorClass, MatrixClass>::QubitRegister(uint64_t num_qubits, uint32_t seed)
    : num_qubits_(num_qubits), dimension_(DimensionFor(num_qubits)) {
  try {
    amplitudes_ = VectorClass::Zero(static_cast<Eigen::Index>(dimension_));
  } catch (const std::bad_alloc&) {
    throw AllocationError("a state vector", num_qubits, static_cast<long double>(dimension_) * sizeof(Complex));
  }
  amplitudes_(0) = Complex(1.0, 0.0);
  InitGenerator(seed);
}

template <class VectorClass, class MatrixClass>
QubitRegister<VectorClass, MatrixClass>::QubitRegister(uint64_t num_qubits, VectorClass&& amplitudes, uint32_t seed)
    : num_qubits_(num_qubits), dimension_(DimensionFor(num_qubits)) {
  if (static_cast<uint64_t>(amplitudes.size()) != dimension_) throw std::invalid_argument(kDimensionMismatch);
  amplitudes_.swap(amplitudes);
  InitGenerator(seed);
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::InitGenerator(uint32_t seed) {
  generator_.SeedFromHalves(Utils::WithClock(Utils::SeedOrFresh(seed)));
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::Seed(uint64_t s) {
  generator_.SeedFromHalves(s);
}

template <class VectorClass, class MatrixClass>
double QubitRegister<VectorClass, MatrixClass>::Uniform() {
  return Utils::Uniform53(generator_);
}

template <class VectorClass, class MatrixClass>
double QubitRegister<VectorClass, MatrixClass>::SkipUniform() {
  generator_.Skip();
  return 1.0;
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::SoleWeightedIndex() const {
  const Complex* a = amplitudes_.data();
  const uint64_t n = static_cast<uint64_t>(amplitudes_.size());
  uint64_t found = dimension_;
  for (uint64_t i = 0; i < n; ++i) {
    if (!(std::norm(a[i]) > 0.0)) continue;
    if (found != dimension_) return dimension_;
    found = i;
  }
  return found;
}

template <class VectorClass, class MatrixClass>
void QubitRegister<VectorClass, MatrixClass>::CheckQubits(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2,
                                                          size_t arity) const {
  if (num_qubits_ == 0) throw std::invalid_argument("Qubit number is zero");
  if (q0 >= num_qubits_) throw std::out_of_range(kOutsideRegister);
  if (arity == 2) {
    if (q1 >= num_qubits_) throw std::out_of_range(kOutsideRegister);
    if (q0 == q1) throw std::invalid_argument("Qubit and controlling qubit are the same");
  } else if (arity == 3) {
    if (q1 >= num_qubits_ || q2 >= num_qubits_) throw std::out_of_range(kOutsideRegister);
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
  const size_t ma = size_t{1} << q0;
  const size_t mb = k >= 2 ? size_t{1} << q1 : 0;
  const size_t mc = k == 3 ? size_t{1} << q2 : 0;
  this->ApplyKernel(gate, amplitudes_.data(), gate.GetRawOperatorMatrix(), k, ma, mb, mc, dimension_, Parallel());
}

template <class VectorClass, class MatrixClass>
typename QubitRegister<VectorClass, MatrixClass>::Collapse QubitRegister<VectorClass, MatrixClass>::DrawOutcome(
    uint64_t first, uint64_t last) {
  if (first > last) throw std::invalid_argument("First measured qubit must not be above the last");
  if (last >= num_qubits_) throw std::out_of_range(kOutsideRegister);

  const unsigned width = static_cast<unsigned>(last - first + 1);
  const uint64_t mask = ((width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1)) << first;
  const Complex* a = amplitudes_.data();

  // One read of the state gives, per block of consecutive amplitudes, its
  // total weight and its weight per outcome pattern. The block totals locate
  // the index that the running sum of the basis-order scan reaches first, so
  // only one block is read again to find it; the pattern weights give the
  // norm of the collapsed state without another pass. The sums do not
  // depend on the team size, so neither does the outcome.
  const uint64_t block_length =
      std::min<uint64_t>(dimension_, std::max<uint64_t>(kMeasureBlock, dimension_ / kMaxBlocks));
  const uint64_t blocks = dimension_ / block_length;
  const uint64_t patterns = width <= kMaxPatternBits ? uint64_t{1} << width : 0;
  std::vector<double> totals(blocks);
  std::vector<double> weights(blocks * patterns);
  const uint64_t run = std::min<uint64_t>(uint64_t{1} << first, block_length);
  double* totals_data = totals.data();
  double* weights_data = weights.data();
  auto sum_block = [=](int64_t b) {
    const uint64_t begin = static_cast<uint64_t>(b) * block_length;
    double total = 0.0;
    double per_pattern[uint64_t{1} << kMaxPatternBits] = {};
    // Runs of 2^first consecutive indices share their measured bits.
    for (uint64_t r = begin; r < begin + block_length; r += run) {
      double sum = 0.0;
      for (uint64_t i = r; i < r + run; ++i) sum += std::norm(a[i]);
      total += sum;
      if (patterns) per_pattern[(r & mask) >> first] += sum;
    }
    totals_data[b] = total;
    for (uint64_t k = 0; k < patterns; ++k) weights_data[static_cast<uint64_t>(b) * patterns + k] = per_pattern[k];
  };
  const int threads = DenseLoopPolicy::Threads(Parallel(), dimension_);
  const int64_t block_count = static_cast<int64_t>(blocks);
  if (threads > 1) {
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t b = 0; b < block_count; ++b) sum_block(b);
  } else {
    for (int64_t b = 0; b < block_count; ++b) sum_block(b);
  }

  // A state with one index of weight gives that index whatever the draw:
  // the draw is only stepped over (no seed sequence runs for it when the
  // generator was just reseeded, as a composite's one-qubit parts are).
  const uint64_t certain = dimension_ <= kCertainOutcomeDimension ? SoleWeightedIndex() : dimension_;
  const double x = certain < dimension_ ? SkipUniform() : 1.0 - Uniform();  // in (0, 1]
  uint64_t s = dimension_;
  double running = 0.0;
  for (uint64_t b = 0; b < blocks && s == dimension_; ++b) {
    if (!(running + totals[b] >= x)) {
      running += totals[b];
      continue;
    }
    const uint64_t begin = b * block_length;
    for (uint64_t i = begin; i < begin + block_length; ++i) {
      running += std::norm(a[i]);
      if (running >= x) {
        s = i;
        break;
      }
    }
    // The block's own total reached x but its running sum fell short by a
    // rounding: the draw lies at the block's end.
    for (uint64_t i = begin + block_length; s == dimension_ && i-- > begin;)
      if (std::norm(a[i]) > 0.0) s = i;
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

  const uint64_t pattern = s & mask;
  double w = 0.0;
  if (patterns) {
    const uint64_t k = pattern >> first;
    for (uint64_t b = 0; b < blocks; ++b) w += weights[b * patterns + k];
  } else {
    // A range too wide for per-pattern sums: the matching indices are
    // hi | pattern | lo, counter k with the measured bit range inserted.
    const uint64_t low_mask = (uint64_t{1} << first) - 1;
    auto match_index = [=](size_t k) -> uint64_t {
      return ((static_cast<uint64_t>(k) & ~low_mask) << width) | pattern | (static_cast<uint64_t>(k) & low_mask);
    };
    w = DenseLoopPolicy::Sum(Parallel(), dimension_ >> width, [=](size_t k) { return std::norm(a[match_index(k)]); });
  }
  if (!(w > 0.0) || !std::isfinite(w)) throw std::runtime_error(kZeroProbability);
  return {pattern, 1.0 / std::sqrt(w)};
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::Measure(uint64_t first, uint64_t last) {
  const Collapse outcome = DrawOutcome(first, last);
  const unsigned width = static_cast<unsigned>(last - first + 1);
  const uint64_t mask = ((width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1)) << first;
  const uint64_t pattern = outcome.pattern;
  const double f = outcome.factor;
  Complex* a = amplitudes_.data();
  DenseLoopPolicy::For(Parallel(), dimension_, [=](size_t i) {
    if ((i & mask) == pattern)
      a[i] *= f;
    else
      a[i] = Complex(0.0, 0.0);
  });
  return pattern >> first;
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::MeasureAndReset(uint64_t q) {
  const Collapse outcome = DrawOutcome(q, q);
  const uint64_t bit = uint64_t{1} << q;
  const bool one = outcome.pattern != 0;
  const double f = outcome.factor;
  Complex* a = amplitudes_.data();
  // Pairs (i0, i0 | bit) with bit q of i0 clear: the kept half is scaled
  // and lands on i0 (the X of a reset after outcome 1 moves it there), the
  // other entry becomes 0.
  DenseLoopPolicy::For(Parallel(), dimension_ >> 1, [=](size_t k) {
    const uint64_t i0 = ((static_cast<uint64_t>(k) & ~(bit - 1)) << 1) | (static_cast<uint64_t>(k) & (bit - 1));
    const uint64_t i1 = i0 | bit;
    a[i0] = (one ? a[i1] : a[i0]) * f;
    a[i1] = Complex(0.0, 0.0);
  });
  return one ? 1 : 0;
}

template <class VectorClass, class MatrixClass>
uint64_t QubitRegister<VectorClass, MatrixClass>::MeasureNoCollapse() {
  const Complex* a = amplitudes_.data();
  const uint64_t n = static_cast<uint64_t>(amplitudes_.size());
  if (n <= kCertainOutcomeDimension) {
    // The outcome of a state with one index of weight is that index.
    const uint64_t certain = SoleWeightedIndex();
    if (certain < dimension_) {
      SkipUniform();
      return certain;
    }
  }
  const double x = 1.0 - Uniform();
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
  uint64_t x_mask = 0, z_mask = 0, used = 0;
  unsigned y_count = 0;
  bool pauli = true;
  for (const auto& op : operations) {
    const char letter = op.GetQubitsNumber() == 1 ? PauliLetter(op.GetRawOperatorMatrix()) : 0;
    const uint64_t bit = uint64_t{1} << op.GetQubit0();
    if (letter == 0 || (used & bit)) {
      pauli = false;
      break;
    }
    used |= bit;
    if (letter == 'X' || letter == 'Y') x_mask |= bit;
    if (letter == 'Z' || letter == 'Y') z_mask |= bit;
    if (letter == 'Y') ++y_count;
  }
  const bool parallel = Parallel();
  if (pauli) {
    const Complex* a = amplitudes_.data();
    const Complex sum = DenseLoopPolicy::ComplexSum(parallel, dimension_, [=](size_t i) {
      const uint64_t j = i ^ x_mask;
      const Complex t = std::conj(a[i]) * a[j];
      return (std::popcount(j & z_mask) & 1) ? -t : t;
    });
    static const Complex kPowers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return kPowers[y_count % 4] * sum;
  }

  VectorClass original = amplitudes_;
  for (const auto& op : operations) {
    const size_t k = op.GetQubitsNumber();
    const size_t ma = size_t{1} << op.GetQubit0();
    const size_t mb = k >= 2 ? size_t{1} << op.GetQubit1() : 0;
    const size_t mc = k == 3 ? size_t{1} << op.GetQubit2() : 0;
    this->ApplyKernel(op, amplitudes_.data(), op.GetRawOperatorMatrix(), k, ma, mb, mc, dimension_, parallel);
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
  copy->num_qubits_ = num_qubits_;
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
