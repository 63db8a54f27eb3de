#pragma once

// The state-vector engine: 2^n complex amplitudes, basis index bit q = qubit q
// (qubit 0 the least significant bit).

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "utils/random.h"
#include "vrel/gates/quantum_gates.h"
#include "vrel/qubit_register_calculator.h"

namespace Vrel {

template <class VectorClass = Eigen::VectorXcd, class MatrixClass = Eigen::MatrixXcd>
class QubitRegister : public QubitRegisterCalculator<VectorClass, MatrixClass> {
 public:
  using Complex = std::complex<double>;
  using Gate = Gates::QuantumGate<MatrixClass>;
  using GateWithOp = Gates::QuantumGateWithOp<MatrixClass>;
  using AppliedGate = Gates::AppliedGate<MatrixClass>;

  /// n qubits in |0...0>. The generator is seeded from (seed, or a random-device
  /// value when seed is 0) plus the steady clock, so the stream is not
  /// repeatable; Seed() makes it so. Throws std::length_error for n >= 63
  /// (no such vector can be indexed); allocation failure is std::bad_alloc.
  explicit QubitRegister(uint64_t num_qubits = 1, uint32_t seed = 0);
  /// Takes the amplitude vector over as the state (no copy). Throws
  /// std::invalid_argument "Statevector dimension does not match the register"
  /// unless it holds exactly 2^n entries.
  QubitRegister(uint64_t num_qubits, VectorClass&& amplitudes, uint32_t seed = 0);

  QubitRegister(const QubitRegister&) = delete;
  QubitRegister& operator=(const QubitRegister&) = delete;
  ~QubitRegister() override = default;

  /// Applies the gate's own 2^k x 2^k matrix (k = its GetQubitsNumber, 1..3)
  /// on qubits (q0[, q1[, q2]]) in local order: for a controlled two-qubit
  /// gate q0 is the target and q1 the control. Qubits beyond the arity are
  /// ignored. Checks first (CheckQubits); on failure nothing changes.
  void ApplyGate(const GateWithOp& gate, uint64_t q0, uint64_t q1 = 0, uint64_t q2 = 0);

  /// The checks of ApplyGate, in this order: std::invalid_argument "Qubit
  /// number is zero", std::out_of_range "Qubit index is outside the register"
  /// (target, then controls), std::invalid_argument "Qubit and controlling
  /// qubit are the same" (k = 2) or "Qubits must be different" (k = 3). Also refuses an arity outside 1..3 or a
  /// matrix whose size does not match it.
  void CheckQubits(const GateWithOp& gate, uint64_t q0, uint64_t q1, uint64_t q2, size_t arity) const;

  /// Measures the contiguous qubits first..last and collapses onto the drawn
  /// outcome; returns the outcome bits shifted down to bit 0.
  /// Throws std::out_of_range "Qubit index is outside the register" when last
  /// is not below n, std::invalid_argument when first > last, and
  /// std::runtime_error "Cannot collapse onto an outcome of zero probability"
  /// when the state holds no usable probability (all zero or not finite); in
  /// every failing case the state is unchanged.
  uint64_t Measure(uint64_t first, uint64_t last);

  /// Measures qubit q and brings it to |0> (the measured state, then X when
  /// the outcome was 1), in one reduction and one sweep over the state; the
  /// draw and the outcome are those of Measure(q, q). Returns the outcome.
  /// Throws as Measure does, with the state unchanged.
  uint64_t MeasureAndReset(uint64_t q);

  /// One basis index drawn from |amplitude|^2; the state is untouched.
  uint64_t MeasureNoCollapse();

  /// <psi| G_m ... G_1 |psi> for the listed operations (G_1 first). An empty
  /// list gives 1. Every operation is checked before anything is applied; the
  /// amplitudes are bit-identical afterwards.
  Complex ExpectationValue(const std::vector<AppliedGate>& operations);

  /// Keeps one copy of the amplitudes.
  void SaveState();
  /// Brings the saved copy back (nothing happens before the first save); the
  /// copy stays, so it can be restored again.
  void RestoreState();

  /// An independent copy of the state (and of the saved copy), with a freshly
  /// seeded generator and multithreading on.
  std::unique_ptr<QubitRegister> Clone() const;

  /// Reseeds the generator from a seed sequence of the two 32-bit halves of
  /// s (low half first), with no clock: repeatable streams.
  void Seed(uint64_t s);
  std::mt19937_64& GetGenerator() { return generator_.Get(); }

  uint64_t GetNrQubits() const { return num_qubits_; }
  uint64_t GetDimension() const { return dimension_; }
  const VectorClass& GetAmplitudes() const { return amplitudes_; }
  /// Writable access to the entries; the length must stay 2^n (ApplyGate
  /// refuses to run on a vector of another length).
  VectorClass& GetAmplitudes() { return amplitudes_; }
  /// Exchanges the amplitude storage with `other` (no copy). Throws
  /// std::invalid_argument "Statevector dimension does not match the register"
  /// unless other holds 2^n entries.
  void SwapAmplitudes(VectorClass& other);
  /// Copies amplitudes in, with the same length check.
  void SetAmplitudes(const VectorClass& amplitudes);

  const VectorClass& GetSavedState() const { return saved_; }

  /// The uniform draw in [0, 1): (next output >> 11) * 2^-53.
  double Uniform();

  /// Registers up to this many amplitudes look for a certain outcome before
  /// a measurement draws (for larger ones the look costs more than a draw).
  static constexpr uint64_t kCertainOutcomeDimension = 64;

 private:
  void InitGenerator(uint32_t seed);
  /// Steps the generator past the output of one Uniform draw; returns 1.0.
  double SkipUniform();
  /// The one index whose amplitude has a positive squared norm; the
  /// dimension when there is none or more than one.
  uint64_t SoleWeightedIndex() const;

  /// The outcome of a measurement of qubits first..last drawn as Measure
  /// describes: its bit pattern (in place, not shifted) and the factor that
  /// renormalises the amplitudes that match it. Reads the state once and
  /// changes nothing; throws the errors of Measure.
  struct Collapse {
    uint64_t pattern;
    double factor;
  };
  Collapse DrawOutcome(uint64_t first, uint64_t last);
  bool Parallel() const { return DenseLoopPolicy::UseParallel(this->multithreading_, dimension_); }

  uint64_t num_qubits_ = 0;
  uint64_t dimension_ = 1;
  VectorClass amplitudes_;
  VectorClass saved_;
  // Seeded when it first draws: a register that is reseeded again before
  // that (a part of a composite, a copy that a shot loop reseeds) never runs
  // the seed sequence.
  Utils::DeferredSeedEngine<std::mt19937_64> generator_;
};

extern template class QubitRegister<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
