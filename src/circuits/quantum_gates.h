#pragma once

#include <Eigen/Dense>
#include <cstddef>
#include <memory>
#include <vector>

#include "circuits/gate_table.h"
#include "circuits/operation.h"

namespace Circuits {

/// Base of every unitary circuit element.
template <typename Time = double>
class IGateOperation : public IOperation<Time> {
 public:
  explicit IGateOperation(Time delay = 0) : IOperation<Time>(delay) {}
};

/// A gate of one of the thirty kinds of `kGateTable`.
///
/// After the operations of `IOperation` the gates add, in this order:
/// GetNumQubits, SetQubit, GetQubit, GetGateType, GetParams, GetMatrix.
/// Constructors check nothing: equal qubits, huge indices and non-finite
/// angles are stored and reach the simulator unchanged.
template <typename Time = double>
class IQuantumGate : public IGateOperation<Time> {
 public:
  explicit IQuantumGate(Time delay = 0) : IGateOperation<Time>(delay) {}

  /// Calls the simulator operation of the gate's kind with the qubits in
  /// position order and then the parameters in `GetParams` order. The
  /// register is not used; an empty simulator pointer applies nothing.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;

  OperationType GetType() const override { return OperationType::Gate; }

  /// The kind's row of the gate table: Clifford (the phase gate only near
  /// pi/2) and branching.
  bool IsClifford() const override;
  bool IsBranching() const override;

  virtual size_t GetNumQubits() const = 0;
  /// Sets the qubit at a position; positions the gate does not have change
  /// nothing (a one-qubit gate ignores the position).
  virtual void SetQubit(Types::qubit_t qubit, int position = 0) = 0;
  /// The qubit at a position; 4294967295 for a position a two- or
  /// three-qubit gate does not have (a one-qubit gate ignores the position).
  virtual Types::qubit_t GetQubit(int position = 0) const = 0;
  virtual QuantumGateType GetGateType() const = 0;
  /// One angle, or theta, phi, lambda, gamma; empty for fixed gates.
  virtual std::vector<double> GetParams() const { return {}; }
  /// A fresh copy of the gate's matrix in the gate-matrix classes' local
  /// qubit order (the first qubit is the least significant; controls high).
  virtual Eigen::MatrixXcd GetMatrix() const;
};

/// Returned by `GetQubit` for a position the gate does not have.
inline constexpr Types::qubit_t kInvalidGatePosition = 4294967295ULL;

template <typename Time = double>
class SingleQubitGate : public IQuantumGate<Time> {
 public:
  explicit SingleQubitGate(Types::qubit_t qubit, Time delay = 0) : IQuantumGate<Time>(delay), qubit_(qubit) {}

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubitsMap, const BitsMap& bitsMap) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit_}; }
  size_t GetNumQubits() const override { return 1; }
  void SetQubit(Types::qubit_t qubit, int position = 0) override { qubit_ = qubit; }
  Types::qubit_t GetQubit(int position = 0) const override { return qubit_; }

 private:
  Types::qubit_t qubit_;
};

/// Two-qubit gates; for the controlled ones position 0 is the control and
/// position 1 the target.
template <typename Time = double>
class TwoQubitsGate : public IQuantumGate<Time> {
 public:
  TwoQubitsGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0)
      : IQuantumGate<Time>(delay), qubit0_(qubit0), qubit1_(qubit1) {}

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubitsMap, const BitsMap& bitsMap) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit0_, qubit1_}; }
  size_t GetNumQubits() const override { return 2; }
  void SetQubit(Types::qubit_t qubit, int position = 0) override;
  Types::qubit_t GetQubit(int position = 0) const override;

 private:
  Types::qubit_t qubit0_;
  Types::qubit_t qubit1_;
};

/// Three-qubit gates: CCX (controls 0 and 1, target 2) and CSwap (control 0,
/// exchanging 1 and 2).
template <typename Time = double>
class ThreeQubitsGate : public IQuantumGate<Time> {
 public:
  ThreeQubitsGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Types::qubit_t qubit2, Time delay = 0)
      : IQuantumGate<Time>(delay), qubit0_(qubit0), qubit1_(qubit1), qubit2_(qubit2) {}

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubitsMap, const BitsMap& bitsMap) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit0_, qubit1_, qubit2_}; }
  size_t GetNumQubits() const override { return 3; }
  void SetQubit(Types::qubit_t qubit, int position = 0) override;
  Types::qubit_t GetQubit(int position = 0) const override;

 private:
  Types::qubit_t qubit0_;
  Types::qubit_t qubit1_;
  Types::qubit_t qubit2_;
};

// ---- one-qubit gates -------------------------------------------------------
template <typename Time = double>
class XGate : public SingleQubitGate<Time> {
 public:
  explicit XGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::X; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class YGate : public SingleQubitGate<Time> {
 public:
  explicit YGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Y; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class ZGate : public SingleQubitGate<Time> {
 public:
  explicit ZGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Z; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class HadamardGate : public SingleQubitGate<Time> {
 public:
  explicit HadamardGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::H; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class KGate : public SingleQubitGate<Time> {
 public:
  explicit KGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::K; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class SGate : public SingleQubitGate<Time> {
 public:
  explicit SGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::S; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class SdgGate : public SingleQubitGate<Time> {
 public:
  explicit SdgGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Sdg; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class TGate : public SingleQubitGate<Time> {
 public:
  explicit TGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::T; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class TdgGate : public SingleQubitGate<Time> {
 public:
  explicit TdgGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Tdg; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class SxGate : public SingleQubitGate<Time> {
 public:
  explicit SxGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Sx; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class SxDagGate : public SingleQubitGate<Time> {
 public:
  explicit SxDagGate(Types::qubit_t qubit, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::SxDag; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

/// diag(1, e^{i angle}); a gate of its own, not a rotation.
template <typename Time = double>
class PhaseGate : public SingleQubitGate<Time> {
 public:
  PhaseGate(Types::qubit_t qubit, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::P; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  std::vector<double> GetParams() const override { return {angle_}; }

 private:
  double angle_;
};

template <typename Time = double>
class UGate : public SingleQubitGate<Time> {
 public:
  UGate(Types::qubit_t qubit, double theta, double phi, double lambda, double gamma = 0, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::U; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  std::vector<double> GetParams() const override { return {theta_, phi_, lambda_, gamma_}; }

 private:
  double theta_;
  double phi_;
  double lambda_;
  double gamma_;
};

template <typename Time = double>
class RotationGate : public SingleQubitGate<Time> {
 public:
  RotationGate(Types::qubit_t qubit, double angle, Time delay = 0)
      : SingleQubitGate<Time>(qubit, delay), angle_(angle) {}
  std::vector<double> GetParams() const override { return {angle_}; }
  double GetAngle() const { return angle_; }

 private:
  double angle_;
};

template <typename Time = double>
class RxGate : public RotationGate<Time> {
 public:
  RxGate(Types::qubit_t qubit, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Rx; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class RyGate : public RotationGate<Time> {
 public:
  RyGate(Types::qubit_t qubit, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Ry; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class RzGate : public RotationGate<Time> {
 public:
  RzGate(Types::qubit_t qubit, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Rz; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

// ---- two-qubit gates -------------------------------------------------------

template <typename Time = double>
class CXGate : public TwoQubitsGate<Time> {
 public:
  CXGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CX; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CYGate : public TwoQubitsGate<Time> {
 public:
  CYGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CY; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CZGate : public TwoQubitsGate<Time> {
 public:
  CZGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CZ; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CHGate : public TwoQubitsGate<Time> {
 public:
  CHGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CH; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CSxGate : public TwoQubitsGate<Time> {
 public:
  CSxGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CSx; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CSxDagGate : public TwoQubitsGate<Time> {
 public:
  CSxDagGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CSxDag; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class SwapGate : public TwoQubitsGate<Time> {
 public:
  SwapGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::Swap; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CPGate : public TwoQubitsGate<Time> {
 public:
  CPGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CP; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  std::vector<double> GetParams() const override { return {angle_}; }

 private:
  double angle_;
};

/// Controlled U; gamma is a phase of the controlled block only.
template <typename Time = double>
class CUGate : public TwoQubitsGate<Time> {
 public:
  CUGate(Types::qubit_t control, Types::qubit_t target, double theta, double phi, double lambda, double gamma,
         Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CU; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  std::vector<double> GetParams() const override { return {theta_, phi_, lambda_, gamma_}; }

 private:
  double theta_;
  double phi_;
  double lambda_;
  double gamma_;
};

template <typename Time = double>
class ControlledRotationGate : public TwoQubitsGate<Time> {
 public:
  ControlledRotationGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0)
      : TwoQubitsGate<Time>(control, target, delay), angle_(angle) {}
  std::vector<double> GetParams() const override { return {angle_}; }
  double GetAngle() const { return angle_; }

 private:
  double angle_;
};

template <typename Time = double>
class CRxGate : public ControlledRotationGate<Time> {
 public:
  CRxGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CRx; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CRyGate : public ControlledRotationGate<Time> {
 public:
  CRyGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CRy; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CRzGate : public ControlledRotationGate<Time> {
 public:
  CRzGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CRz; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

// ---- three-qubit gates -----------------------------------------------------

template <typename Time = double>
class CCXGate : public ThreeQubitsGate<Time> {
 public:
  CCXGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Types::qubit_t qubit2, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CCX; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

template <typename Time = double>
class CSwapGate : public ThreeQubitsGate<Time> {
 public:
  CSwapGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Types::qubit_t qubit2, Time delay = 0);
  QuantumGateType GetGateType() const override { return QuantumGateType::CSwap; }
  typename IOperation<Time>::OperationPtr Clone() const override;
};

}  // namespace Circuits
