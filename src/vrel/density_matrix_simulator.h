#pragma once

// The density-matrix engine: the full 2^n x 2^n matrix rho of n qubits,
// rho(i, j) = <i| rho |j>, basis index bit q = qubit q.
//
// Storage and passes: rho is column-major, so entry (i, j) sits at flat index
// i + j * 2^n, that is, a vector of 2n "qubits" whose low n bits are the row
// index and whose high n bits are the column index. U rho (U on every column)
// is the state-vector kernel with the gate's masks on the low bits; rho U^dagger
// (conj(U) on every row) is the same kernel with conj(U) on the high bits. Both
// passes are in place and stream rho once each, with the parallel loop spread
// over the whole matrix. A Kraus channel is one in-place pass of its
// superoperator sum_K K (x) conj(K) on the row and column bits of its qubits.

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vrel/gates/quantum_gates.h"
#include "vrel/qubit_register_calculator.h"

namespace Vrel {

class DensityMatrixSimulator {
 public:
  using Complex = std::complex<double>;
  using Matrix = Eigen::MatrixXcd;
  using Vector = Eigen::VectorXcd;
  using GateWithOp = Gates::QuantumGateWithOp<Matrix>;
  using Gate = Gates::QuantumGate<Matrix>;
  using Calculator = QubitRegisterCalculator<Eigen::VectorXcd, Matrix>;

  /// rho = |0...0><0...0| on n qubits. Throws before allocating: n = 0
  /// std::invalid_argument "Qubit number must be positive"; n >= 64
  /// std::invalid_argument "Qubit number is too large for basis-state
  /// indexing"; n = 63 std::length_error "Register dimension exceeds Eigen's
  /// index range"; 30 <= n <= 62 std::length_error "Density-matrix storage
  /// size overflows size_t". Seeded from (seed, or a random-device value when
  /// 0) plus the steady clock.
  explicit DensityMatrixSimulator(uint64_t num_qubits, uint32_t seed = 0);

  DensityMatrixSimulator(const DensityMatrixSimulator&) = delete;
  DensityMatrixSimulator& operator=(const DensityMatrixSimulator&) = delete;

  // ------------------------------------------------------------ evolution

  /// rho <- U rho U^dagger for the gate's own matrix on (q0[, q1[, q2]]), local
  /// order as everywhere (a controlled gate as (target, control)). Validated
  /// first (ValidateGate); rho is unchanged on failure. A general one-qubit
  /// gate runs as one fused pass of U (x) conj(U); every other gate as the
  /// column pass followed by the row pass.
  void ApplyGate(const GateWithOp& gate, uint64_t q0, uint64_t q1 = 0, uint64_t q2 = 0);
  /// rho <- U rho U^dagger for a dense block of k = qubits.size() qubits
  /// (1..5): `block` is U row-major, local bit m on qubits[m]. Used for fused
  /// runs of gates that were validated one by one, so U is not checked; the
  /// qubits are (std::out_of_range "Qubit index is outside the register",
  /// std::invalid_argument "Gate qubits must be distinct" or, for a block of
  /// the wrong size or width, "Operator acts on an unsupported number of
  /// qubits"). Blocks of up to two qubits run as one pass of their
  /// superoperator U (x) conj(U), wider ones as a column and a row pass.
  void ApplyBlock(const std::vector<Complex>& block, const std::vector<unsigned>& qubits);
  /// rho <- D rho D^dagger for a diagonal block D of k = qubits.size()
  /// qubits (1..FusedBlockKernels::kMaxDiagonalQubits / 2): `diagonal` holds
  /// its 2^k entries, local bit m on qubits[m]. One pass:
  /// rho(i, j) *= d(i) conj(d(j)), a diagonal of 2k bits on the row and
  /// column bits. Checked as ApplyBlock checks its block.
  void ApplyDiagonalBlock(const std::vector<Complex>& diagonal, const std::vector<unsigned>& qubits);
  /// rho <- M rho: `matrix` (2^k x 2^k) on every column; the gate only selects
  /// the kernel. Checks the qubits (CheckGateQubits) and the matrix size.
  void ApplyGateToColumns(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0, uint64_t q1 = 0,
                          uint64_t q2 = 0);
  /// Every row r of rho becomes `matrix` r (so conj(U) here gives rho U^dagger).
  /// An i_swap selects the i_swap-dagger kernel and vice versa, since those
  /// kernels apply a fixed factor instead of reading the matrix.
  void ApplyGateToRows(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0, uint64_t q1 = 0, uint64_t q2 = 0);
  /// rho <- sum_K K rho K^dagger for one- (2x2, q1 ignored) or two-qubit (4x4)
  /// Kraus operators. std::invalid_argument, all checked before rho changes:
  /// "A channel must contain at least one Kraus operator", the operator-shape
  /// messages of OperatorQubitCount, the qubit messages of CheckGateQubits,
  /// "All Kraus operators must have the same dimensions", "Kraus operators
  /// must contain only finite values", "Kraus operators do not define a
  /// trace-preserving channel" (|sum K^dagger K - I|_F > E * 1e-10).
  void ApplyChannel(const std::vector<Matrix>& kraus, uint64_t q0, uint64_t q1 = 0);
  /// The channel {|0><0|, |0><1|} on q: populations move to |0>, coherences vanish.
  void ApplyReset(uint64_t q);

  // ---------------------------------------------------------------- loading

  /// rho = psi psi^dagger / |psi|^2. std::invalid_argument "Statevector
  /// dimension does not match the register", "Statevector contains a
  /// non-finite value", "Statevector must have a finite non-zero norm".
  void SetStatevector(const Vector& psi);
  /// rho = |a><a|; std::invalid_argument "Basis state is outside the register".
  void SetBasisState(uint64_t index);
  /// rho = sum_k w_k |a_k><a_k| / W over the pairs with w_k > 0 and a_k inside
  /// the register (others skipped, repeats add up). std::invalid_argument
  /// "Mixture weights must be finite", "Mixture must contain at least one
  /// valid positive weight".
  void SetMixtureOfBasisStates(const std::vector<std::pair<uint64_t, double>>& mixture);

  void SaveState();
  /// Nothing happens before the first save; the saved copy stays.
  void RestoreState();
  /// A copy of rho and of the saved copy that continues this engine's random
  /// stream; both of its multithreading flags take this column flag.
  std::unique_ptr<DensityMatrixSimulator> Clone() const;

  // ------------------------------------------------- measurement and queries

  /// Validated population of basis state i: std::domain_error "Density-matrix
  /// populations must be finite and real" (|Im| > 1e-10 or not finite) or
  /// "Density-matrix populations must be non-negative" (Re < -1e-12);
  /// small negative rounding reads as 0. i must be below the dimension.
  double Population(uint64_t i) const;
  /// Projective measurement of qubit q with collapse; the outcome.
  /// std::out_of_range "Qubit index is outside the register";
  /// std::domain_error "Cannot measure a state with no probability mass".
  bool MeasureQubit(uint64_t q);
  /// Keeps the block where qubit q reads `outcome` on both sides, scaled by
  /// 1/p (0 when p <= 1e-20); zeroes everything else.
  void Collapse(uint64_t q, bool outcome, double p);
  /// sums[i] = population sum up to i (resized to the dimension); the total.
  double CumulativePopulations(std::vector<double>& sums) const;
  /// A basis index drawn from the diagonal, rho untouched; never one of zero
  /// population. std::domain_error "Cannot sample a state with no probability mass".
  uint64_t MeasureNoCollapse();
  /// Tr(P rho) for a Pauli string of exactly n letters (letter k on qubit k,
  /// case-insensitive I, X, Y, Z). std::invalid_argument "Pauli string length
  /// must match the number of qubits", "Invalid operator in the Pauli string".
  Complex ExpectationValue(const std::string& pauli) const;
  /// Re(<psi| rho |psi> / Tr rho) clamped to [0, 1]; 0 when |Tr rho| < 2^-52.
  /// psi is not normalised. std::invalid_argument "Statevector dimension does
  /// not match the register".
  double FidelityWithStatevector(const Vector& psi) const;
  /// Tr(sigma^dagger rho) with sigma the other engine's matrix.
  /// std::invalid_argument "Register dimensions do not match".
  Complex Overlap(const DensityMatrixSimulator& other) const;
  /// tolerance > |rho - rho^dagger|_F (strictly).
  bool IsHermitian(double tolerance) const;
  /// The reduced matrix of the kept qubits; keep[0] is the least significant
  /// bit of its index. std::invalid_argument "Keep qubits set size exceeds
  /// total qubits", "Qubit index out of bounds", "Duplicate qubit index in keep_qubits".
  Matrix PartialTrace(const std::vector<uint64_t>& keep) const;

  /// Sum of the diagonal.
  Complex Trace() const;
  /// Sum of |rho_ij|^2 (Tr rho^dagger rho).
  double Purity() const;
  /// Tr(rho^2) = sum_ik rho_ik rho_ki.
  Complex TraceOfSquare() const;
  /// |rho - rho^dagger|_F.
  double HermiticityResidual() const;

  // ---------------------------------------------------------------- helpers

  /// 2^n, with the construction checks and messages.
  static uint64_t DimensionForQubits(uint64_t num_qubits);
  /// log2 of a square power-of-two matrix size, between 1 and maximum.
  /// std::invalid_argument "Operator must be a non-empty square matrix",
  /// "Operator dimension must be a power of two", "Operator acts on an
  /// unsupported number of qubits".
  static size_t OperatorQubitCount(const Matrix& matrix, size_t maximum);
  /// The arity of a gate after every check of ApplyGate: "Gate arity does not
  /// match its operator matrix", "Gate operator contains a non-finite value",
  /// then CheckGateQubits.
  size_t ValidateGate(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2) const;
  /// std::out_of_range "Qubit index is outside the register" or
  /// std::invalid_argument "Gate qubits must be distinct" for the first k
  /// qubits.
  void CheckGateQubits(size_t k, uint64_t q0, uint64_t q1, uint64_t q2) const;

  // ------------------------------------------------------- owner's access

  uint64_t GetNrQubits() const { return num_qubits_; }
  uint64_t GetDimension() const { return dimension_; }
  const Matrix& GetDensityMatrix() const { return rho_; }
  const Matrix& GetSavedState() const { return saved_; }
  /// Sets both passes' flags.
  void SetMultithreading(bool multithreading);
  Calculator& GetColumnCalculator() { return column_calculator_; }
  Calculator& GetRowCalculator() { return row_calculator_; }
  const Calculator& GetColumnCalculator() const { return column_calculator_; }
  const Calculator& GetRowCalculator() const { return row_calculator_; }
  /// Reseeds from a seed sequence of the two 32-bit halves of s, low half first.
  void Seed(uint64_t s);
  std::mt19937_64& GetGenerator() { return generator_; }
  /// The uniform draw in [0, 1): (next output >> 11) * 2^-53.
  double Uniform();

 private:
  void Pass(const Gate& gate, const Matrix& matrix, size_t k, uint64_t q0, uint64_t q1, uint64_t q2, unsigned shift,
            bool parallel);
  bool ParallelFor(const Calculator& calculator) const {
    return DenseLoopPolicy::UseParallel(calculator.GetMultithreading(), dimension_ * dimension_);
  }

  uint64_t num_qubits_;
  uint64_t dimension_;
  Matrix rho_;
  Matrix saved_;
  Calculator column_calculator_;
  Calculator row_calculator_;
  std::mt19937_64 generator_;
};

}  // namespace Vrel
