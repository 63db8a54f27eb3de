#pragma once

// Gate-matrix classes: one small class per quantum gate, each owning its
// unitary as a dense complex matrix and answering a few structural questions.
//
// Local qubit order: a k-qubit matrix (k = 1, 2, 3) is indexed by
// b0 + 2*b1 + 4*b2, where bm is the value of the m-th qubit in the order the
// qubits are handed over (qubit0 first, the least significant). Controlled
// gates put their controls on the most significant local bits, so a controlled
// X from control a to target b is handed over as (b, a); the Toffoli gate takes
// (target, control, control) and the Fredkin gate (swapped, swapped, control).

#include <Eigen/Dense>
#include <cstddef>
#include <span>

namespace Vrel {
namespace Gates {

/// The one refusal of a gate whose operator would hold NaN or infinite
/// entries, shared by every path that turns circuit gates into matrices.
inline constexpr const char* kNonFiniteGateMessage = "Gate operator contains a non-finite value";

/// Throws std::invalid_argument kNonFiniteGateMessage when any parameter
/// (angle) is NaN or infinite: such an angle makes every entry it touches
/// NaN, and an engine would otherwise return plausible-looking zeros.
void CheckFiniteParameters(std::span<const double> params);

/// Root of every gate class; holds no data.
template <class MatrixClass = Eigen::MatrixXcd>
class QuantumGate {
 public:
  /// The gate embedded in an num_qubits register as a 2^n x 2^n matrix: entry
  /// (i, j) is the gate entry (local(i), local(j)) when i and j agree on every
  /// bit outside the gate's qubits, and 0 otherwise. A k-qubit gate reads the
  /// first k qubit arguments and ignores the others.
  /// Throws std::out_of_range ("Qubit index is outside the register") for a
  /// used qubit >= num_qubits, std::invalid_argument for repeated qubits and
  /// std::length_error for a register too large to hold densely (n > 30).
  virtual MatrixClass GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                        size_t qubit2 = 0) const = 0;
  virtual ~QuantumGate() = default;

  /// Number of qubits the gate acts on.
  virtual size_t GetQubitsNumber() const = 0;
  virtual bool IsControlled() const { return false; }
  /// Positions count from the most significant local bit: position 0 is
  /// qubit1 of a two-qubit gate and qubit2 of a three-qubit gate.
  virtual bool IsControlQubit(size_t position) const { return false; }
  virtual bool IsDiagonal() const { return false; }
  /// True when the gate is anti-diagonal on its target.
  virtual bool IsAntidiagonal() const { return false; }
  virtual bool IsSwapGate() const { return false; }
  virtual bool IsISwapGate() const { return false; }
  virtual bool IsISwapDagGate() const { return false; }
};

/// A gate that owns its matrix.
template <class MatrixClass = Eigen::MatrixXcd>
class QuantumGateWithOp : public QuantumGate<MatrixClass> {
 public:
  QuantumGateWithOp() = default;
  explicit QuantumGateWithOp(const MatrixClass& matrix);

  /// Base-2 logarithm of the row count, truncated (0 for an empty matrix).
  size_t GetQubitsNumber() const override;

  /// The gate's own 2^k x 2^k matrix in local qubit order.
  const MatrixClass& GetRawOperatorMatrix() const { return matrix_; }

  /// True when some row holds two or more entries whose squared modulus
  /// exceeds 1e-15 (the gate splits a basis state into several).
  bool IsBranching() const;
  /// Same test on any matrix.
  static bool IsBranching(const MatrixClass& matrix);

 protected:
  /// Embeds a k-qubit matrix (k = 1, 2, 3) into an n-qubit register, checking
  /// the qubits first (see GetOperatorMatrix).
  static MatrixClass Expand(const MatrixClass& gate, size_t k, size_t num_qubits, size_t qubit0, size_t qubit1,
                            size_t qubit2);

  MatrixClass matrix_;
};

/// A matrix together with the qubits it acts on (slots beyond its arity are 0).
template <class MatrixClass = Eigen::MatrixXcd>
class AppliedGate : public QuantumGateWithOp<MatrixClass> {
 public:
  AppliedGate() = default;
  explicit AppliedGate(const MatrixClass& matrix, size_t qubit0 = 0, size_t qubit1 = 0, size_t qubit2 = 0);
  AppliedGate(const AppliedGate& other) = default;
  /// Takes the matrix storage over and leaves the source empty.
  AppliedGate(AppliedGate&& other) noexcept;
  AppliedGate& operator=(const AppliedGate& other) = default;
  AppliedGate& operator=(AppliedGate&& other) noexcept;

  /// Dispatches on its own arity with the call's qubit arguments (not the
  /// stored ones); a matrix of any other size is returned unchanged.
  MatrixClass GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                size_t qubit2 = 0) const override;

  size_t GetQubit0() const { return qubit0_; }
  size_t GetQubit1() const { return qubit1_; }
  size_t GetQubit2() const { return qubit2_; }
  void SetQubit0(size_t q) { qubit0_ = q; }
  void SetQubit1(size_t q) { qubit1_ = q; }
  void SetQubit2(size_t q) { qubit2_ = q; }

 private:
  size_t qubit0_ = 0;
  size_t qubit1_ = 0;
  size_t qubit2_ = 0;
};

// ---------------------------------------------------------------- one qubit

template <class MatrixClass = Eigen::MatrixXcd>
class SingleQubitGate : public QuantumGateWithOp<MatrixClass> {
 public:
  /// Copies a 2x2 matrix.
  explicit SingleQubitGate(const MatrixClass& matrix);
  MatrixClass GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                size_t qubit2 = 0) const override;
  size_t GetQubitsNumber() const override { return 1; }
};

/// diag(1, e^{i lambda}).
template <class MatrixClass = Eigen::MatrixXcd>
class PhaseShiftGate : public SingleQubitGate<MatrixClass> {
 public:
  explicit PhaseShiftGate(double lambda = 0);
  /// Entry (1,1) becomes e^{i lambda}.
  void SetPhaseShift(double lambda);
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class PauliXGate : public SingleQubitGate<MatrixClass> {
 public:
  PauliXGate();
  bool IsAntidiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class PauliYGate : public SingleQubitGate<MatrixClass> {
 public:
  PauliYGate();
  bool IsAntidiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class PauliZGate : public SingleQubitGate<MatrixClass> {
 public:
  PauliZGate();
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class HadamardGate : public SingleQubitGate<MatrixClass> {
 public:
  HadamardGate();
};

template <class MatrixClass = Eigen::MatrixXcd>
class SGate : public SingleQubitGate<MatrixClass> {
 public:
  SGate();
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class SDGGate : public SingleQubitGate<MatrixClass> {
 public:
  SDGGate();
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class TGate : public SingleQubitGate<MatrixClass> {
 public:
  TGate();
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class TDGGate : public SingleQubitGate<MatrixClass> {
 public:
  TDGGate();
  bool IsDiagonal() const override { return true; }
};

/// Square root of X: 1/2 [[1+i, 1-i], [1-i, 1+i]].
template <class MatrixClass = Eigen::MatrixXcd>
class SquareRootNOTGate : public SingleQubitGate<MatrixClass> {
 public:
  SquareRootNOTGate();
};

template <class MatrixClass = Eigen::MatrixXcd>
class SquareRootNOTDagGate : public SingleQubitGate<MatrixClass> {
 public:
  SquareRootNOTDagGate();
};

/// The gate called K elsewhere: 1/sqrt(2) [[1, -i], [i, -1]].
template <class MatrixClass = Eigen::MatrixXcd>
class HyGate : public SingleQubitGate<MatrixClass> {
 public:
  HyGate();
};

/// e^{i gamma} [[c, -e^{i lambda} n], [e^{i phi} n, e^{i(phi+lambda)} c]],
/// c = cos(theta/2), n = sin(theta/2).
template <class MatrixClass = Eigen::MatrixXcd>
class UGate : public SingleQubitGate<MatrixClass> {
 public:
  UGate(double theta = 0, double phi = 0, double lambda = 0, double gamma = 0);
  /// Recomputes all four entries.
  virtual void SetParams(double theta, double phi, double lambda, double gamma);
};

/// Rotation about a Pauli axis by theta.
template <class MatrixClass = Eigen::MatrixXcd>
class RotationGate : public SingleQubitGate<MatrixClass> {
 public:
  RotationGate();
  /// Recomputes the angle-dependent entries.
  virtual void SetTheta(double theta) = 0;
};

template <class MatrixClass = Eigen::MatrixXcd>
class RxGate : public RotationGate<MatrixClass> {
 public:
  explicit RxGate(double theta = 0);
  void SetTheta(double theta) override;
};

template <class MatrixClass = Eigen::MatrixXcd>
class RyGate : public RotationGate<MatrixClass> {
 public:
  explicit RyGate(double theta = 0);
  void SetTheta(double theta) override;
};

template <class MatrixClass = Eigen::MatrixXcd>
class RzGate : public RotationGate<MatrixClass> {
 public:
  explicit RzGate(double theta = 0);
  void SetTheta(double theta) override;
  bool IsDiagonal() const override { return true; }
};

// ---------------------------------------------------------------- two qubits

template <class MatrixClass = Eigen::MatrixXcd>
class TwoQubitsGate : public QuantumGateWithOp<MatrixClass> {
 public:
  /// Starts from the 4x4 identity.
  TwoQubitsGate();
  /// Copies a 4x4 matrix.
  explicit TwoQubitsGate(const MatrixClass& matrix);
  MatrixClass GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                size_t qubit2 = 0) const override;
  size_t GetQubitsNumber() const override { return 2; }
};

/// Identity with local indices 1 and 2 exchanged.
template <class MatrixClass = Eigen::MatrixXcd>
class SwapGate : public TwoQubitsGate<MatrixClass> {
 public:
  SwapGate();
  bool IsSwapGate() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class iSwapGate : public TwoQubitsGate<MatrixClass> {
 public:
  iSwapGate();
  bool IsISwapGate() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class iSwapDagGate : public TwoQubitsGate<MatrixClass> {
 public:
  iSwapDagGate();
  bool IsISwapDagGate() const override { return true; }
};

/// Identity on local indices 0 and 1 (control 0); the target gate on 2 and 3.
/// The target is qubit0 and the control qubit1.
template <class MatrixClass = Eigen::MatrixXcd>
class TwoQubitsControlledGate : public TwoQubitsGate<MatrixClass> {
 public:
  TwoQubitsControlledGate() = default;
  bool IsControlled() const override { return true; }
  bool IsControlQubit(size_t position) const override { return position == 0; }

 protected:
  /// Writes a 2x2 block into local indices 2 and 3.
  void SetTargetBlock(const MatrixClass& block);
};

template <class MatrixClass = Eigen::MatrixXcd>
class CNOTGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  CNOTGate();
  bool IsAntidiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledYGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledYGate();
  bool IsAntidiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledZGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledZGate();
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledPhaseShiftGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  explicit ControlledPhaseShiftGate(double lambda = 0);
  /// Entry (3,3) becomes e^{i lambda}.
  void SetPhaseShift(double lambda);
  bool IsDiagonal() const override { return true; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledHadamardGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledHadamardGate();
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledSquareRootNOTGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledSquareRootNOTGate();
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledSquareRootNOTDagGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledSquareRootNOTDagGate();
};

/// The full U matrix, its factor e^{i gamma} included, on the controlled block
/// (so gamma is a phase of the controlled block only).
template <class MatrixClass = Eigen::MatrixXcd>
class ControlledUGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledUGate(double theta = 0, double phi = 0, double lambda = 0, double gamma = 0);
  /// Recomputes the four entries of the controlled block.
  virtual void SetParams(double theta, double phi, double lambda, double gamma);
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledRotationGate : public TwoQubitsControlledGate<MatrixClass> {
 public:
  ControlledRotationGate() = default;
  /// Recomputes the angle-dependent entries of the controlled block.
  virtual void SetTheta(double theta) = 0;
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledRxGate : public ControlledRotationGate<MatrixClass> {
 public:
  explicit ControlledRxGate(double theta = 0);
  void SetTheta(double theta) override;
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledRyGate : public ControlledRotationGate<MatrixClass> {
 public:
  explicit ControlledRyGate(double theta = 0);
  void SetTheta(double theta) override;
};

template <class MatrixClass = Eigen::MatrixXcd>
class ControlledRzGate : public ControlledRotationGate<MatrixClass> {
 public:
  explicit ControlledRzGate(double theta = 0);
  void SetTheta(double theta) override;
  bool IsDiagonal() const override { return true; }
};

// -------------------------------------------------------------- three qubits

template <class MatrixClass = Eigen::MatrixXcd>
class ThreeQubitsGate : public QuantumGateWithOp<MatrixClass> {
 public:
  /// Starts from the 8x8 identity.
  ThreeQubitsGate();
  /// Copies an 8x8 matrix.
  explicit ThreeQubitsGate(const MatrixClass& matrix);
  MatrixClass GetOperatorMatrix(size_t num_qubits, size_t qubit0 = 0, size_t qubit1 = 0,
                                size_t qubit2 = 0) const override;
  size_t GetQubitsNumber() const override { return 3; }
};

template <class MatrixClass = Eigen::MatrixXcd>
class ThreeQubitsControlledGate : public ThreeQubitsGate<MatrixClass> {
 public:
  ThreeQubitsControlledGate() = default;
  bool IsControlled() const override { return true; }
};

/// Identity with local indices 6 and 7 exchanged: target qubit0, controls
/// qubit1 and qubit2.
template <class MatrixClass = Eigen::MatrixXcd>
class ToffoliGate : public ThreeQubitsControlledGate<MatrixClass> {
 public:
  ToffoliGate();
  bool IsControlQubit(size_t position) const override { return position <= 1; }
  bool IsAntidiagonal() const override { return true; }
};

/// Identity with local indices 5 and 6 exchanged: swaps qubit0 and qubit1,
/// control qubit2.
template <class MatrixClass = Eigen::MatrixXcd>
class FredkinGate : public ThreeQubitsControlledGate<MatrixClass> {
 public:
  FredkinGate();
  bool IsControlQubit(size_t position) const override { return position == 0; }
  bool IsSwapGate() const override { return true; }
};

}  // namespace Gates

namespace Operators {

/// Projection onto |0>: [[1, 0], [0, 0]].
template <class MatrixClass = Eigen::MatrixXcd>
class ZeroProjection : public Gates::SingleQubitGate<MatrixClass> {
 public:
  ZeroProjection();
  bool IsDiagonal() const override { return true; }
};

/// Projection onto |1>: [[0, 0], [0, 1]].
template <class MatrixClass = Eigen::MatrixXcd>
class OneProjection : public Gates::SingleQubitGate<MatrixClass> {
 public:
  OneProjection();
  bool IsDiagonal() const override { return true; }
};

}  // namespace Operators

// The one instantiation in use lives in quantum_gates.cpp.
namespace Gates {
extern template class QuantumGateWithOp<Eigen::MatrixXcd>;
extern template class AppliedGate<Eigen::MatrixXcd>;
extern template class SingleQubitGate<Eigen::MatrixXcd>;
extern template class PhaseShiftGate<Eigen::MatrixXcd>;
extern template class PauliXGate<Eigen::MatrixXcd>;
extern template class PauliYGate<Eigen::MatrixXcd>;
extern template class PauliZGate<Eigen::MatrixXcd>;
extern template class HadamardGate<Eigen::MatrixXcd>;
extern template class SGate<Eigen::MatrixXcd>;
extern template class SDGGate<Eigen::MatrixXcd>;
extern template class TGate<Eigen::MatrixXcd>;
extern template class TDGGate<Eigen::MatrixXcd>;
extern template class SquareRootNOTGate<Eigen::MatrixXcd>;
extern template class SquareRootNOTDagGate<Eigen::MatrixXcd>;
extern template class HyGate<Eigen::MatrixXcd>;
extern template class UGate<Eigen::MatrixXcd>;
extern template class RotationGate<Eigen::MatrixXcd>;
extern template class RxGate<Eigen::MatrixXcd>;
extern template class RyGate<Eigen::MatrixXcd>;
extern template class RzGate<Eigen::MatrixXcd>;
extern template class TwoQubitsGate<Eigen::MatrixXcd>;
extern template class SwapGate<Eigen::MatrixXcd>;
extern template class iSwapGate<Eigen::MatrixXcd>;
extern template class iSwapDagGate<Eigen::MatrixXcd>;
extern template class TwoQubitsControlledGate<Eigen::MatrixXcd>;
extern template class CNOTGate<Eigen::MatrixXcd>;
extern template class ControlledYGate<Eigen::MatrixXcd>;
extern template class ControlledZGate<Eigen::MatrixXcd>;
extern template class ControlledPhaseShiftGate<Eigen::MatrixXcd>;
extern template class ControlledHadamardGate<Eigen::MatrixXcd>;
extern template class ControlledSquareRootNOTGate<Eigen::MatrixXcd>;
extern template class ControlledSquareRootNOTDagGate<Eigen::MatrixXcd>;
extern template class ControlledUGate<Eigen::MatrixXcd>;
extern template class ControlledRotationGate<Eigen::MatrixXcd>;
extern template class ControlledRxGate<Eigen::MatrixXcd>;
extern template class ControlledRyGate<Eigen::MatrixXcd>;
extern template class ControlledRzGate<Eigen::MatrixXcd>;
extern template class ThreeQubitsGate<Eigen::MatrixXcd>;
extern template class ThreeQubitsControlledGate<Eigen::MatrixXcd>;
extern template class ToffoliGate<Eigen::MatrixXcd>;
extern template class FredkinGate<Eigen::MatrixXcd>;
}  // namespace Gates
namespace Operators {
extern template class ZeroProjection<Eigen::MatrixXcd>;
extern template class OneProjection<Eigen::MatrixXcd>;
}  // namespace Operators

}  // namespace Vrel
