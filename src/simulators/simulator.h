#pragma once

#include <memory>

#include "simulators/outcome_counts.h"
#include "simulators/state.h"

namespace Simulators {

/// The gate half of the one simulator interface: one operation per gate
/// kind, generic one- and two-qubit matrices, a no-op and a deep copy.
///
/// Gate matrices follow the local order of the gate-matrix classes: the
/// first qubit handed to a matrix is its least significant local bit.
/// Controlled gates take the control first in their argument lists. After a
/// gate has changed the state the simulator notifies its observers with the
/// gate's qubits. The order of the operations is part of the contract.
class ISimulator : public IState, public std::enable_shared_from_this<ISimulator> {
 public:
  using qubit_t = Types::qubit_t;

  /// Clear, AllocateQubits, Initialize, then X on every set bit in
  /// increasing order; looks at the first min(count, bits.size()) entries.
  /// A count of 0 leaves the simulator exactly as it was.
  void InitializeToBasisState(size_t num_qubits, const std::vector<bool>& bits) override;
  /// The same from bit i of the integer (qubits 64 and above stay 0).
  void InitializeToBasisState(size_t num_qubits, uint64_t bits) override;
  /// The amplitude of basis index 0.
  std::complex<double> ProjectOnZero() override { return Amplitude(0); }

  /// -1 for every simulator of this module; nothing here calls it.
  virtual int GetReservedInt() const { return -1; }
  virtual void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) = 0;
  /// The 4x4 matrix is indexed by bit q0 + 2 * bit q1.
  virtual void ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) = 0;

  virtual void ApplyP(qubit_t qubit, double lambda) = 0;
  virtual void ApplyX(qubit_t qubit) = 0;
  virtual void ApplyY(qubit_t qubit) = 0;
  virtual void ApplyZ(qubit_t qubit) = 0;
  virtual void ApplyH(qubit_t qubit) = 0;
  virtual void ApplyS(qubit_t qubit) = 0;
  virtual void ApplySDG(qubit_t qubit) = 0;
  virtual void ApplyT(qubit_t qubit) = 0;
  virtual void ApplyTDG(qubit_t qubit) = 0;
  virtual void ApplySx(qubit_t qubit) = 0;
  virtual void ApplySxDAG(qubit_t qubit) = 0;
  virtual void ApplyK(qubit_t qubit) = 0;
  virtual void ApplyRx(qubit_t qubit, double theta) = 0;
  virtual void ApplyRy(qubit_t qubit, double theta) = 0;
  virtual void ApplyRz(qubit_t qubit, double theta) = 0;
  virtual void ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) = 0;
  virtual void ApplyCX(qubit_t control, qubit_t target) = 0;
  virtual void ApplyCY(qubit_t control, qubit_t target) = 0;
  virtual void ApplyCZ(qubit_t control, qubit_t target) = 0;
  virtual void ApplyCP(qubit_t control, qubit_t target, double lambda) = 0;
  virtual void ApplyCRx(qubit_t control, qubit_t target, double theta) = 0;
  virtual void ApplyCRy(qubit_t control, qubit_t target, double theta) = 0;
  virtual void ApplyCRz(qubit_t control, qubit_t target, double theta) = 0;
  virtual void ApplyCH(qubit_t control, qubit_t target) = 0;
  virtual void ApplyCSx(qubit_t control, qubit_t target) = 0;
  virtual void ApplyCSxDAG(qubit_t control, qubit_t target) = 0;
  virtual void ApplySwap(qubit_t qubit_a, qubit_t qubit_b) = 0;
  virtual void ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) = 0;
  virtual void ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) = 0;
  virtual void ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda, double gamma) = 0;
  virtual void ApplyNop() = 0;

  /// An independent deep copy: qubit count, simulation type, configuration,
  /// cursor and state; observers are not copied.
  virtual std::unique_ptr<ISimulator> Clone() = 0;

  /// The counts of SampleCountsMany with every outcome packed into 64-bit
  /// words (num_bits = the list length). The default converts
  /// SampleCountsMany; a simulator that tallies packed outcomes itself hands
  /// them over without building a bit vector per outcome.
  virtual OutcomeCounts SampleCountsPacked(const QubitList& qubits, size_t shots);
};

}  // namespace Simulators
