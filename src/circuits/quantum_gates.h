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
  /// nothing (a one-qubit gate ignores the position). Notes an operation
  /// edit, so no circuit holding the gate runs a stale decode.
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

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit_}; }
  size_t GetNumQubits() const override { return 1; }
  void SetQubit(Types::qubit_t qubit, int position = 0) override {
    qubit_ = qubit;
    NoteOperationEdit();
  }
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

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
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

  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit0_, qubit1_, qubit2_}; }
  size_t GetNumQubits() const override { return 3; }
  void SetQubit(Types::qubit_t qubit, int position = 0) override;
  Types::qubit_t GetQubit(int position = 0) const override;

 private:
  Types::qubit_t qubit0_;
  Types::qubit_t qubit1_;
  Types::qubit_t qubit2_;
};

/// The part every gate kind shares, written once: its type code and Clone,
/// a copy of the whole gate. `Base` holds the qubits (and, for the
/// rotations, the angle); its constructors are the gate's.
template <class Derived, class Base, QuantumGateType kType>
class GateKind : public Base {
 public:
  using Base::Base;
  QuantumGateType GetGateType() const override { return kType; }
  typename Base::OperationPtr Clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

// ---- one-qubit gates -------------------------------------------------------
template <typename Time = double>
class XGate : public GateKind<XGate<Time>, SingleQubitGate<Time>, QuantumGateType::X> {
 public:
  using GateKind<XGate<Time>, SingleQubitGate<Time>, QuantumGateType::X>::GateKind;
};

template <typename Time = double>
class YGate : public GateKind<YGate<Time>, SingleQubitGate<Time>, QuantumGateType::Y> {
 public:
  using GateKind<YGate<Time>, SingleQubitGate<Time>, QuantumGateType::Y>::GateKind;
};

template <typename Time = double>
class ZGate : public GateKind<ZGate<Time>, SingleQubitGate<Time>, QuantumGateType::Z> {
 public:
  using GateKind<ZGate<Time>, SingleQubitGate<Time>, QuantumGateType::Z>::GateKind;
};

template <typename Time = double>
class HadamardGate : public GateKind<HadamardGate<Time>, SingleQubitGate<Time>, QuantumGateType::H> {
 public:
  using GateKind<HadamardGate<Time>, SingleQubitGate<Time>, QuantumGateType::H>::GateKind;
};

template <typename Time = double>
class KGate : public GateKind<KGate<Time>, SingleQubitGate<Time>, QuantumGateType::K> {
 public:
  using GateKind<KGate<Time>, SingleQubitGate<Time>, QuantumGateType::K>::GateKind;
};

template <typename Time = double>
class SGate : public GateKind<SGate<Time>, SingleQubitGate<Time>, QuantumGateType::S> {
 public:
  using GateKind<SGate<Time>, SingleQubitGate<Time>, QuantumGateType::S>::GateKind;
};

template <typename Time = double>
class SdgGate : public GateKind<SdgGate<Time>, SingleQubitGate<Time>, QuantumGateType::Sdg> {
 public:
  using GateKind<SdgGate<Time>, SingleQubitGate<Time>, QuantumGateType::Sdg>::GateKind;
};

template <typename Time = double>
class TGate : public GateKind<TGate<Time>, SingleQubitGate<Time>, QuantumGateType::T> {
 public:
  using GateKind<TGate<Time>, SingleQubitGate<Time>, QuantumGateType::T>::GateKind;
};

template <typename Time = double>
class TdgGate : public GateKind<TdgGate<Time>, SingleQubitGate<Time>, QuantumGateType::Tdg> {
 public:
  using GateKind<TdgGate<Time>, SingleQubitGate<Time>, QuantumGateType::Tdg>::GateKind;
};

template <typename Time = double>
class SxGate : public GateKind<SxGate<Time>, SingleQubitGate<Time>, QuantumGateType::Sx> {
 public:
  using GateKind<SxGate<Time>, SingleQubitGate<Time>, QuantumGateType::Sx>::GateKind;
};

template <typename Time = double>
class SxDagGate : public GateKind<SxDagGate<Time>, SingleQubitGate<Time>, QuantumGateType::SxDag> {
 public:
  using GateKind<SxDagGate<Time>, SingleQubitGate<Time>, QuantumGateType::SxDag>::GateKind;
};

/// diag(1, e^{i angle}); a gate of its own, not a rotation.
template <typename Time = double>
class PhaseGate : public GateKind<PhaseGate<Time>, SingleQubitGate<Time>, QuantumGateType::P> {
 public:
  PhaseGate(Types::qubit_t qubit, double angle, Time delay = 0)
      : GateKind<PhaseGate<Time>, SingleQubitGate<Time>, QuantumGateType::P>(qubit, delay), angle_(angle) {}
  std::vector<double> GetParams() const override { return {angle_}; }

 private:
  double angle_;
};

template <typename Time = double>
class UGate : public GateKind<UGate<Time>, SingleQubitGate<Time>, QuantumGateType::U> {
 public:
  UGate(Types::qubit_t qubit, double theta, double phi, double lambda, double gamma = 0, Time delay = 0)
      : GateKind<UGate<Time>, SingleQubitGate<Time>, QuantumGateType::U>(qubit, delay),
        theta_(theta),
        phi_(phi),
        lambda_(lambda),
        gamma_(gamma) {}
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
class RxGate : public GateKind<RxGate<Time>, RotationGate<Time>, QuantumGateType::Rx> {
 public:
  using GateKind<RxGate<Time>, RotationGate<Time>, QuantumGateType::Rx>::GateKind;
};

template <typename Time = double>
class RyGate : public GateKind<RyGate<Time>, RotationGate<Time>, QuantumGateType::Ry> {
 public:
  using GateKind<RyGate<Time>, RotationGate<Time>, QuantumGateType::Ry>::GateKind;
};

template <typename Time = double>
class RzGate : public GateKind<RzGate<Time>, RotationGate<Time>, QuantumGateType::Rz> {
 public:
  using GateKind<RzGate<Time>, RotationGate<Time>, QuantumGateType::Rz>::GateKind;
};

// ---- two-qubit gates -------------------------------------------------------

template <typename Time = double>
class CXGate : public GateKind<CXGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CX> {
 public:
  using GateKind<CXGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CX>::GateKind;
};

template <typename Time = double>
class CYGate : public GateKind<CYGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CY> {
 public:
  using GateKind<CYGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CY>::GateKind;
};

template <typename Time = double>
class CZGate : public GateKind<CZGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CZ> {
 public:
  using GateKind<CZGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CZ>::GateKind;
};

template <typename Time = double>
class CHGate : public GateKind<CHGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CH> {
 public:
  using GateKind<CHGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CH>::GateKind;
};

template <typename Time = double>
class CSxGate : public GateKind<CSxGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CSx> {
 public:
  using GateKind<CSxGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CSx>::GateKind;
};

template <typename Time = double>
class CSxDagGate : public GateKind<CSxDagGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CSxDag> {
 public:
  using GateKind<CSxDagGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CSxDag>::GateKind;
};

template <typename Time = double>
class SwapGate : public GateKind<SwapGate<Time>, TwoQubitsGate<Time>, QuantumGateType::Swap> {
 public:
  using GateKind<SwapGate<Time>, TwoQubitsGate<Time>, QuantumGateType::Swap>::GateKind;
};

template <typename Time = double>
class CPGate : public GateKind<CPGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CP> {
 public:
  CPGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay = 0)
      : GateKind<CPGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CP>(control, target, delay), angle_(angle) {}
  std::vector<double> GetParams() const override { return {angle_}; }

 private:
  double angle_;
};

/// Controlled U; gamma is a phase of the controlled block only.
template <typename Time = double>
class CUGate : public GateKind<CUGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CU> {
 public:
  CUGate(Types::qubit_t control, Types::qubit_t target, double theta, double phi, double lambda, double gamma,
         Time delay = 0)
      : GateKind<CUGate<Time>, TwoQubitsGate<Time>, QuantumGateType::CU>(control, target, delay),
        theta_(theta),
        phi_(phi),
        lambda_(lambda),
        gamma_(gamma) {}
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
class CRxGate : public GateKind<CRxGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRx> {
 public:
  using GateKind<CRxGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRx>::GateKind;
};

template <typename Time = double>
class CRyGate : public GateKind<CRyGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRy> {
 public:
  using GateKind<CRyGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRy>::GateKind;
};

template <typename Time = double>
class CRzGate : public GateKind<CRzGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRz> {
 public:
  using GateKind<CRzGate<Time>, ControlledRotationGate<Time>, QuantumGateType::CRz>::GateKind;
};

// ---- three-qubit gates -----------------------------------------------------

template <typename Time = double>
class CCXGate : public GateKind<CCXGate<Time>, ThreeQubitsGate<Time>, QuantumGateType::CCX> {
 public:
  using GateKind<CCXGate<Time>, ThreeQubitsGate<Time>, QuantumGateType::CCX>::GateKind;
};

template <typename Time = double>
class CSwapGate : public GateKind<CSwapGate<Time>, ThreeQubitsGate<Time>, QuantumGateType::CSwap> {
 public:
  using GateKind<CSwapGate<Time>, ThreeQubitsGate<Time>, QuantumGateType::CSwap>::GateKind;
};

}  // namespace Circuits
